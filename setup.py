"""Builds the extension quen._quen with the project's CMake build.

The module's sources and the decoder library they link are described once,
in CMake; this file configures a build of that one target for the
interpreter that runs it and copies the extension into the package.
"""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pybind11
from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"^project\(quen VERSION ([0-9.]+)", text, re.MULTILINE)
    if match is None:
        raise RuntimeError("CMakeLists.txt names no project version")
    return match.group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython_EXECUTABLE={sys.executable}",
            f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
            "-DQUEN_BUILD_PYTHON=ON",
            "-DQUEN_BUILD_TESTS=OFF", "-DQUEN_BUILD_PLAYER=OFF", "-DQUEN_BUILD_CONVERTER=OFF",
            "-DQUEN_BUILD_TOOLS=OFF", "-DQUEN_BUILD_BENCH=OFF", "-DQUEN_INSTALL=OFF",
        ]
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 1, 8))
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "quen_python",
                        "--parallel", jobs], check=True)
        built = sorted((build / "python" / "quen").glob("_quen*.so"))
        if len(built) != 1:
            raise RuntimeError(f"the CMake build made {len(built)} extension files, not one")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=project_version(),
    ext_modules=[CMakeExtension("quen._quen")],
    cmdclass={"build_ext": CMakeBuild},
)
