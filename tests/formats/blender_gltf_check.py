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
# several frames with a reading of the BVH file by a few lines of forward kinematics
# (bvh_reference.py beside this script).
# (Blender's own BVH importer cannot run under Debian's Python 3.11: it opens files in the
# removed mode 'rU'.) Run headless:
#
#   blender -b --factory-startup --python blender_gltf_check.py -- TOLERANCE BVH GLTF SCALE \
#       [BVH GLTF SCALE ...]
#
# TOLERANCE is a share of the figure's height (the largest height span of the nodes).
# Exits with status 1 on the first difference beyond it.
import math
import os
import sys

import bpy
import numpy
from mathutils import Vector

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bvh_reference  # noqa: E402

# Blender 3.4's glTF importer still uses numpy.bool, which numpy 1.24 (Debian 12's) removed.
if not hasattr(numpy, "bool"):
    numpy.bool = bool


def armature_objects():
    return {obj.name for obj in bpy.data.objects if obj.type == "ARMATURE"}


def gltf_positions(armature):
    return {bone.name: armature.matrix_world @ bone.head for bone in armature.pose.bones}


def check(tolerance, bvh_file, gltf_file, scale):
    nodes, frames, frame_time = bvh_reference.read_bvh(bvh_file)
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

    height = bvh_reference.figure_height(nodes, frames)

    count = len(frames)
    samples = sorted({0, 1, count // 3, count // 2, count - 2, count - 1})
    worst, compared = 0.0, 0
    for index in (f for f in samples if 0 <= f < count):
        # glTF's Y up becomes Blender's Z up: (x, y, z) -> (x, -z, y).
        expected = {name: Vector((x, -z, y))
                    for name, (x, y, z) in bvh_reference.positions(nodes, frames[index]).items()}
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
