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
    # align always builds one sum, complex with complex amplitudes; mix always gives a
    # complex envelope (narrowed below by the class of what it mixes).
    (r"(def align\(.*numpy\.complex64.*\)) -> AbstractEnvelope:", r"\1 -> _ComplexSum:", 1),
    (r"(def align\(.*\)) -> AbstractEnvelope:", r"\1 -> EnvSum:", 2),
    (r"(def mix\(.*\)) -> AbstractEnvelope:", r"\1 -> _ComplexEnvelope:", 1),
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
# any other envelope (a custom one, a shift, a real product, a sum) may be either.
# The shapes are those the kind table says sample real or complex; a carrier times its
# envelope and a complex product are always complex too.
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

# The sample type, as the stub carries it through the operators. pybind11-stubgen types
# every operator's result AbstractEnvelope; the stub types it with the node the operator
# builds and, where its operands fix it, the node's sample type. That type is a base that
# exists in the stub only: _RealEnvelope or _ComplexEnvelope, which each class of the lists
# above takes (through _RealTerm or _ComplexTerm, the leaves' operators), and which the
# private subclasses of the nodes take (a sum of real envelopes is a _RealSum, a shift of a
# complex one a _ComplexShift). The module has none of these names, so isinstance cannot
# test them (stubtest skips the private names that the module lacks). The decoding
# functions take _RealEnvelope and _ComplexEnvelope ahead of their general forms.

# The operands as the bindings declare them.
NUMBER = "float"
ENV = "AbstractEnvelope"
SCALAR = "complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex"
TIME = "typing.SupportsFloat | typing.SupportsIndex"
# A number that the bindings take as real, and one they take as complex; any other scalar
# is typed with the union of both results.
REAL_SCALAR = "float | numpy.floating[typing.Any] | numpy.integer[typing.Any]"
COMPLEX_SCALAR = "complex | numpy.complexfloating[typing.Any, typing.Any]"
# The receiver's own class, as in `self: _E`.
SELF = "_E"
TYPEVAR = (
    "# The receiver's own class, for the operators that return a node of it.\n"
    '_E = typing.TypeVar("_E", bound="AbstractEnvelope")\n'
)

# AbstractEnvelope's operators as pybind11-stubgen writes them, in its order: (name,
# operand or None); all of them are replaced by the forms of OPERATORS.
BOUND_OPERATORS = [
    ("__add__", NUMBER),
    ("__add__", ENV),
    ("__copy__", None),
    ("__iadd__", ENV),
    ("__isub__", ENV),
    ("__mul__", NUMBER),
    ("__mul__", SCALAR),
    ("__neg__", None),
    ("__radd__", NUMBER),
    ("__radd__", ENV),
    ("__rmul__", NUMBER),
    ("__rmul__", SCALAR),
    ("__rshift__", TIME),
    ("__rsub__", NUMBER),
    ("__rtruediv__", NUMBER),
    ("__rtruediv__", SCALAR),
    ("__sub__", NUMBER),
    ("__sub__", ENV),
    ("__truediv__", NUMBER),
    ("__truediv__", SCALAR),
    ("copy", None),
]

# `env += 1.0` is refused (only envelopes are added in place) while `env + 0.0` is allowed,
# which mypy reports as incompatible signatures; that is the binding's intent.
IN_PLACE = ("__iadd__", "__isub__")

# A method's forms: [(operand or None, result)], one overload each.
Forms = dict[str, list[tuple[str | None, str]]]


def adding(real: str, complex_: str, either: str) -> Forms:
    """`+` and `-` of zero (the receiver itself) and of a real, a complex and any envelope;
    `+=` and `-=` take envelopes only. Every class lists the same operands, so that mypy
    takes each class's forms as overrides of its base's."""
    forms = [("_RealEnvelope", real), ("_ComplexEnvelope", complex_), (ENV, either)]
    both = {name: [(NUMBER, SELF), *forms] for name in ("__add__", "__sub__")}
    return both | {name: list(forms) for name in IN_PLACE}


def scaling(real: str, complex_: str, shifted: str) -> Forms:
    """`*` and `/` by a real number (and negation, and `0 - env`), by a complex one, and `>>`."""
    if real == complex_:
        numbers = [(SCALAR, real)]
    else:
        numbers = [
            (REAL_SCALAR, real),
            (COMPLEX_SCALAR, complex_),
            (SCALAR, real if real == ENV else f"{real} | {complex_}"),
        ]
    forms: Forms = {name: numbers for name in ("__mul__", "__rmul__", "__truediv__")}
    return forms | {
        "__neg__": [(None, real)],
        "__rsub__": [(NUMBER, real)],
        "__rshift__": [(TIME, shifted)],
    }


# Each class's operators, from the normal form that they build: a sum stays a sum, a product
# folds a number into its factor and a time into its child, a shift folds a time into its
# delay, and a leaf (or a mix) becomes a product or a shift of itself.
OPERATORS: dict[str, Forms] = {
    ENV: adding("EnvSum", "_ComplexSum", "EnvSum")
    # Python reaches `__radd__` only from a number (an envelope's `__add__` never declines),
    # so its forms stay those of the base: a subclass's would overlap the other kind's `+`.
    | {"__radd__": [(NUMBER, SELF), ("_ComplexEnvelope", "_ComplexSum"), (ENV, "EnvSum")]}
    | scaling(ENV, "COMPLEXEnvProd | _ComplexSum", ENV)
    | {
        "copy": [(None, SELF)],
        "__copy__": [(None, SELF)],
        # A number divided by an envelope is refused.
        "__rtruediv__": [(NUMBER, ENV), (SCALAR, ENV)],
    },
    "Envelope": scaling("RealEnvProd", "COMPLEXEnvProd", "EnvShift"),
    "EnvShift": scaling("RealEnvProd", "COMPLEXEnvProd", SELF),
    "RealEnvProd": scaling(SELF, "COMPLEXEnvProd", SELF),
    "COMPLEXEnvProd": scaling(SELF, SELF, SELF),
    "EnvSum": scaling(SELF, "_ComplexSum", SELF),
    "_RealEnvelope": adding("_RealSum", "_ComplexSum", "EnvSum"),
    "_ComplexEnvelope": adding("_ComplexSum", "_ComplexSum", "_ComplexSum"),
    "_RealTerm": scaling("_RealScaled", "COMPLEXEnvProd", "_RealShift"),
    "_ComplexTerm": scaling("_ComplexScaled", "COMPLEXEnvProd", "_ComplexShift"),
}

# The stub's own classes: (name, bases, docstring, [(property, its type)]). The sample
# types go ahead of the leaves, the nodes that carry one after the nodes they refine.
KINDS = [
    ("_RealEnvelope", ENV, "An envelope that always samples real.", []),
    ("_ComplexEnvelope", ENV, "An envelope that always samples complex.", []),
    ("_RealTerm", "_RealEnvelope", "A real leaf, or a shift of one.", []),
    ("_ComplexTerm", "_ComplexEnvelope", "A complex leaf or mix, or a shift of one.", []),
]
NODES = [
    (
        "_RealShift",
        "_RealTerm, EnvShift",
        "A shift of a real envelope.",
        [("env", "_RealEnvelope")],
    ),
    (
        "_ComplexShift",
        "_ComplexTerm, EnvShift",
        "A shift of a complex envelope.",
        [("env", "_ComplexEnvelope")],
    ),
    (
        "_RealScaled",
        "_RealEnvelope, RealEnvProd",
        "A real product of a real envelope.",
        [("env", "_RealEnvelope")],
    ),
    (
        "_ComplexScaled",
        "_ComplexEnvelope, RealEnvProd",
        "A real product of a complex envelope.",
        [("env", "_ComplexEnvelope")],
    ),
    (
        "_RealSum",
        "_RealEnvelope, EnvSum",
        "A sum of real envelopes.",
        [("envs", "tuple[_RealEnvelope, ...]")],
    ),
    ("_ComplexSum", "_ComplexEnvelope, EnvSum", "A sum of which a child samples complex.", []),
]
STUB_ONLY = "Only in the stub: the module has no such class."

# An operator's stub as pybind11-stubgen writes it.
OPERATOR = (
    r"(?:    @typing\.overload\n)?    def (\w+)\(self(?:, arg0: (.*))?\) -> AbstractEnvelope:\n"
    r"        \.\.\.\n"
)
# A class's line and its docstring, if it has one.
CLASS = r'class {name}(?:\([^)]*\))?:\n(?:    """\n(?:.*\n)*?    """\n)?'


def methods(forms: Forms, base: bool = False) -> str:
    """The stubs of a class's operators, an overload for each form of each; `base` for
    AbstractEnvelope's, which override none."""
    text = ""
    for name, items in forms.items():
        for i, (operand, result) in enumerate(items):
            receiver = "self: _E" if SELF in result.split(" | ") else "self"
            params = receiver if operand is None else f"{receiver}, arg0: {operand}"
            # mypy reports a method's incompatibility on its first line.
            ignore = ""
            if name in IN_PLACE and i == 0:
                ignore = "  # type: ignore[misc]" if base else "  # type: ignore[misc, override]"
            overload = f"    @typing.overload{ignore}\n" if len(items) > 1 else ""
            text += f"{overload}    def {name}({params}) -> {result}:\n        ...\n"
    return text


def stub_class(name: str, bases: str, doc: str, properties: list[tuple[str, str]]) -> str:
    """A class of the stub's own."""
    text = f'class {name}({bases}):\n    """\n    {doc} {STUB_ONLY}\n    """\n'
    text += methods(OPERATORS.get(name, {}))
    for prop, kind in properties:
        text += f"    @property\n    def {prop}(self) -> {kind}:\n        ...\n"
    return text


def class_span(text: str, name: str) -> tuple[int, int]:
    """Where a class's body starts (after its docstring) and where it ends."""
    found = list(re.finditer(CLASS.format(name=name), text))
    if len(found) != 1:
        raise SystemExit(f"make_stubs: class {name} found {len(found)} times, expected 1")
    end = text.find("\nclass ", found[0].end())
    return found[0].end(), len(text) if end < 0 else end + 1


def typed_operators(text: str) -> str:
    """The operators typed with the nodes they build and their sample types."""
    body, end = class_span(text, ENV)
    bound = [(m.group(1), m.group(2)) for m in re.finditer(OPERATOR, text[body:end])]
    if bound != BOUND_OPERATORS:
        raise SystemExit(
            f"make_stubs: AbstractEnvelope's operators are {bound}, expected {BOUND_OPERATORS}; "
            "the bindings changed, update tools/make_stubs.py"
        )
    rest = re.sub(OPERATOR, "", text[body:end])
    text = text[:body] + methods(OPERATORS[ENV], base=True) + rest + text[end:]
    for name, forms in OPERATORS.items():
        if name.startswith("_") or name == ENV:
            continue
        body, end = class_span(text, name)
        rest = text[body:end].removeprefix("    pass\n")
        text = text[:body] + methods(forms) + rest + text[end:]
    for kind, names in (("Real", ALWAYS_REAL), ("Complex", ALWAYS_COMPLEX)):
        for name in names:
            # A class with operators of its own is a product, not a leaf.
            base = f"_{kind}Envelope" if name in OPERATORS else f"_{kind}Term"
            text, count = re.subn(rf"class {name}\(", f"class {name}({base}, ", text)
            if count != 1:
                raise SystemExit(f"make_stubs: class {name} found {count} times, expected 1")
    kinds = "".join(stub_class(*kind) for kind in KINDS)
    envelope = text.index("class Envelope(")
    text = text[:envelope] + kinds + text[envelope:]
    nodes = "".join(stub_class(*node) for node in NODES)
    _, sums = class_span(text, "EnvSum")
    text = text[:sums] + nodes + text[sums:]
    first_class = text.index("class WaveCache:")
    return text[:first_class] + TYPEVAR + text[first_class:]


# A function's stub: its decorator, its line and its docstring.
BLOCK = r'(?:@typing\.overload\n)?def {name}\((?P<line>.*)\n    """\n(?:.*\n)*?    """\n'

# Functions given overloads ahead of each of their forms: (function, the parameter
# narrowed, expected number of forms, [(its narrower type or None to keep it, [(text,
# narrower text)])], a pattern of the forms narrowed or None for all); the texts are
# replaced in the rest of the form's line.
Narrowings = list[tuple[str | None, list[tuple[str, str]]]]
DECODE_NARROWINGS: Narrowings = [
    ("_RealEnvelope", [(EITHER, REAL)]),
    ("_ComplexEnvelope", [(EITHER, COMPLEX)]),
]
# Samples unless DAC codes are asked for; codes when they are, by keyword or in place.
SAMPLES = "dtype: None = None"
MANY = f"{EITHER} | {CODES}"
OUT = "out: numpy.ndarray | None = None, "
MANY_NARROWINGS: Narrowings = [
    *(
        (narrower, [(MANY, result), (DAC_DTYPE, SAMPLES)])
        for narrower, ((_, result),) in DECODE_NARROWINGS
    ),
    (None, [(MANY, CODES), (OUT + DAC_DTYPE, OUT + "*, dtype: type[numpy.int16]")]),
    (
        None,
        [(MANY, CODES), (OUT + DAC_DTYPE, "out: numpy.ndarray | None, dtype: type[numpy.int16]")],
    ),
    (None, [(MANY, EITHER), (DAC_DTYPE, SAMPLES)]),
]
NARROWED: list[tuple[str, str, int, Narrowings, str | None]] = [
    ("decode_envelope", "env: AbstractEnvelope", 3, DECODE_NARROWINGS, None),
    ("decode_many", "envs: collections.abc.Sequence[AbstractEnvelope]", 1, MANY_NARROWINGS, None),
    # Without amplitudes align keeps the sample type of what it aligns; with real ones, a
    # complex envelope's. An array-like of either kind cannot say which form it reaches, and
    # a narrower amplitude type would not tell it either: mypy infers an array built in the
    # call (numpy.array(..., numpy.float32)) from the parameter it is matched with.
    (
        "align",
        "env: AbstractEnvelope",
        3,
        [
            ("_RealEnvelope", [("-> EnvSum:", "-> _RealSum:")]),
            ("_ComplexEnvelope", [("-> EnvSum:", "-> _ComplexSum:")]),
        ],
        r"^env: [^,]*, dt: [^,]*\) -> EnvSum:$",
    ),
    (
        "align",
        "env: AbstractEnvelope",
        5,
        [("_ComplexEnvelope", [("-> EnvSum:", "-> _ComplexSum:")])],
        r"amp: numpy\.typing\.NDArray\[numpy\.float32\] [^,]*\) -> EnvSum:$",
    ),
    # The carrier is pushed down through sums and products to the nodes below, each of
    # which becomes a mix.
    (
        "mix",
        "env: AbstractEnvelope",
        1,
        [
            ("EnvSum", [("-> _ComplexEnvelope:", "-> _ComplexSum:")]),
            ("RealEnvProd", [("-> _ComplexEnvelope:", "-> _ComplexScaled:")]),
            ("COMPLEXEnvProd", [("-> _ComplexEnvelope:", "-> COMPLEXEnvProd:")]),
            ("Envelope | EnvShift | EnvMix", [("-> _ComplexEnvelope:", "-> EnvMix:")]),
        ],
        None,
    ),
    # Every block of a real envelope is real (an empty one too).
    (
        "split",
        "env: AbstractEnvelope",
        1,
        [("_RealEnvelope", [("-> list[AbstractEnvelope]:", "-> list[_RealEnvelope]:")])],
        None,
    ),
]


def narrowed(match: re.Match[str], param: str, narrowings: Narrowings, only: str | None) -> str:
    """A function's form as overloads: one for each narrowing, then the form itself."""
    line = match.group("line")
    if only is not None and not re.search(only, line):
        return match.group(0)
    block = match.group(0).removeprefix("@typing.overload\n")
    forms = []
    for narrower, texts in narrowings:
        narrow = line
        if narrower is not None:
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
    for name, param, expected, narrowings, only in NARROWED:
        text, count = re.subn(
            BLOCK.format(name=name),
            functools.partial(narrowed, param=param, narrowings=narrowings, only=only),
            text,
        )
        if count != expected or f"{name}({param}" not in text:
            raise SystemExit(
                f"make_stubs: {name} has {count} forms taking {param!r}, expected {expected}; "
                "the bindings changed, update tools/make_stubs.py"
            )
    return HEADER + typed_operators(text)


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
