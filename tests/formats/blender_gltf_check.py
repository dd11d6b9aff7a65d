# Blender reads a BVH file with its own BVH importer and a glTF file written from it with its
# glTF importer, and compares the world position of every joint (the bones' heads) and end
# site at several frames. Run headless:
#
#   blender -b --factory-startup --python blender_gltf_check.py -- TOLERANCE BVH GLTF SCALE \
#       [BVH GLTF SCALE ...]
#
# TOLERANCE is a share of the figure's height (the largest height span of the joints).
# Exits with status 1 on the first difference beyond it.
# Blender reads a glTF file written from a BVH file with its glTF importer, and the test
# compares the world position of every node (the bones' heads: joints and end sites) at
# several frames with a reading of the BVH file by a few lines of forward kinematics here.
# (Blender's own BVH importer cannot run under Debian's Python 3.11: it opens files in the
# removed mode 'rU'.) Run headless:
#
#   blender -b --factory-startup --python blender_gltf_check.py -- TOLERANCE BVH GLTF SCALE \
#       [BVH GLTF SCALE ...]
#
# TOLERANCE is a share of the figure's height (the largest height span of the nodes).
# Exits with status 1 on the first difference beyond it.
import math
import sys

import bpy
import numpy
from mathutils import Matrix, Vector

# Blender 3.4's glTF importer still uses numpy.bool, which numpy 1.24 (Debian 12's) removed.
if not hasattr(numpy, "bool"):
    numpy.bool = bool


def read_bvh(path):
    """The nodes (name, parent index, offset, channel names) and the frames of a BVH file."""
    tokens = open(path, encoding="latin-1").read().split()
    nodes, stack, i = [], [], 0
    while tokens[i] != "MOTION":
        token = tokens[i]
        if token in ("ROOT", "JOINT"):
            nodes.append({"name": tokens[i + 1], "parent": stack[-1] if stack else -1,
                          "channels": []})
            i += 2
        elif token == "End":
            parent = nodes[stack[-1]]["name"]
            nodes.append({"name": parent + "End", "parent": stack[-1], "channels": []})
            i += 2
        elif token == "{":
            stack.append(len(nodes) - 1)
            i += 1
        elif token == "}":
            stack.pop()
            i += 1
        elif token == "OFFSET":
            nodes[stack[-1]]["offset"] = Vector([float(v) for v in tokens[i + 1:i + 4]])
            i += 4
        elif token == "CHANNELS":
            count = int(tokens[i + 1])
            nodes[stack[-1]]["channels"] = tokens[i + 2:i + 2 + count]
            i += 2 + count
        else:
            i += 1
    frame_count = int(tokens[i + 2])
    frame_time = float(tokens[i + 5])
    values = [float(v) for v in tokens[i + 6:]]
    width = len(values) // frame_count
    frames = [values[f * width:(f + 1) * width] for f in range(frame_count)]
    return nodes, frames, frame_time


def bvh_positions(nodes, frame):
    """World positions of every node in one frame, Blender's axes (glTF's Y up is Z)."""
    world, cursor, out = [], 0, {}
    for node in nodes:
        translation = Matrix.Translation(node["offset"])
        rotation = Matrix.Identity(4)
        position = Vector((0, 0, 0))
        for channel in node["channels"]:
            value = frame[cursor]
            cursor += 1
            if channel.endswith("position"):
                position["XYZ".index(channel[0])] = value
            else:
                rotation = rotation @ Matrix.Rotation(math.radians(value), 4, channel[0])
        if "Xposition" in node["channels"]:
            # The root stands at its position plus its OFFSET; an inner joint with position
            # channels at its position instead of its OFFSET.
            base = node["offset"] if node["parent"] < 0 else Vector((0, 0, 0))
            translation = Matrix.Translation(base + position)
        local = translation @ rotation
        world.append(local if node["parent"] < 0 else world[node["parent"]] @ local)
        x, y, z = world[-1].translation
        out[node["name"]] = Vector((x, -z, y))
    return out


def armature_objects():
    return {obj.name for obj in bpy.data.objects if obj.type == "ARMATURE"}


def gltf_positions(armature):
    return {bone.name: armature.matrix_world @ bone.head for bone in armature.pose.bones}


def check(tolerance, bvh_file, gltf_file, scale):
    nodes, frames, frame_time = read_bvh(bvh_file)
    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
    # The glTF importer keys the animation at the scene's frame rate; each key's own frame is
    # read back from the action, as the rate need not be a whole number of frames a second.
    scene.render.fps = round(1 / frame_time)
    bpy.ops.import_scene.gltf(filepath=gltf_file)
    (name,) = armature_objects()
    armature = bpy.data.objects[name]
    curve = armature.animation_data.action.fcurves[0]
    key_frames = [point.co[0] for point in curve.keyframe_points]
    if len(key_frames) != len(frames):
        sys.exit(f"{gltf_file}: {len(key_frames)} keys, the BVH has {len(frames)} frames")
    step = (key_frames[-1] - key_frames[0]) / max(1, len(frames) - 1)
    if abs(step / scene.render.fps - frame_time) > 1e-6 * frame_time:
        sys.exit(f"{gltf_file}: keys {step / scene.render.fps} s apart, frame time {frame_time}")

    height = 0.0
    for frame in frames:
        zs = [p.z for p in bvh_positions(nodes, frame).values()]
        height = max(height, max(zs) - min(zs))

    count = len(frames)
    samples = sorted({0, 1, count // 3, count // 2, count - 2, count - 1})
    worst, compared = 0.0, 0
    for index in (f for f in samples if 0 <= f < count):
        expected = bvh_positions(nodes, frames[index])
        key = key_frames[index]
        scene.frame_set(math.floor(key), subframe=key - math.floor(key))
        actual = gltf_positions(armature)
        for node, position in expected.items():
            if node not in actual:
                sys.exit(f"{gltf_file}: no bone {node}")
            error = (actual[node] / scale - position).length / height
            worst = max(worst, error)
            compared += 1
            if error > tolerance:
                sys.exit(f"{gltf_file}: frame {index}, {node}: {error} of the figure height")
    print(f"{gltf_file}: {compared} positions, worst {worst:.2e} of the figure height "
          f"{height:.3f}, {count} frames")


def main():
    tolerance, *files = sys.argv[sys.argv.index("--") + 1:]
    for i in range(0, len(files) - 2, 3):
        check(float(tolerance), files[i], files[i + 1], float(files[i + 2]))


try:
    main()
except SystemExit:
    raise
except Exception as error:  # a failed import or check ends Blender with a status, not a hang
    print(f"error: {error}", file=sys.stderr)
    sys.exit(1)
