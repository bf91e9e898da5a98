"""The forms people read: describe() whole and bounded, and the notebook displays."""

import numpy as np
import ondulix as ox
import pytest
from child import run_child
from hypothesis import given
from hypothesis import strategies as st
from test_dict_form import chain, g

# ---- describe, bounded, and the displays ----

G = "Gaussian(t0=0.02, w=0.005, amp=0.5)"


@given(st.floats(allow_nan=False, allow_infinity=False))
def test_describe_spells_a_double_as_python_does(x):
    assert (ox.Rect(0.0, 1.0, 1.0) >> x).describe() == (
        f"EnvShift(env=Rect(t0=0.0, tlen=1.0, amp=1.0), dt={x!r})"
    )


def shortest(x):
    """A single-precision value as its shortest decimal, read as a double."""
    return float(str(np.float32(x)))


# Below 2**24 an integral single's shortest decimal is its own digits.
singles = st.floats(-1e7, 1e7, width=32)


@given(singles, singles)
def test_describe_spells_a_complex_factor_as_python_does(re, im):
    env = ox.Rect(0.0, 1.0, 1.0) * complex(re, im)
    if isinstance(env, ox.RealEnvProd):
        return  # an imaginary part of zero may make a real product
    assert env.describe() == (
        f"COMPLEXEnvProd(env=Rect(t0=0.0, tlen=1.0, amp=1.0), "
        f"amp={complex(shortest(re), shortest(im))!r})"
    )


# (id, envelope builder, limit, the line describe(limit) gives)
BOUNDED = [
    (
        "short-sum-whole",
        lambda: ox.align(g(), [0.0, 1.0]),
        4,
        f"EnvSum(EnvShift(env={G}, dt=0.0), EnvShift(env={G}, dt=1.0))",
    ),
    (
        "first-and-last",
        lambda: ox.align(g(), [0.0, 1.0, 2.0, 3.0, 4.0]),
        3,
        f"EnvSum(EnvShift(env={G}, dt=0.0), EnvShift(env={G}, dt=1.0), ... 2 more ..., "
        f"EnvShift(env={G}, dt=4.0))",
    ),
    (
        "nesting-cut",
        lambda: ox.align(g(), [0.0, 1.0, 2.0]),
        2,
        "EnvSum(EnvShift(env=Gaussian(...), dt=0.0), ... 1 more ..., "
        "EnvShift(env=Gaussian(...), dt=2.0))",
    ),
    (
        "limit-one",
        lambda: ox.align(g(), [0.0, 1.0, 2.0]),
        1,
        "EnvSum(EnvShift(...), ... 2 more ...)",
    ),
    ("leaf", g, 1, G),
    ("empty-sum", lambda: ox.align(g(), []), 1, "EnvSum()"),
]


@pytest.mark.parametrize(
    ("build", "limit", "line"), [c[1:] for c in BOUNDED], ids=[c[0] for c in BOUNDED]
)
def test_describe_with_a_limit_bounds_sums_and_nesting(build, limit, line):
    assert build().describe(limit=limit) == line


def test_describe_refuses_a_limit_below_one():
    with pytest.raises(ValueError, match="describe limit must be None or at least 1, not 0"):
        g().describe(limit=0)


@pytest.fixture(scope="module")
def train():
    """10^5 DRAG pulses with real amplitudes: millions of characters in full."""
    x = ox.GaussianDRAG(15.0, 5.0, 1.0, 1.0, 0.0, 0.0)
    return ox.align(x, np.arange(100_000) * 40.0, np.linspace(0.1, 1.0, 100_000, dtype=np.float32))


def test_a_long_train_displays_briefly(train):
    from IPython.lib.pretty import pretty

    assert len(train.describe()) > 10_000_000
    assert len(train.describe(limit=6)) < 2000
    text = pretty(train)
    assert len(text) <= 2000
    first, second = text.split("\n")
    assert first == "EnvSum, 100000 pulses, span [0.0, 3999990.0], complex"
    assert second.startswith("EnvSum(RealEnvProd(env=EnvShift(env=GaussianDRAG(t0=15.0")
    assert "... 99994 more ..." in second
    html = train._repr_html_()
    assert html.startswith("<pre>EnvSum, 100000 pulses") and html.endswith("</pre>")
    assert len(html) <= 2100
    assert len(repr(train)) > 3_000_000  # repr keeps its text


def test_the_display_is_bounded_for_nested_sums_too():
    from IPython.lib.pretty import pretty

    # Sums of sums, 3 wide and 7 deep: each level within the limit, the whole far beyond.
    d = chain()
    for _level in range(7):
        below = len(d["nodes"]) - 1
        d["nodes"].append({"kind": "EnvSum", "envs": [below] * 3})
    d["root"] = len(d["nodes"]) - 1
    env = ox.from_dict(d)
    assert len(env.describe()) > 70_000
    text = pretty(env)
    assert len(text) <= 2000 and text.startswith("EnvSum, 2187 pulses, span [-3.0, 3.0], real\n")
    assert pretty(ox.mix(g(), 0.1, 0.0, True)).startswith("EnvMix, 1 pulse, span")
    assert pretty(ox.align(g(), [])) == "EnvSum, 0 pulses, no span, real\nEnvSum()"


def test_the_cache_displays_a_summary_and_repr_keeps_the_blocks():
    from IPython.lib.pretty import pretty

    wc = ox.WaveCache(0.5, max_bytes=1 << 20)
    ox.decode_envelope(ox.Gaussian(50.0, 10.0, 1.0) + ox.Rect(0.0, 4.0, 1.0), wc)
    summary = f"WaveCache(resolution=0.5, blocks=2, bytes={wc.nbytes}, max_bytes=1048576)"
    assert len(wc) == 2 and pretty(wc) == summary
    assert wc._repr_html_() == f"<pre>{summary}</pre>"
    assert repr(wc).startswith("resolution: 0.5")
    assert pretty(ox.WaveCache(0.25)).endswith("blocks=0, bytes=0, max_bytes=None)")


def test_deep_trees_describe_compare_and_round_trip_in_any_thread():
    out = run_child(
        """
        import threading
        import ondulix as ox
        from test_dict_form import deep_mix

        deep = ox.from_dict(deep_mix(999))
        text = deep.describe()
        assert text.count("EnvShift(env=") == 998, text[:100]
        assert deep.equals(ox.from_dict(deep.to_dict()))
        assert len(deep.describe(limit=3)) < 200
        mixed = ox.Gaussian(0.0, 1.0, 1.0)
        for _ in range(199):
            mixed = ox.mix(mixed, 0.1, 0.0, True)
        results = []

        def work():
            results.append(mixed.describe().count("EnvMix(env="))
            results.append(mixed.equals(mixed.copy()))
            results.append(len(mixed.to_dict()["nodes"]))

        threading.stack_size(1 << 18)
        thread = threading.Thread(target=work)
        thread.start()
        thread.join()
        print(results)
        """
    )
    assert out.strip() == "[199, True, 399]"
