"""Compares a BVH file that "motionblend import" made from a scene file with the positions
Blender wrote for the same armature (blender_scene_files.py): every bone's head is the joint
of its name, and with --tails the tail of a bone without children is that joint's end site.
Positions are compared at every frame, within TOLERANCE of the figure's height.

    scene_import_check.py TOLERANCE POSITIONS.json IMPORTED.bvh UNITS_PER_METRE [--tails]
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bvh_reference  # noqa: E402


def main():
    tolerance, positions_file, bvh_file, units = sys.argv[1:5]
    tolerance, units = float(tolerance), float(units)
    tails = "--tails" in sys.argv[5:]
    with open(positions_file) as file:
        blender = json.load(file)
    nodes, frames, frame_time = bvh_reference.read_bvh(bvh_file)
    if len(frames) != len(blender["frames"]):
        sys.exit(f"{bvh_file}: {len(frames)} frames, Blender wrote {len(blender['frames'])}")
    if abs(frame_time * blender["fps"] - 1) > 1e-6:
        sys.exit(f"{bvh_file}: frame time {frame_time}, Blender's rate {blender['fps']}")
    height = bvh_reference.figure_height(nodes, frames) / units
    worst, compared = 0.0, 0
    for index, (frame, expected) in enumerate(zip(frames, blender["frames"])):
        # The BVH is Y up; Blender is Z up: (x, y, z) -> (x, -z, y).
        actual = {name: (x / units, -z / units, y / units)
                  for name, (x, y, z) in bvh_reference.positions(nodes, frame).items()}
        for name, position in expected.items():
            if name.endswith(".tail"):
                if not tails:
                    continue
                bone = name[:-len(".tail")]
                if f"{bone}.tail" in expected and any(
                        n["name"] == bone + "End" for n in nodes):
                    name = bone + "End"
                else:
                    continue
            if name not in actual:
                sys.exit(f"{bvh_file}: no joint {name}")
            error = sum((a - b) ** 2 for a, b in zip(actual[name], position)) ** 0.5 / height
            worst = max(worst, error)
            compared += 1
            if error > tolerance:
                sys.exit(f"{bvh_file}: frame {index}, {name}: {error} of the figure height")
    print(f"{bvh_file}: {compared} positions, worst {worst:.2e} of the figure height "
          f"{height:.3f} m, {len(frames)} frames")


main()
