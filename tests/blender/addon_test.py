# The Blender add-on, installed from its zip and run headless: it blends two bundled clips
# and two armatures built here with the command-line tool, and what it imports equals the
# command line's own result (the same BVH bytes, the same pairs, and the imported armature's
# joints where a forward-kinematics reading of that BVH puts them). A blend without path and a
# missing program are reported as errors.
#
#   blender -b --factory-startup --python addon_test.py -- ADDON_ZIP MOTIONBLEND DATA_DIR WORK
import json
import math
import os
import subprocess
import sys

import bpy
from mathutils import Vector

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "formats"))
import blender_scene_files  # noqa: E402
import bvh_reference  # noqa: E402

ADDON = "motionblend_blend"
failures = []


def check(condition, text):
    if not condition:
        failures.append(text)
        print(f"FAILED: {text}")


def command_line(exe, *args):
    run = subprocess.run([exe, *args, "--json"], capture_output=True, text=True, check=True)
    return json.loads(run.stdout)


def blend():
    """Runs the add-on's operator: "FINISHED", or the error it reported (which a headless
    Blender raises as RuntimeError "Error: ...")."""
    try:
        return "".join(bpy.ops.motionblend.blend())
    except RuntimeError as error:
        return str(error).strip()


def read_bytes(name):
    with open(name, "rb") as file:
        return file.read()


def compare_poses(armature, bvh_file, units_per_metre):
    """The largest distance between the imported armature's joints and the BVH's, as a share of
    the figure height, over every key frame."""
    nodes, frames, _ = bvh_reference.read_bvh(bvh_file)
    height = bvh_reference.figure_height(nodes, frames)
    curve = armature.animation_data.action.fcurves[0]
    keys = [point.co[0] for point in curve.keyframe_points]
    check(len(keys) == len(frames), f"{len(keys)} keys, {len(frames)} frames")
    worst = 0.0
    for key, frame in zip(keys, frames):
        bpy.context.scene.frame_set(math.floor(key), subframe=key - math.floor(key))
        for name, (x, y, z) in bvh_reference.positions(nodes, frame).items():
            bone = armature.pose.bones.get(name)
            if bone is None:
                check(False, f"no bone {name}")
                return 1.0
            position = armature.matrix_world @ bone.head * units_per_metre
            worst = max(worst, (position - Vector((x, -z, y))).length / height)
    return worst


def main():
    zip_file, exe, data, work = sys.argv[sys.argv.index("--") + 1:]
    bpy.ops.wm.read_factory_settings(use_empty=True)
    bpy.ops.preferences.addon_install(filepath=zip_file, overwrite=True)
    bpy.ops.preferences.addon_enable(module=ADDON)
    bpy.context.preferences.addons[ADDON].preferences.executable = exe
    scene = bpy.context.scene
    settings = scene.motionblend
    scene.render.fps = 120

    # Two bundled clips, registration curves, options the tool's defaults may change at merge
    # given explicitly.
    first, second = os.path.join(data, "16_35.bvh"), os.path.join(data, "16_46.bvh")
    settings.source = "FILES"
    settings.first_file, settings.second_file = first, second
    settings.command = "rc"
    settings.weight = 40
    settings.extra = "--rotations channels --feet off"
    settings.output = os.path.join(work, "files")
    settings.write_fbx = True
    check(blend() == "FINISHED", f"rc: {settings.message}")
    result = bpy.data.objects.get("RC_Result")
    check(result is not None, "no RC_Result armature")
    cli = os.path.join(work, "cli")
    summary = command_line(exe, "rc", first, second, "-o", cli, "--weight", "40",
                           "--path", "discrete", "--threshold", "35",
                           "--rotations", "channels", "--feet", "off")
    check(read_bytes(os.path.join(work, "files", "RC_Result.bvh")) ==
          read_bytes(os.path.join(cli, "RC_Result.bvh")), "RC_Result.bvh differs")
    pairs = [index for pair in summary["pairs"] for index in pair]
    check(list(result["motionblend_pairs"]) == pairs, "pairs differ")
    check(abs(result["motionblend_quality_result"]["footSkate"] -
              summary["quality"]["result"]["footSkate"]) < 1e-12, "quality differs")
    worst = compare_poses(result, os.path.join(cli, "RC_Result.bvh"), 1)
    print(f"rc of two files: worst {worst:.2e} of the figure height")
    check(worst < 1e-5, f"rc pose: {worst}")
    check(os.path.isfile(os.path.join(work, "files", "RC_Result.fbx")), "no FBX written")

    # No path: reported, nothing imported.
    settings.second_file = os.path.join(data, "16_29.bvh")
    settings.output = os.path.join(work, "nopath")
    settings.write_fbx = False
    objects = len(bpy.data.objects)
    outcome = blend()
    check(outcome == "Error: " + settings.message, f"a blend without path: {outcome}")
    check(settings.message.startswith(
        "No path: Optimal path has not been found, input motions are not blendable"),
        f"no-path message: {settings.message}")
    check(len(bpy.data.objects) == objects, "a failed blend imported something")

    # A program that is not there.
    bpy.context.preferences.addons[ADDON].preferences.executable = os.path.join(work, "none")
    check(blend().startswith("Error: Cannot run "), "a missing program ran")
    check(settings.message.startswith("Cannot run "), f"missing program: {settings.message}")
    bpy.context.preferences.addons[ADDON].preferences.executable = exe

    # The actions of two selected armatures, linear blend.
    scene.render.fps = blender_scene_files.FPS
    walker = blender_scene_files.build("Walker", 0.0)
    runner = blender_scene_files.build("Runner", 1.0)
    for obj in bpy.context.selected_objects:
        obj.select_set(False)
    walker.select_set(True)
    runner.select_set(True)
    bpy.context.view_layer.objects.active = walker
    settings.source = "ARMATURES"
    settings.command = "li"
    settings.weight = 50
    settings.output = os.path.join(work, "armatures")
    check(blend() == "FINISHED", f"li: {settings.message}")
    blended = bpy.data.objects.get("LI_Result")
    check(blended is not None, "no LI_Result armature")
    folder = os.path.join(work, "armatures")
    cli = os.path.join(work, "cli_armatures")
    summary = command_line(exe, "li", os.path.join(folder, "first.bvh"),
                           os.path.join(folder, "second.bvh"), "-o", cli, "--weight", "50",
                           "--rotations", "channels", "--feet", "off")
    check(read_bytes(os.path.join(folder, "LI_Result.bvh")) ==
          read_bytes(os.path.join(cli, "LI_Result.bvh")), "LI_Result.bvh differs")
    check(len(blended["motionblend_pairs"]) == 2 * blender_scene_files.FRAMES, "li pairs")
    # The armatures went out in centimetres and came back in metres.
    worst = compare_poses(blended, os.path.join(cli, "LI_Result.bvh"), 100)
    print(f"li of two armatures: worst {worst:.2e} of the figure height")
    check(worst < 1e-5, f"li pose: {worst}")

    print(f"{len(failures)} failed" if failures else "add-on ok")
    sys.exit(1 if failures else 0)


try:
    main()
except SystemExit:
    raise
except Exception as error:
    import traceback
    traceback.print_exc()
    sys.exit(1)
