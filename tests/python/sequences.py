"""A fixed set of sequences whose decoded samples are pinned bit for bit."""

import numpy as np
import ondulix as ox


def sequences():
    g = ox.Gaussian(1.0, 4.0, 0.8)
    d = ox.GaussianDRAG(0.3, 20.0, 1.0, 0.5, 0.01, 0.2)
    c = ox.CosineDRAG(-7.1, 16.0, 0.7, -0.3, -0.02, 1.1)
    f = ox.Flattop(2.0, 30.0, 3.0, 5.0, 0.9)
    r = ox.RippleRect(0.0, 40.0, 0.5, 4.0, 0.01, -0.02, 0.03, 0.0)
    p = ox.PowerSineCosine(-3.0, 25.0, 1.2, 2, 1, 1.0, 0.1)
    x = ox.GaussianXPower(5.0, 8.0, 0.6, 3)
    t = ox.Triangle(1.25, 12.5, 1.0, True)
    rng = np.random.default_rng(7)
    cu = ox.Custom(-2.0, 0.75, rng.standard_normal(40).astype(np.float32))
    cc = ox.Custom(3.0, 1.25, (rng.standard_normal(30) + 1j * rng.standard_normal(30)))
    train = d >> 0.0
    for k in range(1, 200):
        train += (d >> (37.25 * k)) * np.float32(1.0 - k / 400)
    real_mix = g + (f >> 13.0) * 0.5 + (t >> -4.0) + (x >> 2.5) + cu
    return {
        "drag-train": train,
        "real-mix": real_mix,
        "complex-mix": real_mix * (0.3 - 0.4j) + c + (r >> 5.0) * 1j + cc,
        "power": (p >> 0.37) + p * 2.0,
        "ripple": r >> 1e-5,
    }


RESOLUTIONS = (0.5, 0.1, 0.25)
