"""The package around the compiled core: what it exports, its version, its typing files,
and classes that still name the ondulix module."""

import importlib.metadata
import inspect
import shutil
import subprocess
import sys
from pathlib import Path

import ondulix
import ondulix._core as core
import pytest

CLASSES = [name for name in ondulix.__all__ if inspect.isclass(getattr(ondulix, name))]
FUNCTIONS = ["align", "decode_envelope", "deserialization", "mix", "serialization", "split"]


def test_version_is_the_installed_distributions():
    assert ondulix.__version__ == importlib.metadata.version("ondulix")
    assert all(part.isdigit() for part in ondulix.__version__.split("."))


# What the package adds in Python around the core.
PYTHON_LEVEL = {
    "plot",
    "__version__",
    "decode_chunks",
    "to_dac",
    "waveform_table",
    "WaveformTable",
    "Channel",
    "FIR",
    "IIR",
    "ExponentialCorrection",
    "IQCorrection",
    "stream",
}


def test_the_package_exports_all_of_the_core_and_the_plot():
    public = {name for name in vars(core) if not name.startswith("_")}
    assert set(ondulix.__all__) == public | PYTHON_LEVEL
    assert all(getattr(ondulix, name) is getattr(core, name) for name in public)
    assert ondulix.__doc__ == core.__doc__


@pytest.mark.parametrize("name", CLASSES + FUNCTIONS)
def test_classes_and_functions_name_the_ondulix_module(name):
    obj = getattr(ondulix, name)
    assert obj.__module__ == "ondulix"
    assert obj.__name__ == name


# `make dev` installs the package editable: the Python files are the source tree's and the
# compiled core stays in its build directory, so the installed layout is not there to test.
installed_layout = pytest.mark.skipif(
    Path(core.__file__).parent != Path(ondulix.__file__).parent,
    reason="an editable install (make dev) keeps the compiled core in its build directory",
)


@installed_layout
def test_the_core_is_a_compiled_module_inside_the_package():
    package = Path(ondulix.__file__).parent
    assert Path(core.__file__).parent == package
    assert Path(core.__file__).suffix == ".so"
    assert core.__name__ == "ondulix._core"
    assert (package / "py.typed").is_file()
    assert (package / "_core.pyi").is_file()


def test_a_class_without_constructor_says_its_full_name():
    with pytest.raises(TypeError, match=r"^ondulix\.EnvSum: No constructor defined!$"):
        ondulix.EnvSum()


@installed_layout
def test_without_install_metadata_the_version_is_the_builds(tmp_path):
    # The package copied elsewhere, as vendored or frozen code is, where no
    # distribution named ondulix can be found.
    shutil.copytree(Path(ondulix.__file__).parent, tmp_path / "ondulix")
    # Installed from a repaired wheel, the core loads its bundled libraries from beside it.
    libs = Path(ondulix.__file__).parent.parent / "ondulix.libs"
    if libs.is_dir():
        shutil.copytree(libs, tmp_path / "ondulix.libs")
    script = """
import importlib.metadata as metadata
import sys

found = metadata.version
def version(name):
    if name == "ondulix":
        raise metadata.PackageNotFoundError(name)
    return found(name)
metadata.version = version
sys.path.insert(0, sys.argv[1])
import ondulix
assert ondulix.__file__.startswith(sys.argv[1]), ondulix.__file__
print(ondulix.__version__)
"""
    out = subprocess.run(
        [sys.executable, "-c", script, str(tmp_path)], capture_output=True, text=True, timeout=60
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == importlib.metadata.version("ondulix")
