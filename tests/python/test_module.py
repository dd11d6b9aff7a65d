"""The Python module: positions against independent readings (forward kinematics in
bvh_reference.py, three.js's BVHLoader), blends equal to the command line's, errors with the
tool's messages, and the module found where cmake --install puts it.

    test_module.py (environment: MOTIONBLEND_EXE, MOTIONBLEND_DATA, MOTIONBLEND_BUILD,
    MOTIONBLEND_NODE_CACHE, PYTHONPATH with the build tree's python folder)
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy

import motionblend

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "formats"))
import bvh_reference  # noqa: E402

EXE = os.environ["MOTIONBLEND_EXE"]
DATA = os.environ["MOTIONBLEND_DATA"]
BUILD = os.environ["MOTIONBLEND_BUILD"]
NODE_CACHE = os.environ["MOTIONBLEND_NODE_CACHE"]


def data(name):
    return os.path.join(DATA, name)


def read_bytes(name):
    with open(name, "rb") as file:
        return file.read()


class PositionsTest(unittest.TestCase):
    FILES = ["16_35.bvh", "131_01.bvh"]

    def test_names_parents_and_shape(self):
        motion = motionblend.load(data("16_35.bvh"))
        nodes, frames, frame_time = bvh_reference.read_bvh(data("16_35.bvh"))
        self.assertEqual(motion.names, [n["name"] for n in nodes])
        self.assertEqual(motion.parents, [n["parent"] for n in nodes])
        self.assertEqual(motion.end_sites, [n["end"] for n in nodes])
        self.assertEqual(motion.positions.shape, (len(frames), len(nodes), 3))
        self.assertEqual(motion.frame_count, len(frames))
        self.assertEqual(motion.frame_time, frame_time)

    def test_positions_equal_forward_kinematics(self):
        for name in self.FILES:
            with self.subTest(file=name):
                motion = motionblend.load(data(name))
                nodes, frames, _ = bvh_reference.read_bvh(data(name))
                expected = numpy.array(
                    [list(bvh_reference.positions(nodes, f).values()) for f in frames])
                height = bvh_reference.figure_height(nodes, frames)
                worst = numpy.abs(motion.positions - expected).max() / height
                self.assertLess(worst, 1e-9)

    def test_positions_equal_three_js(self):
        script = os.path.join(NODE_CACHE, "three_positions.mjs")
        shutil.copy(os.path.join(HERE, "..", "formats", "three_positions.mjs"), script)
        with tempfile.TemporaryDirectory() as folder:
            for name in self.FILES:
                with self.subTest(file=name):
                    out = os.path.join(folder, name + ".json")
                    subprocess.run(["node", script, data(name), out], check=True)
                    with open(out) as file:
                        three = json.load(file)
                    motion = motionblend.load(data(name))
                    self.assertEqual(three["names"], motion.names)
                    expected = numpy.array(three["positions"])
                    height = motion.quality()["figureHeight"]
                    # three.js poses in 32-bit floats.
                    worst = numpy.abs(motion.positions - expected).max() / height
                    self.assertLess(worst, 1e-5)

    def test_gltf_and_scaled_reads_stand_where_the_bvh_does(self):
        with tempfile.TemporaryDirectory() as folder:
            bvh = motionblend.load(data("16_35.bvh"))
            bvh.save(os.path.join(folder, "walk.glb"), scale=0.0254)
            glb = motionblend.load(os.path.join(folder, "walk.glb"), scale=1 / 0.0254)
            height = bvh.quality()["figureHeight"]
            # The glTF keeps end sites; names and positions line up node for node.
            self.assertEqual(glb.names, bvh.names)
            self.assertLess(numpy.abs(glb.positions - bvh.positions).max() / height, 1e-5)


class BlendTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.folder)

    def command_line(self, *args):
        out = os.path.join(self.folder, "cli")
        run = subprocess.run([EXE, *args, "-o", out, "--json"], check=True,
                             capture_output=True, text=True)
        return out, json.loads(run.stdout)

    def test_blends_equal_the_command_line(self):
        cases = [
            ("rc", "16_35.bvh", "16_46.bvh", {"rotations": "channels", "feet": "off"},
             ["--rotations", "channels", "--feet", "off"], "RC_Result.bvh"),
            ("rc", "16_35.bvh", "16_46.bvh",
             {"rotations": "channels", "feet": "off", "path": "bspline", "frames": 90,
              "weight": 30}, ["--rotations", "channels", "--feet", "off", "--path", "bspline",
                              "--frames", "90", "--weight", "30"], "RC_Result.bvh"),
            ("li", "16_35.bvh", "16_29.bvh",
             {"rotations": "channels", "feet": "off", "ramp": True, "format": "glb"},
             ["--rotations", "channels", "--feet", "off", "--ramp", "--format", "glb"],
             "LI_Result.bvh"),
        ]
        for command, first, second, options, args, result in cases:
            with self.subTest(command=command, options=options):
                out = os.path.join(self.folder, "module")
                blend = getattr(motionblend, command)(data(first), data(second), out=out,
                                                      **options)
                cli_out, summary = self.command_line(command, data(first), data(second), *args)
                self.assertEqual(read_bytes(blend.file), read_bytes(os.path.join(cli_out, result)))
                self.assertEqual(blend.pairs.tolist(), summary["pairs"])
                self.assertEqual(blend.pairs.shape, (blend.motion.frame_count, 2))
                self.assertEqual(blend.quality, summary["quality"])
                self.assertEqual(blend.motion.positions.shape[0], summary["result"]["frames"])
                if options.get("format") == "glb":
                    self.assertTrue(os.path.isfile(blend.summary["result"]["gltf"]))

    def test_errors_carry_the_tools_messages(self):
        missing = data("missing.bvh")
        cases = [
            (lambda: motionblend.load(missing), motionblend.Error,
             f'{missing}: Cannot open file "{missing}". No such file or directory'),
            (lambda: motionblend.li(missing, data("16_29.bvh"), out=self.folder),
             motionblend.Error,
             f'{missing}: Cannot open file "{missing}". No such file or directory'),
            (lambda: motionblend.li(data("16_35.bvh"), data("16_29.bvh"), out=self.folder,
                                    weight=101), motionblend.Error,
             "--weight must lie between 0 and 100, not 101"),
            (lambda: motionblend.rc(data("16_35.bvh"), data("16_29.bvh"), out=self.folder,
                                    rotations="channels"), motionblend.NoPathError,
             "Optimal path has not been found, input motions are not blendable"),
            (lambda: motionblend.load(data("16_35.bvh"), up="x"), motionblend.Error,
             "up must be 'y' or 'z', not 'x'"),
        ]
        for call, kind, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(kind) as caught:
                    call()
                self.assertEqual(str(caught.exception), message)
        self.assertTrue(issubclass(motionblend.NoPathError, motionblend.Error))
        self.assertTrue(issubclass(motionblend.Error, RuntimeError))


class InstallTest(unittest.TestCase):
    def test_cmake_install_puts_an_importable_module(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                           capture_output=True)
            version = f"python{sys.version_info.major}.{sys.version_info.minor}"
            site = os.path.join(prefix, "lib", version, "dist-packages")
            env = dict(os.environ, PYTHONPATH=site)
            run = subprocess.run([sys.executable, "-c",
                                  "import motionblend; print(motionblend.__file__)"],
                                 env=env, check=True, capture_output=True, text=True)
            self.assertTrue(run.stdout.startswith(site), run.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
