"""Every public callable of the module (each overload of every module function, every method
and constructor of every class, every property, every operator, pickling and copying) called
with an uninitialised instance of every class, with None and with values of other types, one
argument at a time: each call returns or raises a Python exception. Every number argument, of
these, of the core's private kernels and of the package's Python functions, is also given
numbers out of every range, text and a 0-d array: each is answered by a result or by a
ValueError or TypeError that names the argument, never by the binding library's listing of
the overloads or by the text of a C++ exception. The sweep runs in a child process, so a
crash fails the test instead of ending the run."""

import copy
import inspect
import itertools
import json
import operator
import pickle
import re
import subprocess
import sys
import warnings
from pathlib import Path

import numpy as np
import ondulix as ox

from examples import ENVELOPES, EXAMPLES

CLASSES = [c for c in vars(ox).values() if isinstance(c, type)]
FUNCTIONS = [f for n, f in vars(ox).items() if callable(f) and not isinstance(f, type)]
VALID = {name: builders[0] for name, builders in EXAMPLES.items()}
VALID["AbstractEnvelope"] = VALID["Envelope"] = VALID["Gaussian"]
# The package's own classes of output channels.
VALID["FIR"] = lambda: ox.FIR([0.5, 0.5])
VALID["IIR"] = lambda: ox.IIR([1.0], [1.0, -0.5])
VALID["ExponentialCorrection"] = lambda: ox.ExponentialCorrection(0.1, 10.0)
VALID["IQCorrection"] = lambda: ox.IQCorrection(np.eye(2))
VALID["Channel"] = lambda: ox.Channel(1.0)


# The core's kernels behind the package's Python functions, and those functions.
KERNELS = [f for n, f in vars(ox._core).items() if n.startswith("_") and callable(f)]
KERNELS = [f for f in KERNELS if type(f).__name__ == "builtin_function_or_method"]
PY_FUNCTIONS = [f for f in vars(ox).values() if inspect.isfunction(f)]

# Values for every integer and float argument.
EXTREMES = [
    ("2**63", lambda: 2**63),
    ("2**64", lambda: 2**64),
    ("10**400", lambda: 10**400),
    ("-10**400", lambda: -(10**400)),
    ("-1", lambda: -1),
    ("nan", lambda: float("nan")),
    ("inf", lambda: float("inf")),
    ("str", lambda: "2"),
    ("0-d array", lambda: np.array(2.5)),
    ("0-d text array", lambda: np.array("2")),
]
NUMBER = re.compile(r"SupportsFloat|SupportsInt|^float$|^int$|\bfloat\b|\bint\b")
# The binding library's listing of the overloads, C++ exceptions' texts, and Python's
# refusal to print a long int.
UNCLEAR = re.compile(
    r"incompatible (function|constructor) arguments|Invoked with|vector::|std::|basic_string"
    r"|_M_|Exceeds the limit"
)


def is_number(annotation):
    return bool(NUMBER.search(annotation)) and "omplex" not in annotation


def unclear_answer(error, parameter, baseline):
    """None for a result or a clear refusal of the number given as `parameter`; `baseline`
    is what the call with every argument valid gave."""
    if error is None:
        return None
    if isinstance(error, str):
        return error
    text = f"{type(error).__name__}: {error}"
    # The library's own refusals of a meaningless value are RuntimeErrors.
    if not isinstance(error, (ValueError, TypeError, RuntimeError)) or UNCLEAR.search(str(error)):
        return text[:300]
    if type(error) is type(baseline) and str(error) == str(baseline):
        return None  # not the number's refusal
    # A refusal of the kind of value names the argument (or the word of its name that
    # says what it is); a domain error may not.
    words = [parameter] + [w for w in parameter.split("_") if len(w) > 3]
    named = parameter.startswith("arg") or any(
        re.search(rf"\b{re.escape(w)}\b", str(error)) for w in words
    )
    if isinstance(error, TypeError) and not named:
        return f"not named: {text[:300]}"
    return None


def uninitialised(cls):
    return lambda: cls.__new__(cls)


def bad_values():
    """(label, factory): a fresh value for every call, as a call may change it."""
    yield from ((f"uninitialised {c.__name__}", uninitialised(c)) for c in CLASSES)
    constants = {
        "None": None,
        "int": 0,
        "float": 0.5,
        "nan": float("nan"),
        "complex": 1j,
        "bool": True,
        "str": "text",
        "bytes": b"\x01\x02",
        "empty list": [],
        "list": [0.5],
        "dict": {},
        "object": object(),
    }
    yield from ((label, lambda v=v: v) for label, v in constants.items())
    yield "array", lambda: np.zeros(3)
    yield "2-D array", lambda: np.zeros((2, 2))
    yield "Gaussian", VALID["Gaussian"]
    yield "EnvSum", VALID["EnvSum"]
    yield "WaveCache", VALID["WaveCache"]


BAD = list(bad_values())


GETTERS = [m.fget for c in CLASSES for m in vars(c).values() if isinstance(m, property)]


class Loud:
    """An argument that no overload takes, whose text must stay out of the error."""

    def __repr__(self):
        return "LOUD" * 1000


# A valid value for each argument type as pybind11 renders it.
SAMPLES = [
    (r"^ondulix\.(\w+)$", None),
    (r"SupportsFloat", lambda: 0.01),
    (r"SupportsInt", lambda: 2),
    (r"SupportsComplex|^complex$", lambda: 0.5j),
    (r"^bool$", lambda: True),
    (r"^float$", lambda: 0.5),
    (r"^typing_extensions\.Buffer$", lambda: ox.serialization(ox.Gaussian(0.0, 0.01, 1.0))),
    (r"^numpy\.ndarray$", lambda: np.ones(3)),
    (r"^numpy\.ndarray \| None$", lambda: None),
    # decode_many's keyword-only options: their defaults are valid values.
    (r"^object$", lambda: None),
    (r"^str$", lambda: "raise"),
    (r"Sequence\[ondulix\.AbstractEnvelope\]", lambda: [VALID["Gaussian"]()]),
    (r"ArrayLike, numpy\.float64", lambda: [0.0, 0.01]),
    (r"ArrayLike, numpy\.float32", lambda: [1.0, 0.5]),
    (r"ArrayLike, numpy\.complex64", lambda: np.ones(2, np.complex64)),
    (r"^dict\[str, typing\.Any\]$", lambda: ox.Gaussian(0.0, 0.01, 1.0).to_dict()),
]


def sample(annotation, owner):
    """A valid value for an argument of type `annotation` of a member of class `owner`."""
    if annotation == "object" and owner:
        annotation = f"ondulix.{owner}"
    for pattern, make in SAMPLES:
        found = re.search(pattern, annotation)
        if found:
            return make or VALID[found.group(1)]
    raise AssertionError(f"no sample value for an argument of type {annotation!r}")


def split_arguments(text):
    """The top-level comma-separated parts of an argument list."""
    parts, depth, current = [], 0, ""
    for ch in text:
        depth += ch in "[("
        depth -= ch in "])"
        if ch == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += ch
    if current.strip():
        parts.append(current.strip())
    return parts


def overloads(function, name):
    """The argument names and types of each overload, from pybind11's signature lines."""
    doc = function.__doc__ or ""
    lines = re.findall(rf"^(?:\d+\. )?{re.escape(name)}\((.*)\) -> .*$", doc, re.M)
    for line in lines:
        arguments = [a.split(":", 1) for a in split_arguments(line) if a not in ("/", "*")]
        yield [n.strip() for n, _ in arguments], [t.split("=")[0].strip() for _, t in arguments]


def py_sample(parameter):
    """A valid value for a parameter of one of the package's Python functions."""
    annotation = str(parameter.annotation)
    if "AbstractEnvelope" in annotation:
        return VALID["Gaussian"]
    if "WaveCache" in annotation:
        return VALID["WaveCache"]
    fixed = {"samples": lambda: np.full(3, 0.1, np.float32), "chunk": lambda: 16}
    if parameter.name in fixed:
        return fixed[parameter.name]
    if parameter.name == "full_scale" and parameter.default is inspect.Parameter.empty:
        return lambda: 1.0
    assert parameter.default is not inspect.Parameter.empty, parameter
    return lambda: parameter.default


def called(function, parameters):
    """`function` taking its arguments in order, its keyword-only ones too; an iterator it
    returns is read a little, as its work happens as it is read."""

    def run(*args):
        keywords = {
            p.name: a for p, a in zip(parameters, args, strict=True) if p.kind == p.KEYWORD_ONLY
        }
        result = function(*args[: len(args) - len(keywords)], **keywords)
        if inspect.isgenerator(result):
            list(itertools.islice(result, 2))
        return result

    return run


# Valid values that the type alone does not give: (callable, argument) -> value.
VALID_ARGUMENTS = {
    ("decode_envelope", "out"): lambda: np.zeros(0, np.float32),
    ("_to_dac", "samples"): lambda: np.full(3, 0.1, np.float32),
    ("_to_dac", "out"): lambda: np.zeros(3, np.int16),
    ("_to_dac", "full_scale"): lambda: 1.0,
    ("decode_many", "starts"): lambda: [0.0],
    ("decode_many", "ends"): lambda: [0.01],
    # A channel's step over an empty window [0.01, 0.01).
    ("_output_step", "runs"): lambda: [
        ox.Channel(1.0)._run(VALID["Gaussian"](), VALID["WaveCache"]())[0]
    ],
    ("_output_step", "envs"): lambda: [VALID["Gaussian"]()],
    ("_output_step", "outs"): lambda: [np.zeros(0, np.int16)],
    ("_output_step", "wheres"): lambda: ["Channel.decode"],
}


def valid_makers(name, owner, names, types, own_self):
    makers = [
        VALID_ARGUMENTS.get((name, n)) or sample(t, owner)
        for n, t in zip(names, types, strict=True)
    ]
    if own_self == 0:
        makers[0] = uninitialised(getattr(ox, owner))
    return makers


def extreme_calls():
    """(label, name, callable, valid argument makers, parameter names, their types): every
    callable that takes arguments, with valid ones."""
    for label, owner, call, types, own_self, names in callables():
        if types and types != ["bad"] and call not in GETTERS:
            name = label.split(".")[-1]
            yield label, name, call, valid_makers(name, owner, names, types, own_self), names, types
    for f in KERNELS:
        for names, types in overloads(f, f.__name__):
            yield (
                f.__name__,
                f.__name__,
                f,
                valid_makers(f.__name__, None, names, types, None),
                names,
                types,
            )
    for f in PY_FUNCTIONS:
        parameters = [
            p for p in inspect.signature(f).parameters.values() if p.kind != p.VAR_KEYWORD
        ]
        makers = [py_sample(p) for p in parameters]
        types = [str(p.annotation) for p in parameters]
        yield (
            f.__name__,
            f.__name__,
            called(f, parameters),
            makers,
            [p.name for p in parameters],
            types,
        )


def sweep_extremes(visited, problems):
    """Every number argument given every value of EXTREMES."""
    import matplotlib.pyplot as plt

    for label, _base, call, makers, params, types in extreme_calls():
        print(label, flush=True)
        visited.add(label)
        baseline = outcome(call, [m() for m in makers])
        for i, annotation in enumerate(types):
            if not is_number(annotation) or params[i] == "self":
                continue
            for value_label, value in EXTREMES:
                args = [m() for m in makers]
                args[i] = value()
                unclear = unclear_answer(outcome(call, args), params[i], baseline)
                plt.close("all")
                if unclear:
                    problems.append(f"{label} with {params[i]}={value_label}: {unclear}")


def callables():
    """(label, owning class name, callable, argument types, position of a self that a
    constructor fills)."""
    for f in FUNCTIONS:
        for names, types in overloads(f, f.__name__):
            yield f.__name__, None, f, types, None, names
    for cls in CLASSES:
        for name, member in list(vars(cls).items()):
            label = f"{cls.__name__}.{name}"
            if isinstance(member, property):
                yield label, cls.__name__, member.fget, [f"ondulix.{cls.__name__}"], None, ["self"]
                continue
            function = getattr(cls, name)
            if not callable(function) or not (function.__doc__ or "").startswith(name + "("):
                continue
            own_self = 0 if name in ("__init__", "__setstate__") else None
            for names, types in overloads(function, name):
                yield label, cls.__name__, function, types, own_self, names
        # The class itself, also where it has no constructor.
        yield cls.__name__, None, cls, [], None, []
        yield cls.__name__, None, cls, ["bad"], None, ["bad"]


def outcome(call, args):
    """None when the call returned or raised an ordinary exception, else a description."""
    try:
        call(*args)
    except SystemError as error:
        return f"SystemError: {error}"
    except Exception as error:  # noqa: BLE001 - any Python exception is an answer
        return error
    return None


def uninitialised_message_ok(error, bad_label, annotation):
    """An uninitialised instance of a core class given where its class is expected is named
    as such (the package's Python classes are plain Python objects)."""
    cls_name = bad_label.removeprefix("uninitialised ")
    wanted = re.fullmatch(r"ondulix\.(\w+)", annotation)
    if not bad_label.startswith("uninitialised ") or not wanted:
        return True
    if not hasattr(ox._core, cls_name):
        return True
    if not issubclass(getattr(ox, cls_name), getattr(ox, wanted.group(1))):
        return True
    return isinstance(error, TypeError) and f"ondulix.{cls_name} object is not initialised" in str(
        error
    )


def sweep():
    """Runs every call; prints the callables visited and every call that went wrong."""
    warnings.simplefilter("ignore")
    visited, problems = set(), []

    def check(label, call, args, where):
        error = outcome(call, args)
        if isinstance(error, str):
            problems.append(f"{label} with {where}: {error}")
        return error

    for label, owner, call, types, own_self, _ in callables():
        print(label, flush=True)  # the last name printed names a crash
        visited.add(label)
        if types == ["bad"]:
            for bad_label, bad in BAD:
                check(label, call, [bad()], bad_label)
            continue
        makers = [sample(t, owner) for t in types]
        check(label, call, [m() for m in makers], "valid arguments")
        for i, annotation in enumerate(types):
            for bad_label, bad in BAD:
                args = [m() for m in makers]
                args[i] = bad()
                error = check(label, call, args, f"argument {i} {bad_label}")
                if i != own_self and not uninitialised_message_ok(error, bad_label, annotation):
                    problems.append(f"{label} with argument {i} {bad_label}: {error!r}")
            # Arguments that no overload takes are named by their types, never by repr()
            # (a property's getter keeps the binding library's own message).
            if call in GETTERS:
                continue
            args = [m() for m in makers]
            args[i] = Loud()
            error = check(label, call, args, f"argument {i} Loud")
            if "LOUD" in str(error):
                problems.append(f"{label} with argument {i} Loud: a TypeError with its repr()")

    operators = [operator.add, operator.iadd, operator.mul, operator.rshift, operator.sub]
    for name, build in ENVELOPES:
        for op in operators:
            for bad_label, bad in BAD:
                check(f"{op.__name__}", op, [build(), bad()], f"{name} and {bad_label}")
                check(f"{op.__name__}", op, [bad(), build()], f"{bad_label} and {name}")
    for cls in CLASSES:
        fresh = uninitialised(cls)
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            check("pickle.dumps", pickle.dumps, [fresh(), protocol], f"uninitialised {cls}")
        for f in (copy.copy, copy.deepcopy, repr, str, hash, bool):
            check(f.__name__, f, [fresh()], f"uninitialised {cls}")
    extremes = set()
    sweep_extremes(extremes, problems)
    report = {"visited": sorted(visited), "extremes": sorted(extremes), "problems": problems}
    print(json.dumps(report))


def test_every_callable_returns_or_raises_a_python_exception():
    here = Path(__file__).parent
    code = (
        f"import sys; sys.path.insert(0, {str(here)!r}); import test_every_callable as t; t.sweep()"
    )
    result = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, timeout=600
    )
    last = result.stdout.strip().splitlines()[-1:] or ["(nothing)"]
    assert result.returncode == 0, f"crashed after {last[0]}\n{result.stderr[-2000:]}"
    report = json.loads(last[0])
    assert report["problems"] == []
    names = set(report["visited"])
    assert {"decode_envelope", "align", "split", "mix", "serialization", "deserialization"} <= names
    for cls in CLASSES:
        assert cls.__name__ in names
    for name, _ in ENVELOPES:
        assert {f"{name}.__getstate__", f"{name}.__setstate__"} <= names
    assert {
        "WaveCache.resolution",
        "AbstractEnvelope.__iadd__",
        "AbstractEnvelope.__reduce_ex__",
    } <= names
    assert {
        "AbstractEnvelope.describe",
        "AbstractEnvelope.__truediv__",
        "Gaussian.__init__",
        "WaveCache.__init__",
        "set_num_threads",
        "decode_envelope",
        "_to_dac",
        "_waveform_table",
        "to_dac",
        "waveform_table",
        "plot",
    } <= set(report["extremes"])
