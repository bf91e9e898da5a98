"""Writes pinned_bytes.json beside this file: the SHA-256 digest and length of
the serialized bytes of every tree in byte_trees.py, of their pickles, and
the class and text form of what each reads back as. Run it only to pin a
deliberate change of the format:

    .venv/bin/python tests/python/data/make_pinned_bytes.py
"""

import hashlib
import json
import pickle
import sys
from pathlib import Path

import ondulix as ox

HERE = Path(__file__).parent
sys.path.insert(0, str(HERE.parent))

from byte_trees import PROTOCOLS, trees  # noqa: E402


def digest(data):
    return {"n": len(data), "sha256": hashlib.sha256(data).hexdigest()}


def pin(env):
    data = ox.serialization(env)
    back = ox.deserialization(data)
    entry = {"bytes": digest(data), "class": type(back).__name__}
    entry["read-back-repr"] = digest(repr(back).encode())
    for protocol in PROTOCOLS:
        entry[f"pickle{protocol}"] = digest(pickle.dumps(env, protocol=protocol))
    return entry


def main():
    pinned = {name: pin(env) for name, env in trees().items()}
    text = json.dumps(pinned, indent=1, sort_keys=True) + "\n"
    (HERE / "pinned_bytes.json").write_text(text)


if __name__ == "__main__":
    main()
