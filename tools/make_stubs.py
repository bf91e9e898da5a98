"""Generate the type stub of the installed compiled core, or check the committed one.

The core is ondulix._core, whose classes and functions name "ondulix" as their module (so
that pickles and texts keep naming ondulix.Gaussian); pybind11-stubgen therefore runs on it
under the name "ondulix", as the module that defines them, and writes src/ondulix/_core.pyi.
pybind11-stubgen renders what the bindings declare; where a binding hands out a NumPy array
of a known element type, or a container of envelopes, the generic names it prints are
replaced by the exact types below. Each replacement must match the expected number of
times, so a change in the bindings that would silently leave a loose type fails here.

    python tools/make_stubs.py           # rewrite src/ondulix/_core.pyi
    python tools/make_stubs.py --check   # exit 1 and show a diff when it is out of date
"""

from __future__ import annotations

import argparse
import difflib
import re
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
STUB = ROOT / "src" / "ondulix" / "_core.pyi"
HEADER = "# Generated from the built module by tools/make_stubs.py; do not edit by hand.\n"

# pybind11-stubgen, run on the core as the module "ondulix".
STUBGEN = """
import sys
import ondulix._core as core
core.__name__ = "ondulix"
sys.modules["ondulix"] = core
from pybind11_stubgen import main
sys.argv = ["pybind11-stubgen", "--exit-code", "-o", sys.argv[1], "ondulix"]
main()
"""

NDARRAY = "numpy.typing.NDArray"
DECODED = f"tuple[float, {NDARRAY}[numpy.float32] | {NDARRAY}[numpy.complex64]]"

# (pattern, replacement, expected number of matches)
REPLACEMENTS: list[tuple[str, str, int]] = [
    # The forms of decode_envelope: start time and a float32 or complex64 array.
    (r"(def decode_envelope\(.*\)) -> tuple:", rf"\1 -> {DECODED}:", 3),
    # decode_many: the start times and one row of samples per envelope.
    (
        r"(def decode_many\(.*\)) -> tuple:",
        rf"\1 -> tuple[{NDARRAY}[numpy.float64], {NDARRAY}[numpy.float32] | "
        rf"{NDARRAY}[numpy.complex64] | {NDARRAY}[numpy.int16]]:",
        1,
    ),
    # The DAC options: decode_many's dtype is numpy.int16 or None, a full scale a number.
    (r"dtype: typing\.Any = None", "dtype: type[numpy.int16] | None = None", 1),
    (r"full_scale: typing\.Any", "full_scale: typing.SupportsFloat | None", 3),
    # The kernel of decode_chunks' codes: the chunk's start time and the saturated count.
    (r"(def _decode_codes\(.*\)) -> tuple:", r"\1 -> tuple[float, int]:", 1),
    # decode_chunks' window: its start time and the array it wrote.
    (r"(def _decode_window\(.*\)) -> tuple:", rf"\1 -> tuple[float, {NDARRAY}[typing.Any]]:", 1),
    # The classes of a waveform table's segments: each segment's, and each class's first.
    (
        r"(def _segment_classes\(.*\)) -> tuple:",
        rf"\1 -> tuple[{NDARRAY}[numpy.int64], {NDARRAY}[numpy.int64]]:",
        1,
    ),
    # Array arguments: an array of exactly the element type is taken as it is, anything
    # array-like is converted to it (align's dt and amp, split's and decode_many's starts
    # and ends).
    (
        r"typing\.Annotated\[numpy\.typing\.ArrayLike, (numpy\.\w+)\]",
        rf"{NDARRAY}[\1] | numpy.typing.ArrayLike",
        11,
    ),
    # `env += 1.0` is refused (only a sum of envelopes is in place) while `env + 0.0` is
    # allowed, which mypy reports as incompatible signatures; that is the binding's intent.
    # The same holds for `-=` and `-`.
    (
        r"(def __i(add|sub)__\(self, arg0: AbstractEnvelope\) -> AbstractEnvelope:)",
        r"\1  # type: ignore[misc]",
        2,
    ),
    # The core has no __all__ of its own (the package's __init__ lists what it exports).
    (r"__all__: list\[str\] = \[.*\]\n", "", 1),
    # The pickling reduction of envelopes and of the cache: a callable and its arguments.
    (
        r"(def __reduce_ex__\(.*\)) -> tuple:",
        r"\1 -> tuple[typing.Any, ...]:",
        2,
    ),
    # split returns one envelope per block.
    (r"(def split\(.*\)) -> list:", r"\1 -> list[AbstractEnvelope]:", 1),
    # Custom takes a NumPy array as it is (no conversion), of a numeric or boolean type.
    (
        r"data: numpy\.ndarray\)",
        f"data: {NDARRAY}[numpy.bool_ | numpy.number[typing.Any]])",
        1,
    ),
    # The version the build recorded: a string, whatever its value, so that a new
    # version leaves the stub as it is.
    (r"__version__: str = '[^']*'\n", "__version__: str\n", 1),
]


def generate() -> str:
    """The stub text from pybind11-stubgen, with the exact types put in."""
    with tempfile.TemporaryDirectory() as out:
        subprocess.run(
            [sys.executable, "-c", STUBGEN, out],
            check=True,
            cwd=out,  # never import a module from the source tree by accident
        )
        text = (Path(out) / "ondulix.pyi").read_text(encoding="utf-8")
    for pattern, replacement, expected in REPLACEMENTS:
        text, count = re.subn(pattern, replacement, text)
        if count != expected:
            raise SystemExit(
                f"make_stubs: {pattern!r} matched {count} times, expected {expected}; "
                "the bindings changed, update tools/make_stubs.py"
            )
    return HEADER + text


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="compare, do not write")
    args = parser.parse_args()
    fresh = generate()
    if not args.check:
        STUB.parent.mkdir(parents=True, exist_ok=True)
        STUB.write_text(fresh, encoding="utf-8")
        print(f"wrote {STUB.relative_to(ROOT)}")
        return 0
    committed = STUB.read_text(encoding="utf-8") if STUB.exists() else ""
    if committed == fresh:
        print(f"{STUB.relative_to(ROOT)} is up to date")
        return 0
    sys.stdout.writelines(
        difflib.unified_diff(
            committed.splitlines(keepends=True),
            fresh.splitlines(keepends=True),
            fromfile=f"{STUB.relative_to(ROOT)} (committed)",
            tofile="fresh generation",
        )
    )
    print(
        "the committed stub differs from the built module: run tools/make_stubs.py",
        file=sys.stderr,
    )
    return 1


if __name__ == "__main__":
    sys.exit(main())
