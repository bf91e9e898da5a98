"""A fixed set of trees whose serialized bytes and pickles are pinned."""

import numpy as np
import ondulix as ox


def leaves():
    rng = np.random.default_rng(11)
    return {
        "gaussian": ox.Gaussian(1.0, 4.0, 0.8),
        "gaussian-drag": ox.GaussianDRAG(0.3, 20.0, 1.0, 0.5, 0.01, 0.2),
        "cosine-drag": ox.CosineDRAG(-7.1, 16.0, 0.7, -0.3, -0.02, 1.1),
        "triangle-fall": ox.Triangle(1.25, 12.5, 1.0, True),
        "triangle-rise": ox.Triangle(-2.5, 3.0, -0.25, False),
        "rect": ox.Rect(4.0, 10.0, 0.3),
        "flattop": ox.Flattop(2.0, 30.0, 3.0, 5.0, 0.9),
        "ripple-rect": ox.RippleRect(0.0, 40.0, 0.5, 4.0, 0.01, -0.02, 0.03, 0.0),
        "power-sine-cosine": ox.PowerSineCosine(-3.0, 25.0, 1.2, 2, 1, 1.0, 0.1),
        "gaussian-x-power": ox.GaussianXPower(5.0, 8.0, 0.6, 3),
        "custom-real": ox.Custom(-2.0, 0.75, rng.standard_normal(40).astype(np.float32)),
        "custom-complex": ox.Custom(
            3.0, 1.25, (rng.standard_normal(30) + 1j * rng.standard_normal(30)).astype(np.complex64)
        ),
    }


def trees():
    leaf = leaves()
    g, d = leaf["gaussian"], leaf["gaussian-drag"]
    delays = np.arange(1000, dtype=np.float64) * 37.25 - 500.0
    real_amps = (1.0 - np.arange(1000) / 1500.0).astype(np.float32)
    phases = np.exp(1j * 0.01 * np.arange(1000)).astype(np.complex64)
    shifted = g >> 2.0
    mixed = ox.mix(d, 0.003, 0.2, False)
    out = dict(leaf)
    out.update(
        {
            "real-prod": g * 0.5,
            "real-prod-over-complex": d * -1.5,
            "complex-prod": (g >> 3.0) * (0.3 - 0.4j),
            "shift-of-product": (leaf["rect"] * 2.0) >> -1.0,
            "shared-leaf": g + g,
            "shared-shift": shifted + shifted + shifted * 0.5,
            "mix": mixed,
            "mix-dynamical": ox.mix(leaf["cosine-drag"] >> 4.0, -0.02, 1.3, True),
            "mix-of-sum-shared": ox.mix(g + d, 0.01, 0.0, True) + mixed + mixed * 2j,
            "empty-sum": ox.align(g, np.zeros(0)),
            "align": ox.align(d, delays),
            "align-real": ox.align(g + (leaf["flattop"] >> 1.0), delays, real_amps),
            "align-complex": ox.align(mixed * 0.5, delays, phases),
            "everything": sum(list(leaf.values())[1:], start=g) * (0.25 + 0.5j),
        }
    )
    return out


PROTOCOLS = (2, 3, 4, 5)
