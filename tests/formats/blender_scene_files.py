# Blender builds a small animated armature, writes it as FBX and as glTF (binary), and writes
# the world position of every bone's head and tail at every frame, as Blender reads them, to
# a JSON file. Run headless:
#
#   blender -b --factory-startup --python blender_scene_files.py -- OUT_DIR
#
# OUT_DIR receives walker.fbx, walker.glb and walker.json ({"fps", "frames": [{"NAME":
# [x, y, z], "NAME.tail": [...]}, ...]} in Blender's axes, Z up, metres).
import json
import math
import os
import sys

import bpy
import numpy

# Blender 3.4's glTF add-on still uses numpy.bool, which numpy 1.24 (Debian 12's) removed.
if not hasattr(numpy, "bool"):
    numpy.bool = bool

FRAMES = 12
FPS = 30
# (name, parent, head, tail) in metres; a root, a spine with a head and two arms.
BONES = [
    ("Hips", None, (0, 0, 1.0), (0, 0, 1.1)),
    ("Spine", "Hips", (0, 0, 1.1), (0, 0.02, 1.5)),
    ("Head", "Spine", (0, 0.02, 1.5), (0, 0.02, 1.75)),
    ("LeftArm", "Spine", (0.15, 0, 1.45), (0.45, 0.05, 1.4)),
    ("LeftHand", "LeftArm", (0.45, 0.05, 1.4), (0.6, 0.05, 1.38)),
    ("RightArm", "Spine", (-0.15, 0, 1.45), (-0.45, -0.03, 1.42)),
    ("LeftLeg", "Hips", (0.1, 0, 1.0), (0.12, 0.05, 0.1)),
]


def build(name="Walker", phase=0.0):
    """An armature of BONES in the current scene with a 12-frame action; phase shifts the
    rotations, so that two armatures move differently."""
    scene = bpy.context.scene
    scene.render.fps = FPS
    scene.frame_start, scene.frame_end = 1, FRAMES
    data = bpy.data.armatures.new(name + "Data")
    armature = bpy.data.objects.new(name, data)
    scene.collection.objects.link(armature)
    # The armature object stands off the origin, turned and scaled: the import folds it in.
    armature.location = (0.3, -0.2, 0.05)
    armature.rotation_euler = (0, 0, math.radians(30))
    bpy.context.view_layer.objects.active = armature
    bpy.ops.object.mode_set(mode="EDIT")
    for name, parent, head, tail in BONES:
        bone = data.edit_bones.new(name)
        bone.head, bone.tail = head, tail
        if parent:
            bone.parent = data.edit_bones[parent]
            bone.use_connect = False
    bpy.ops.object.mode_set(mode="POSE")
    for frame in range(1, FRAMES + 1):
        t = (frame - 1) / (FRAMES - 1)
        for index, bone in enumerate(armature.pose.bones):
            bone.rotation_mode = "XYZ"
            bone.rotation_euler = (math.sin(3 * t + index + phase) * 0.6,
                                   math.cos(2 * t * index + phase) * 0.4, t * (index - 3) * 0.5)
            bone.keyframe_insert("rotation_euler", frame=frame)
        hips = armature.pose.bones["Hips"]
        hips.location = (0.4 * t, 0.1 * math.sin(4 * t), 0.05 * t)
        hips.keyframe_insert("location", frame=frame)
    bpy.ops.object.mode_set(mode="OBJECT")
    armature.animation_data.action.name = "Walk"
    return armature


def world_positions(armature):
    frames = []
    scene = bpy.context.scene
    for frame in range(1, FRAMES + 1):
        scene.frame_set(frame)
        positions = {}
        for bone in armature.pose.bones:
            positions[bone.name] = list(armature.matrix_world @ bone.head)
            positions[bone.name + ".tail"] = list(armature.matrix_world @ bone.tail)
        frames.append(positions)
    return frames


def main():
    out = sys.argv[sys.argv.index("--") + 1]
    bpy.ops.wm.read_factory_settings(use_empty=True)
    armature = build()
    with open(os.path.join(out, "walker.json"), "w") as file:
        json.dump({"fps": FPS, "frames": world_positions(armature)}, file)
    bpy.ops.export_scene.fbx(filepath=os.path.join(out, "walker.fbx"), object_types={"ARMATURE"},
                             add_leaf_bones=True, bake_anim=True, bake_anim_use_all_actions=False,
                             bake_anim_use_nla_strips=False, bake_anim_simplify_factor=0)
    bpy.ops.export_scene.gltf(filepath=os.path.join(out, "walker.glb"), export_format="GLB",
                              export_animations=True, export_force_sampling=True)


if __name__ == "__main__":
    try:
        main()
    except SystemExit:
        raise
    except Exception as error:
        print(f"error: {error}", file=sys.stderr)
        sys.exit(1)
