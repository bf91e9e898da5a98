#!/usr/bin/env bash
# Installs the release files in build/dist (tools/build_wheels.sh) where a user would,
# each wheel into a fresh virtual environment of its own interpreter, outside the
# source tree:
# - the sdist and every wheel carry LICENSE and name the license in their metadata;
# - each repaired wheel carries its stub and py.typed, and its extension loads the
#   libcerf and the OpenMP runtime bundled in the wheel's ondulix.libs, not the system's
#   (ldd, and the mappings of the running process), while a RippleRect decodes as in
#   the development build;
# - each wheel as built from the sdist, before the repair, passes the same import check
#   with the system's libraries.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/interpreters.sh

venv_python="${1:-.venv/bin/python}"
root=$PWD
shopt -s nullglob
wheels=(build/dist/ondulix-*-manylinux*.whl)
sdists=(build/dist/ondulix-*.tar.gz)
shopt -u nullglob
if [ ${#wheels[@]} -eq 0 ] || [ ${#sdists[@]} -ne 1 ]; then
  echo "build/dist holds no repaired wheel or not one sdist: run make wheels first" >&2
  exit 1
fi
sdist=${sdists[0]}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The samples that every installed copy must reproduce, from the development build.
(cd "$tmp" && "$root/$venv_python" - <<'PY'
import numpy as np
import ondulix as ox

env = ox.RippleRect(0.0, 0.002, 1.0, 2e-4, 0.1, 0.05, 0.02, 0.01)
np.save("ripple_rect.npy", ox.decode_envelope(env, ox.WaveCache(1e-5))[1])
PY
)

cat >"$tmp/check.py" <<'PY'
"""The import check of an installed copy; with --bundled, libcerf and libomp must come
from the wheel."""
import importlib.metadata
import pathlib
import re
import sys

import numpy as np
import ondulix as ox

package = pathlib.Path(ox.__file__).parent
assert ox.__version__ == importlib.metadata.version("ondulix"), ox.__version__
# The license: named in the metadata, its text among the installed files.
meta = importlib.metadata.metadata("ondulix")
assert meta["License-Expression"] == "BSD-3-Clause", meta["License-Expression"]
licenses = [f for f in importlib.metadata.files("ondulix") or [] if f.name == "LICENSE"]
assert licenses and "BSD 3-Clause License" in licenses[0].read_text(), licenses
# The long description shows on a package index: no link relative to the source tree.
description = meta.get_payload()
assert isinstance(description, str) and "pip install ondulix" in description
assert not re.findall(r"\]\((?!https?://|#)", description), "relative link in the description"
assert (package / "py.typed").is_file() and (package / "_core.pyi").is_file()
t0, wave = ox.decode_envelope(ox.Gaussian(0.0, 0.001, 1.0), ox.WaveCache(1e-4))
sigma = 0.001 / 2.3548200450309493
expected = np.exp(-((t0 + np.arange(wave.size) * 1e-4) ** 2) / (2 * sigma**2))
assert wave.dtype == np.float32 and wave.size == 62, (wave.dtype, wave.size)
np.testing.assert_allclose(wave, expected, rtol=1e-5, atol=1e-6)
env = ox.RippleRect(0.0, 0.002, 1.0, 2e-4, 0.1, 0.05, 0.02, 0.01)
ripple = ox.decode_envelope(env, ox.WaveCache(1e-5))[1]
np.testing.assert_allclose(ripple, np.load("ripple_rect.npy"), rtol=1e-6, atol=1e-7)
mapped = {line.split()[-1] for line in open("/proc/self/maps") if ".so" in line}
libs = (package.parent / "ondulix.libs").resolve()
for lib in ("libcerf", "libomp"):
    maps = sorted(m for m in mapped if pathlib.Path(m).name.startswith(lib))
    assert maps, f"{lib} is not mapped"
    if "--bundled" in sys.argv:
        assert all(pathlib.Path(m).parent == libs for m in maps), (maps, libs)
    print(f"{lib} from {maps[0]}")
print(f"{ox.__name__} {ox.__version__} from {package}: decodes")
PY

# The sdist carries the license and names it.
if ! tar -tzf "$sdist" | grep -x 'ondulix-[^/]*/LICENSE' >/dev/null; then
  echo "LICENSE is not in $sdist" >&2
  exit 1
fi
if ! tar -xzOf "$sdist" --wildcards 'ondulix-*/PKG-INFO' | grep -x 'License-Expression: BSD-3-Clause' >/dev/null; then
  echo "the metadata of $sdist does not name the license" >&2
  exit 1
fi

checked=()
for wheel in "${wheels[@]}"; do
  name=$(basename "$wheel")
  tag=$(echo "$name" | sed -E 's/^ondulix-[^-]+-cp([0-9]+)-.*/\1/')
  version="${tag:0:1}.${tag:1}"
  raw=$(ls build/dist/raw/ondulix-*-cp"$tag"-cp"$tag"-linux_*.whl)
  python=$(find_python "$version" "$venv_python")
  echo "== $name on CPython $version ($python)"
  venv="$tmp/venv$tag"
  "$python" -m venv "$venv"
  pip=("$venv/bin/python" -m pip install -q --disable-pip-version-check)
  "${pip[@]}" "$root/$wheel"
  site=$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
  extension=$(ls "$site"/ondulix/_core*.so)
  for lib in libcerf libomp; do
    resolved=$(ldd "$extension" | awk -v lib="$lib" '$1 ~ "^" lib { print $3 }')
    echo "ldd resolves $lib to $resolved"
    if [ -z "$resolved" ] ||
      [ "$(dirname "$(realpath "$resolved")")" != "$(realpath "$site/ondulix.libs")" ]; then
      echo "the extension does not resolve $lib inside the wheel's ondulix.libs" >&2
      exit 1
    fi
  done
  (cd "$tmp" && "$venv/bin/python" check.py --bundled)

  # The wheel as built from the sdist, before the repair: it links the system's libraries.
  "${pip[@]}" --force-reinstall --no-deps "$root/$raw"
  (cd "$tmp" && "$venv/bin/python" check.py)
  checked+=("$version")
done
echo "wheels for CPython ${checked[*]} and sdist $(basename "$sdist") install and import"
