"""Writes pickles.json: the pickle of one envelope of every class at every protocol from 2
to the highest, as the module writes them. Stored pickles must keep loading and peers rely
on these bytes, so the test compares fresh pickles with them byte for byte.

    python tests/python/data/make_pickles.py
"""

import json
import pickle
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))

from test_pickle import ENVELOPES  # noqa: E402

# The highest protocol of the oldest supported interpreter.
PROTOCOLS = range(2, 6)


def main():
    table = {
        name: {str(p): pickle.dumps(build(), protocol=p).hex() for p in PROTOCOLS}
        for name, build in ENVELOPES
    }
    text = json.dumps(table, indent=1, sort_keys=True) + "\n"
    (HERE / "pickles.json").write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
