"""Build a few pulses, decode them through one wave cache, print what came back."""

import numpy as np
import ondulix as ox

wc = ox.WaveCache(0.5)  # resolution in ns
pulses = {
    "gaussian": ox.Gaussian(t0=50.0, w=10.0, amp=1.0),
    "narrow": ox.Gaussian(t0=20.0, w=4.0, amp=0.25),
}
for name, env in pulses.items():
    t0, wave = ox.decode_envelope(env, wc)
    peak = int(np.argmax(np.abs(wave)))
    print(
        f"{name:10s} {env!r:12s} start {t0:7.2f}  {wave.size:4d} samples ({wave.dtype})"
        f"  peak {wave[peak]:.4f} at t={t0 + peak * wc.resolution():.2f}"
    )
print(repr(wc))
