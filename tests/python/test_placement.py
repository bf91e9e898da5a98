"""Where a sum's pulses land: each pulse decoded alone, then added by NumPy at the grid step
it starts on, gives the sum's samples bit for bit, however far from time 0 the pulses lie,
in whatever order they start, scaled or not, beside children that are not pulses, and on
any team."""

import numpy as np
import ondulix as ox
import pytest

RES = 1e-4
LIMIT = 2**50  # grid steps


@pytest.fixture(params=[1, 4], ids=["1-thread", "4-threads"])
def threads(request):
    before = ox.get_num_threads()
    ox.set_num_threads(request.param)
    yield request.param
    ox.set_num_threads(before)


def numpy_sum(children, res):
    """The first sample's time and the samples of the children decoded one by one and added
    in order, each at the grid step its first sample lies on."""
    singles = [ox.decode_envelope(c, ox.WaveCache(res)) for c in children]
    steps = [round(t / res) for t, _ in singles]
    first = int(np.argmin(steps))
    low = steps[first]
    high = max(k + s.size for k, (_, s) in zip(steps, singles, strict=True))
    dtype = np.result_type(*(s.dtype for _, s in singles))
    out = np.zeros(high - low, dtype=dtype)
    for k, (_, s) in zip(steps, singles, strict=True):
        d = k - low
        out[d : d + s.size] = out[d : d + s.size] + s.astype(dtype)
    return singles[first][0], out


def pulses_of(env, delays, amps=None):
    """The pulses of align(env, delays, amps) as separate trees."""
    if amps is None:
        return [env >> float(d) for d in delays]
    return [(env >> float(d)) * a.item() for d, a in zip(delays, amps, strict=True)]


def steps_near(first, count, spacing):
    return (first + np.arange(count) * spacing).astype(np.float64) * RES


GAUSS = ox.Gaussian(0.0, 2e-3, 1.0)
DRAG = ox.GaussianDRAG(0.0, 2e-3, 0.7, 0.5, 3.0, 0.25)
rng = np.random.default_rng(11)
SCATTERED = rng.uniform(-3.0, 1.0, 300)  # negative, out of order, overlapping

CASES = {
    # the last pulses end just below the step limit
    "below-step-limit": (GAUSS, steps_near(LIMIT - 2000, 40, 37), None),
    # pulses on both sides of it
    "across-step-limit": (DRAG, steps_near(LIMIT - 600, 40, 29), None),
    "negative-unsorted": (DRAG, SCATTERED, None),
    "real-amplitudes": (GAUSS, SCATTERED, rng.uniform(-2.0, 2.0, 300).astype(np.float32)),
    "complex-amplitudes": (
        DRAG,
        SCATTERED,
        (rng.uniform(-1, 1, 300) + 1j * rng.uniform(-1, 1, 300)).astype(np.complex64),
    ),
}


@pytest.mark.parametrize("name", list(CASES))
def test_a_train_decodes_as_its_pulses_added_at_their_steps(name, threads):
    env, delays, amps = CASES[name]
    train = ox.align(env, delays) if amps is None else ox.align(env, delays, amps)
    t_exp, s_exp = numpy_sum(pulses_of(env, delays, amps), RES)
    wc = ox.WaveCache(RES)
    for _ in range(2):  # placed, then from the kept table
        t, s = ox.decode_envelope(train, wc)
        assert t == t_exp
        assert s.dtype == s_exp.dtype
        np.testing.assert_array_equal(s.view(np.uint32), s_exp.view(np.uint32))


def test_trains_of_two_leaves_beside_single_children_and_lazy_ones(threads):
    # Enough pulses for several stretches, the second leaf met only in later ones, a pulse
    # below a shift of a shift, and a mixed child that is sampled as a lazy wave.
    first = np.arange(3000) * 1e-3 + 0.5
    second = np.arange(3000) * 1e-3 + 0.5004
    nested = (DRAG >> 0.25) >> 0.125
    mixed = ox.mix(GAUSS, 4.0, 0.5, False) >> 2.0
    parts = [ox.align(DRAG, first), ox.align(GAUSS * 1j, second), nested]
    children = pulses_of(DRAG, first) + pulses_of(GAUSS * 1j, second) + [nested]
    for lazy in ([], [mixed]):
        total = parts[0] + parts[1]
        for c in parts[2:] + lazy:
            total += c
        t_exp, s_exp = numpy_sum(children + lazy, RES)
        t, s = ox.decode_envelope(total, ox.WaveCache(RES))
        assert t == t_exp
        np.testing.assert_array_equal(s.view(np.uint32), s_exp.view(np.uint32))
