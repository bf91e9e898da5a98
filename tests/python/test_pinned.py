"""Decoded samples of a fixed set of sequences stay bit for bit what they were."""

import hashlib
import json
from pathlib import Path

import ondulix as ox
import pytest
from sequences import RESOLUTIONS, sequences

PINNED = json.loads((Path(__file__).parent / "data" / "pinned_samples.json").read_text())


@pytest.mark.parametrize("res", RESOLUTIONS, ids=lambda r: f"res{r}")
def test_samples_are_bit_for_bit_unchanged(res):
    wc = ox.WaveCache(res)
    for name, env in sequences().items():
        for attempt in ("cold", "warm"):
            t, wave = ox.decode_envelope(env, wc)
            pinned = PINNED[f"{name}@{res}"]
            got = {"start": t.hex(), "n": int(wave.size), "dtype": str(wave.dtype)}
            got["sha256"] = hashlib.sha256(wave.tobytes()).hexdigest()
            assert got == pinned, f"{name} at resolution {res} ({attempt} cache)"
