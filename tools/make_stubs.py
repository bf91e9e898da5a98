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
import functools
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
REAL = f"{NDARRAY}[numpy.float32]"
COMPLEX = f"{NDARRAY}[numpy.complex64]"
EITHER = f"{REAL} | {COMPLEX}"
CODES = f"{NDARRAY}[numpy.int16]"
DAC_DTYPE = "dtype: type[numpy.int16] | None = None"
DECODED = f"tuple[float, {EITHER}]"

# (pattern, replacement, expected number of matches)
REPLACEMENTS: list[tuple[str, str, int]] = [
    # The forms of decode_envelope: start time and a float32 or complex64 array.
    (r"(def decode_envelope\(.*\)) -> tuple:", rf"\1 -> {DECODED}:", 3),
    # decode_many: the start times and one row of samples per envelope.
    (
        r"(def decode_many\(.*\)) -> tuple:",
        rf"\1 -> tuple[{NDARRAY}[numpy.float64], {EITHER} | {CODES}]:",
        1,
    ),
    # The DAC options: decode_many's dtype is numpy.int16 or None, a full scale a number.
    (r"dtype: typing\.Any = None", DAC_DTYPE, 1),
    (r"full_scale: typing\.Any", "full_scale: typing.SupportsFloat | None", 4),
    # The kernel of decode_chunks' codes: the chunk's start time and the saturated count.
    (r"(def _decode_codes\(.*\)) -> tuple:", r"\1 -> tuple[float, int]:", 1),
    # decode_chunks' window: its start time and the array it wrote.
    (r"(def _decode_window\(.*\)) -> tuple:", rf"\1 -> tuple[float, {NDARRAY}[typing.Any]]:", 1),
    # A waveform table's segments: their starts, each one's waveform, the waveforms.
    (
        r"(def _waveform_table\(.*\)) -> tuple:",
        rf"\1 -> tuple[{NDARRAY}[numpy.int64], {NDARRAY}[numpy.int64], "
        rf"list[{NDARRAY}[typing.Any]]]:",
        1,
    ),
    # Array arguments: an array of exactly the element type is taken as it is, anything
    # array-like is converted to it (align's dt and amp, split's and decode_many's starts
    # and ends, a channel run's marker times).
    (
        r"typing\.Annotated\[numpy\.typing\.ArrayLike, (numpy\.\w+)\]",
        rf"{NDARRAY}[\1] | numpy.typing.ArrayLike",
        10,
    ),
    # `env += 1.0` is refused (only a sum of envelopes is in place) while `env + 0.0` is
    # allowed, which mypy reports as incompatible signatures; that is the binding's intent.
    # The same holds for `-=` and `-`.
    (
        r"(def __i(add|sub)__\(self, arg0: AbstractEnvelope\) -> AbstractEnvelope:)",
        r"\1  # type: ignore[misc]",
        2,
    ),
    # What the package re-exports of the core: a list of names.
    (r"(?m)^__all__: list = ", "__all__: list[str] = ", 1),
    # The pickling reduction of envelopes and of the cache: a callable and its arguments.
    (
        r"(def __reduce_ex__\(.*\)) -> tuple:",
        r"\1 -> tuple[typing.Any, ...]:",
        2,
    ),
    # split returns one envelope per block.
    (r"(def split\(.*\)) -> list:", r"\1 -> list[AbstractEnvelope]:", 1),
    # align always builds one sum.
    (r"(def align\(.*\)) -> AbstractEnvelope:", r"\1 -> EnvSum:", 3),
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


# The classes whose samples are always real, and those whose samples are always complex;
# any other envelope (a custom one, a shift, a real product, a sum) may be either. The
# decoding functions get an overload for each of the two groups ahead of their general
# form, so that decoding such an envelope is typed with its one element type. The shapes
# are those the kind table says sample real or complex; a carrier times its envelope and
# a complex product are always complex too.
KIND_TABLE = ROOT / "src" / "envelopes" / "core" / "types.h"


def shapes_sampling(samples: str) -> list[str]:
    """The shapes of the kind table whose nodes all sample `samples` (real or complex)."""
    found = re.findall(rf"X\((\w+), \d+, leaf, {samples}\)", KIND_TABLE.read_text())
    if not found:
        raise SystemExit(
            f"make_stubs: no shape of the kind table in {KIND_TABLE} samples {samples}"
        )
    return found


ALWAYS_REAL = shapes_sampling("real")
ALWAYS_COMPLEX = [*shapes_sampling("complex"), "EnvMix", "COMPLEXEnvProd"]
ALIASES = (
    "# The envelopes that always decode to real samples, and to complex ones.\n"
    f"_RealEnvelope: typing.TypeAlias = {' | '.join(ALWAYS_REAL)}\n"
    f"_ComplexEnvelope: typing.TypeAlias = {' | '.join(ALWAYS_COMPLEX)}\n"
)

# A function's stub: its decorator, its line and its docstring.
BLOCK = r'(?:@typing\.overload\n)?def {name}\((?P<line>.*)\n    """\n(?:.*\n)*?    """\n'

# Functions given overloads ahead of each of their forms: (function, the parameter
# narrowed, expected number of forms, [(its narrower type, [(text, narrower text)])]); the
# texts are replaced in the rest of the form's line.
DECODE_NARROWINGS = [("_RealEnvelope", [(EITHER, REAL)]), ("_ComplexEnvelope", [(EITHER, COMPLEX)])]
# Unless DAC codes are asked for.
SAMPLES = "dtype: None = None"
MANY_NARROWINGS = [
    (narrower, [(f"{EITHER} | {CODES}", result), (DAC_DTYPE, SAMPLES)])
    for narrower, ((_, result),) in DECODE_NARROWINGS
]
NARROWED = [
    ("decode_envelope", "env: AbstractEnvelope", 3, DECODE_NARROWINGS),
    ("decode_many", "envs: collections.abc.Sequence[AbstractEnvelope]", 1, MANY_NARROWINGS),
    # The carrier is pushed down into every term of a sum.
    ("mix", "env: AbstractEnvelope", 1, [("EnvSum", [("-> AbstractEnvelope:", "-> EnvSum:")])]),
]


def narrowed(
    match: re.Match[str], param: str, narrowings: list[tuple[str, list[tuple[str, str]]]]
) -> str:
    """A function's form as overloads: one for each narrower type, then the form itself."""
    block = match.group(0).removeprefix("@typing.overload\n")
    line = match.group("line")
    forms = []
    for narrower, texts in narrowings:
        narrow = line.replace(param, param.replace("AbstractEnvelope", narrower), 1)
        for text, narrower_text in texts:
            if text not in narrow:
                raise SystemExit(f"make_stubs: {text!r} is not in {line!r}")
            narrow = narrow.replace(text, narrower_text, 1)
        forms.append(block.replace(line, narrow, 1))
    forms.append(block)
    return "".join("@typing.overload\n" + form for form in forms)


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
    for name, param, expected, narrowings in NARROWED:
        text, count = re.subn(
            BLOCK.format(name=name),
            functools.partial(narrowed, param=param, narrowings=narrowings),
            text,
        )
        if count != expected or f"{name}({param}" not in text:
            raise SystemExit(
                f"make_stubs: {name} has {count} forms taking {param!r}, expected {expected}; "
                "the bindings changed, update tools/make_stubs.py"
            )
    first_function = text.index("@typing.overload\ndef align(")
    return HEADER + text[:first_function] + ALIASES + text[first_function:]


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
