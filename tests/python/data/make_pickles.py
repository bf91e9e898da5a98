"""Write the stored pickles of one envelope of every class, as the module writes them.

    python tests/python/data/make_pickles.py

- pickles/<Name>.pickle: one file a class at protocol 4, loaded as a user loads a stored
  pickle (tests/python/test_pickle_files.py): the class named as ondulix.<Name>, the
  serialized tree as its state.
- pickles.json: the bytes of every protocol from 2 to the highest of the oldest supported
  interpreter, which fresh pickles must equal byte for byte (tests/python/test_pickle.py):
  stored pickles must keep loading and peers rely on these bytes.

Both were written once by the module as it stood before pickling at protocols 0 and 1 and
the package layout came in; they are never rewritten to make a test pass: a change here is
a change of the pickled format.
"""

from __future__ import annotations

import json
import pickle
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
# The envelopes are the first examples of every concrete class (tests/python/examples.py).
sys.path.insert(0, str(HERE.parent))

from examples import ENVELOPES  # noqa: E402

FILE_PROTOCOL = 4
PROTOCOLS = range(2, 6)


def main() -> None:
    out = HERE / "pickles"
    out.mkdir(exist_ok=True)
    for name, build in ENVELOPES:
        (out / f"{name}.pickle").write_bytes(pickle.dumps(build(), protocol=FILE_PROTOCOL))
    table = {
        name: {str(p): pickle.dumps(build(), protocol=p).hex() for p in PROTOCOLS}
        for name, build in ENVELOPES
    }
    text = json.dumps(table, indent=1, sort_keys=True) + "\n"
    (HERE / "pickles.json").write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
