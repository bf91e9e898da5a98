"""Write one pickle of each envelope class into tests/python/data/pickles/.

    python tests/python/data/make_pickles.py

The files pin what pickles name and hold (the class as ondulix.<Name>, the serialized
tree as state); tests/python/test_pickle_files.py loads them. They were written once by
the module as it stood when the package layout came in, and are never rewritten to make a
test pass: a change here is a change of the pickled format.
"""

from __future__ import annotations

import pickle
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
# The envelopes are those of the pickling tests, one of each concrete class.
sys.path.insert(0, str(HERE.parent))

from test_pickle import ENVELOPES  # noqa: E402

PROTOCOL = 4


def main() -> None:
    out = HERE / "pickles"
    out.mkdir(exist_ok=True)
    for name, build in ENVELOPES:
        path = out / f"{name}.pickle"
        path.write_bytes(pickle.dumps(build(), protocol=PROTOCOL))
        print(f"wrote {path.relative_to(HERE.parent.parent.parent)}")


if __name__ == "__main__":
    main()
