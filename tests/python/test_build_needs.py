"""What building from source needs: each Debian package the README lists, when CMake cannot
find it, stops the configuration with an error naming that package. Each is hidden from
CMake's search in turn; the tree is configured, never compiled."""

import glob
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BIN = Path(sys.executable).parent
CMAKE = shutil.which("cmake", path=str(BIN)) or shutil.which("cmake")
NINJA = shutil.which("ninja", path=str(BIN)) or shutil.which("ninja")

pybind11 = pytest.importorskip("pybind11", reason="configuring needs pybind11's CMake files")
pytestmark = pytest.mark.skipif(
    not (CMAKE and NINJA), reason="configuring needs cmake and ninja (the development venv)"
)

# Every folder where a library may lie, so that one can be hidden from find_library.
LIBRARY_DIRS = [*glob.glob("/usr/lib/llvm-*/lib"), "/usr/lib/x86_64-linux-gnu", "/usr/lib"]
LIBRARY_DIRS += ["/lib/x86_64-linux-gnu", "/lib"]

# (Debian package, how it is hidden: CMake arguments, or a bare PATH)
NEEDS = [
    ("libcerf-dev", ["-DCMAKE_IGNORE_PATH=/usr/include"]),
    ("libboost1.81-dev", ["-DCMAKE_DISABLE_FIND_PACKAGE_boost_headers=ON"]),
    # libcerf is named so that its own search, which comes first, passes.
    ("libomp-dev", ["-DCERF_LIBRARY=cerf", "-DCMAKE_IGNORE_PATH=" + ";".join(LIBRARY_DIRS)]),
    ("python3-dev", ["-DPython_INCLUDE_DIR=/nonexistent"]),
    ("g++", "PATH"),
]


def configure(build_dir, extra=(), env=None):
    args = [CMAKE, "-S", ROOT, "-B", build_dir, "-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={NINJA}"]
    args += [f"-Dpybind11_DIR={pybind11.get_cmake_dir()}", f"-DPython_EXECUTABLE={sys.executable}"]
    return subprocess.run(
        [*args, *extra], capture_output=True, text=True, timeout=300, env=env, cwd=build_dir.parent
    )


def test_the_tree_configures_with_every_package(tmp_path):
    out = configure(tmp_path / "build")
    assert out.returncode == 0, out.stderr


@pytest.mark.parametrize(("package", "hidden"), NEEDS, ids=[p for p, _ in NEEDS])
def test_a_missing_package_is_named(tmp_path, package, hidden):
    if hidden == "PATH":
        # Only the folder of cmake and ninja: no compiler to be found.
        path = os.pathsep.join({str(Path(CMAKE).parent), str(Path(NINJA).parent)})
        env = {"PATH": path, "HOME": os.environ.get("HOME", "/tmp")}
        out = configure(tmp_path / "build", env=env)
    else:
        out = configure(tmp_path / "build", hidden)
    assert out.returncode != 0
    text = " ".join(out.stderr.split())
    assert f"the Debian package {package}" in text, out.stderr
