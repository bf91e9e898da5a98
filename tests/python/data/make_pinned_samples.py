"""Writes pinned_samples.json beside this file: for every sequence of sequences.py at every
resolution, the start time (as float.hex), length, dtype and SHA-256 digest of the samples
a fresh cache decodes. The file was written once by the module as it stood then; it is
never rewritten to make a test pass. Run it only to pin a deliberate change of the samples:

    .venv/bin/python tests/python/data/make_pinned_samples.py
"""

import hashlib
import json
import sys
from pathlib import Path

import ondulix as ox

HERE = Path(__file__).parent
sys.path.insert(0, str(HERE.parent))

from sequences import RESOLUTIONS, sequences  # noqa: E402


def pin(env, wc):
    t, wave = ox.decode_envelope(env, wc)
    return {
        "start": t.hex(),
        "n": int(wave.size),
        "dtype": str(wave.dtype),
        "sha256": hashlib.sha256(wave.tobytes()).hexdigest(),
    }


def main(out=HERE / "pinned_samples.json"):
    pinned = {}
    for res in RESOLUTIONS:
        wc = ox.WaveCache(res)
        for name, env in sequences().items():
            pinned[f"{name}@{res}"] = pin(env, wc)
    # As first written: sorted, one space of indent, no newline at the end.
    Path(out).write_text(json.dumps(pinned, indent=1, sort_keys=True))


if __name__ == "__main__":
    main(*sys.argv[1:])
