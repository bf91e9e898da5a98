"""Every public callable of the module (each overload of every module function, every method
and constructor of every class, every property, every operator, pickling and copying) called
with an uninitialised instance of every class, with None and with values of other types, one
argument at a time: each call returns or raises a Python exception. The sweep runs in a child
process, so a crash fails the test instead of ending the run."""

import copy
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
    (r"^bytes$", lambda: ox.serialization(ox.Gaussian(0.0, 0.01, 1.0))),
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
    """The argument types of each overload, from pybind11's signature lines."""
    doc = function.__doc__ or ""
    lines = re.findall(rf"^(?:\d+\. )?{re.escape(name)}\((.*)\) -> .*$", doc, re.M)
    for line in lines:
        arguments = [a for a in split_arguments(line) if a not in ("/", "*")]
        yield [a.split(":", 1)[1].split("=")[0].strip() for a in arguments]


def callables():
    """(label, owning class name, callable, argument types, position of a self that a
    constructor fills)."""
    for f in FUNCTIONS:
        for types in overloads(f, f.__name__):
            yield f.__name__, None, f, types, None
    for cls in CLASSES:
        for name, member in list(vars(cls).items()):
            label = f"{cls.__name__}.{name}"
            if isinstance(member, property):
                yield label, cls.__name__, member.fget, [f"ondulix.{cls.__name__}"], None
                continue
            function = getattr(cls, name)
            if not callable(function) or not (function.__doc__ or "").startswith(name + "("):
                continue
            own_self = 0 if name in ("__init__", "__setstate__") else None
            for types in overloads(function, name):
                yield label, cls.__name__, function, types, own_self
        # The class itself, also where it has no constructor.
        yield cls.__name__, None, cls, [], None
        yield cls.__name__, None, cls, ["bad"], None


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

    for label, owner, call, types, own_self in callables():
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
    print(json.dumps({"visited": sorted(visited), "problems": problems}))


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
