"""Compares the BVH that "motionblend import" made of SimpleSkin.gltf with the file's own
animation keys, decoded here from its base64 buffer: 12 frames 0.5 s apart, the root standing
at the first joint's translation, and the second joint's Z rotation equal to the angle of each
key's quaternion (the keys turn about Z only).

    simple_skin_check.py SimpleSkin.gltf IMPORTED.bvh
"""
import base64
import json
import math
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bvh_reference  # noqa: E402


def accessor_floats(gltf, index):
    accessor = gltf["accessors"][index]
    view = gltf["bufferViews"][accessor["bufferView"]]
    data = base64.b64decode(gltf["buffers"][view["buffer"]]["uri"].split(",", 1)[1])
    width = {"SCALAR": 1, "VEC3": 3, "VEC4": 4}[accessor["type"]]
    start = view.get("byteOffset", 0) + accessor.get("byteOffset", 0)
    values = struct.unpack_from(f"<{accessor['count'] * width}f", data, start)
    return [values[i:i + width] for i in range(0, len(values), width)]


def main():
    gltf_file, bvh_file = sys.argv[1:3]
    with open(gltf_file) as file:
        gltf = json.load(file)
    sampler = gltf["animations"][0]["samplers"][0]
    times = [t[0] for t in accessor_floats(gltf, sampler["input"])]
    keys = accessor_floats(gltf, sampler["output"])
    nodes, frames, frame_time = bvh_reference.read_bvh(bvh_file)
    if len(frames) != len(times) or abs(frame_time - (times[1] - times[0])) > 1e-9:
        sys.exit(f"{bvh_file}: {len(frames)} frames of {frame_time} s, the file keys "
                 f"{len(times)} at {times[1] - times[0]} s")
    joint = nodes[1]
    if joint["channels"][0] != "Zrotation":
        sys.exit(f"{bvh_file}: unexpected channels {joint['channels']}")
    worst = 0.0
    for frame, (x, y, z, w) in zip(frames, keys):
        root = frame[0:3]
        if max(abs(a - b) for a, b in zip(root, (0.0, 1.0, 0.0))) > 1e-6:
            sys.exit(f"{bvh_file}: root at {root}, the first joint stands at (0, 1, 0)")
        expected = math.degrees(2 * math.atan2(z, w))
        actual = frame[6]  # after the root's six values: the joint's Z, X, Y
        worst = max(worst, abs(actual - expected), abs(frame[7]), abs(frame[8]))
    if worst > 1e-4:
        sys.exit(f"{bvh_file}: rotations differ from the keys by {worst} degrees")
    print(f"{bvh_file}: {len(frames)} frames, rotations within {worst:.1e} degrees of the keys")


main()
