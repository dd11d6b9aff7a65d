"""motionblend for Blender: blends two motions with the motionblend command-line tool and
imports the result as an armature.

The two motions are two BVH (or FBX, glTF) files, or the actions of the two selected
armatures, which the add-on writes as FBX files; files other than BVH go through
"motionblend import" first. The blend runs
"motionblend rc" or "motionblend li" with the panel's options (and any further options typed
in "More options"), writes the result as glTF beside its BVH file and imports it. The result
armature keeps the frame pairs and the quality figures as custom properties. No algorithm
lives here: everything the tool computes comes from the tool.
"""
import json
import os
import shlex
import subprocess
import tempfile

import bpy

bl_info = {
    "name": "motionblend",
    "description": "Blend two motions (registration curves or linear) with motionblend",
    "author": "motionblend developers",
    "version": (0, 1, 0),
    "blender": (3, 4, 0),
    "location": "NLA Editor > Sidebar > motionblend",
    "category": "Animation",
}

# The tool's exit status when the registration-curve blend finds no timewarp path.
EXIT_NO_PATH = 3


def addon_preferences(context):
    return context.preferences.addons[__package__].preferences


class MotionblendPreferences(bpy.types.AddonPreferences):
    bl_idname = __package__

    executable: bpy.props.StringProperty(
        name="motionblend program", subtype="FILE_PATH", default="motionblend",
        description="The motionblend command-line tool: a path, or a name found on PATH")

    def draw(self, context):
        self.layout.prop(self, "executable")


class MotionblendSettings(bpy.types.PropertyGroup):
    source: bpy.props.EnumProperty(
        name="Motions", default="FILES",
        items=[("FILES", "Files", "Two motion files (BVH, FBX, glTF)"),
               ("ARMATURES", "Selected armatures", "The actions of the two selected armatures")])
    first_file: bpy.props.StringProperty(name="First", subtype="FILE_PATH")
    second_file: bpy.props.StringProperty(name="Second", subtype="FILE_PATH")
    command: bpy.props.EnumProperty(
        name="Blend", default="rc",
        items=[("rc", "Registration curves", "motionblend rc: timewarped blend along a path"),
               ("li", "Linear", "motionblend li: frame by frame")])
    weight: bpy.props.IntProperty(name="First motion's share (%)", default=50, min=0, max=100)
    ramp: bpy.props.BoolProperty(name="Ramp from the first to the second", default=False)
    path: bpy.props.EnumProperty(
        name="Path", default="discrete",
        items=[("discrete", "Discrete", ""), ("bspline", "B-spline", "")])
    threshold: bpy.props.IntProperty(name="Area threshold (%)", default=35, min=0, max=100)
    extra: bpy.props.StringProperty(
        name="More options", description="Further options of the command, as typed on the "
        "command line (e.g. --rotations slerp --feet lock)")
    scale: bpy.props.FloatProperty(
        name="Scale", default=1.0, min=1e-6,
        description="Length scale of the result (glTF is in metres): 1 for files in metres; "
        "armatures are passed in centimetres and come back in metres whatever this says")
    output: bpy.props.StringProperty(
        name="Output folder", subtype="DIR_PATH",
        description="Where the tool writes its result; a temporary folder when empty")
    write_fbx: bpy.props.BoolProperty(
        name="Also write FBX", default=False,
        description="Export the imported result as FBX beside the tool's files")
    message: bpy.props.StringProperty(name="Last result")


def command_options(settings):
    options = ["--weight", str(settings.weight)]
    if settings.ramp:
        options.append("--ramp")
    if settings.command == "rc":
        options += ["--path", settings.path, "--threshold", str(settings.threshold)]
    return options + shlex.split(settings.extra)


def export_armature_fbx(context, armature, file):
    """Writes one armature and its action as FBX, baked frame by frame, Y up."""
    for obj in context.selected_objects:
        obj.select_set(False)
    armature.select_set(True)
    context.view_layer.objects.active = armature
    bpy.ops.export_scene.fbx(filepath=file, use_selection=True, object_types={"ARMATURE"},
                             add_leaf_bones=False, bake_anim=True,
                             bake_anim_use_all_actions=False, bake_anim_use_nla_strips=False,
                             bake_anim_simplify_factor=0)


def import_gltf(file):
    """Imports a glTF file and returns the armature it made."""
    import numpy
    # Blender 3.4's glTF importer still uses numpy.bool, which numpy 1.24 removed.
    if not hasattr(numpy, "bool"):
        numpy.bool = bool
    before = set(bpy.data.objects)
    bpy.ops.import_scene.gltf(filepath=file)
    made = [obj for obj in bpy.data.objects if obj not in before and obj.type == "ARMATURE"]
    if not made:
        raise RuntimeError(f"{file} gave no armature")
    return made[0]


def keep_figures(armature, summary):
    """Pairs, quality figures and the whole summary as the armature's custom properties."""
    armature["motionblend_pairs"] = [index for pair in summary["pairs"] for index in pair]
    for role, figures in summary.get("quality", {}).items():
        armature[f"motionblend_quality_{role}"] = {
            key: value for key, value in figures.items() if isinstance(value, (int, float))}
    armature["motionblend_summary"] = json.dumps(summary)


class ToolError(Exception):
    """A failed run of the tool, with its message."""


def run_tool(arguments):
    """Runs the tool; returns its standard output. Raises ToolError with its messages."""
    try:
        run = subprocess.run(arguments, capture_output=True, text=True)
    except OSError as error:
        raise ToolError(f"Cannot run {arguments[0]}: {error.strerror}") from error
    errors = [line.removeprefix("motionblend: ") for line in run.stderr.splitlines()
              if line.startswith("motionblend: ") or line.startswith("hint: ")]
    text = " ".join(errors) or run.stderr.strip()
    if run.returncode == EXIT_NO_PATH:
        raise ToolError("No path: " + (text or "no timewarp path"))
    if run.returncode != 0:
        raise ToolError(text or f"motionblend ended with status {run.returncode}")
    return run.stdout


def as_bvh(program, file, folder, name):
    """The file itself when it is BVH, otherwise its import into folder/name.bvh."""
    if file.lower().endswith(".bvh"):
        return file
    target = os.path.join(folder, name + ".bvh")
    run_tool([program, "import", file, target])
    return target


class MOTIONBLEND_OT_blend(bpy.types.Operator):
    """Blend the two motions with motionblend and import the result"""
    bl_idname = "motionblend.blend"
    bl_label = "Blend"
    bl_options = {"REGISTER", "UNDO"}

    def fail(self, settings, text):
        settings.message = text
        self.report({"ERROR"}, text)
        return {"CANCELLED"}

    def execute(self, context):
        settings = context.scene.motionblend
        folder = bpy.path.abspath(settings.output) if settings.output else tempfile.mkdtemp(
            prefix="motionblend-")
        os.makedirs(folder, exist_ok=True)
        scale = settings.scale
        if settings.source == "FILES":
            first = bpy.path.abspath(settings.first_file)
            second = bpy.path.abspath(settings.second_file)
            if not first or not second:
                return self.fail(settings, "Choose two motion files")
        else:
            armatures = [obj for obj in context.selected_objects if obj.type == "ARMATURE"]
            if len(armatures) != 2:
                return self.fail(settings, "Select two armatures with actions")
            active = context.view_layer.objects.active
            first_armature = active if active in armatures else armatures[0]
            second_armature = armatures[1] if first_armature is armatures[0] else armatures[0]
            first = os.path.join(folder, "first.fbx")
            second = os.path.join(folder, "second.fbx")
            export_armature_fbx(context, first_armature, first)
            export_armature_fbx(context, second_armature, second)
            # Blender's FBX files hold centimetres: the result comes back in metres.
            scale = 0.01
        program = addon_preferences(context).executable or "motionblend"
        program = bpy.path.abspath(program) if os.sep in program else program
        try:
            first = as_bvh(program, first, folder, "first")
            second = as_bvh(program, second, folder, "second")
            output = run_tool([program, settings.command, first, second, "-o", folder, "--json",
                               "--format", "glb", "--gltf-scale", repr(scale)] +
                              command_options(settings))
        except ToolError as error:
            return self.fail(settings, str(error))
        summary = json.loads(output)
        armature = import_gltf(summary["result"]["gltf"])
        armature.name = "RC_Result" if settings.command == "rc" else "LI_Result"
        keep_figures(armature, summary)
        if settings.write_fbx:
            export_armature_fbx(context, armature,
                                os.path.splitext(summary["result"]["file"])[0] + ".fbx")
        settings.message = (f"{summary['result']['frames']} frames: "
                            f"{summary['result']['file']}")
        self.report({"INFO"}, settings.message)
        return {"FINISHED"}


class MOTIONBLEND_PT_panel(bpy.types.Panel):
    bl_label = "motionblend"
    bl_space_type = "NLA_EDITOR"
    bl_region_type = "UI"
    bl_category = "motionblend"

    def draw(self, context):
        settings = context.scene.motionblend
        layout = self.layout
        layout.prop(settings, "source")
        if settings.source == "FILES":
            layout.prop(settings, "first_file")
            layout.prop(settings, "second_file")
        layout.prop(settings, "command")
        layout.prop(settings, "weight")
        layout.prop(settings, "ramp")
        if settings.command == "rc":
            layout.prop(settings, "path")
            layout.prop(settings, "threshold")
        layout.prop(settings, "extra")
        layout.prop(settings, "scale")
        layout.prop(settings, "output")
        layout.prop(settings, "write_fbx")
        layout.operator(MOTIONBLEND_OT_blend.bl_idname)
        if settings.message:
            layout.label(text=settings.message)


CLASSES = (MotionblendPreferences, MotionblendSettings, MOTIONBLEND_OT_blend,
           MOTIONBLEND_PT_panel)


def register():
    for cls in CLASSES:
        bpy.utils.register_class(cls)
    bpy.types.Scene.motionblend = bpy.props.PointerProperty(type=MotionblendSettings)


def unregister():
    del bpy.types.Scene.motionblend
    for cls in reversed(CLASSES):
        bpy.utils.unregister_class(cls)
