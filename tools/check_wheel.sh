#!/usr/bin/env bash
# Builds the release files (tools/build_wheel.sh) and installs them where a user
# would, in a fresh virtual environment outside the source tree:
# - the repaired wheel must carry its stub and py.typed, and its extension must load
#   the libcerf bundled in the wheel's ondulix.libs, not the system's (ldd, and the
#   mappings of the running process), while a RippleRect decodes as in the
#   development build;
# - the wheel built from the sdist, as it was before the repair, must pass the same
#   import check with the system's libcerf.
set -euo pipefail
cd "$(dirname "$0")/.."

venv_python="${1:-.venv/bin/python}"
bash tools/build_wheel.sh "$venv_python"
root=$PWD
wheel=$(ls build/dist/ondulix-*manylinux*.whl)
sdist=$(ls build/dist/ondulix-*.tar.gz)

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
"""The import check of an installed copy; with --bundled, libcerf must come from the wheel."""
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
maps = [line.split()[-1] for line in open("/proc/self/maps") if "libcerf" in line]
assert maps, "libcerf is not mapped"
if "--bundled" in sys.argv:
    libs = (package.parent / "ondulix.libs").resolve()
    assert all(pathlib.Path(m).parent == libs for m in maps), (maps, libs)
print(f"{ox.__name__} {ox.__version__} from {package}: decodes; libcerf from {maps[0]}")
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

"$venv_python" -m venv "$tmp/venv"
pip=("$tmp/venv/bin/python" -m pip install -q --disable-pip-version-check)
"${pip[@]}" "$root/$wheel"
site=$("$tmp/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
extension=$(ls "$site"/ondulix/_core*.so)
cerf=$(ldd "$extension" | awk '/libcerf/ { print $3 }')
echo "ldd resolves libcerf to $cerf"
if [ "$(dirname "$(realpath "$cerf")")" != "$(realpath "$site/ondulix.libs")" ]; then
  echo "the extension does not resolve libcerf inside the wheel's ondulix.libs" >&2
  exit 1
fi
(cd "$tmp" && "$tmp/venv/bin/python" check.py --bundled)

# The wheel as built from the sdist, before the repair: it links the system's libcerf.
"${pip[@]}" --force-reinstall --no-deps "$root"/build/dist/raw/ondulix-*.whl
(cd "$tmp" && "$tmp/venv/bin/python" check.py)
echo "wheel $(basename "$wheel") and sdist $(basename "$sdist") install and import"
