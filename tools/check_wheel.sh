#!/usr/bin/env bash
# Builds the wheel the way a user's `pip wheel .` does (isolated build) and
# installs it into a fresh virtual environment outside the source tree, where
# it must import, decode, and carry its type stub.
set -euo pipefail
cd "$(dirname "$0")/.."

venv_python="${1:-.venv/bin/python}"
wheel_dir=build/wheel
rm -rf "$wheel_dir"
# Its own build directory: the isolated build environment must not reconfigure
# the one that the development install reuses.
"$venv_python" -m pip wheel . -w "$wheel_dir" --no-deps -q --disable-pip-version-check \
  --config-settings=build-dir=build/wheel-build
wheel=$(ls "$wheel_dir"/ondulix-*.whl)
echo "built $wheel"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$venv_python" -m venv "$tmp/venv"
"$tmp/venv/bin/python" -m pip install -q --disable-pip-version-check "$PWD/$wheel"
cd "$tmp"
"$tmp/venv/bin/python" - <<'PY'
import pathlib
import sysconfig

import numpy as np
import ondulix as ox

t0, wave = ox.decode_envelope(ox.Gaussian(0.0, 0.001, 1.0), ox.WaveCache(1e-4))
sigma = 0.001 / 2.3548200450309493
times = t0 + np.arange(wave.size) * 1e-4
expected = np.exp(-(times**2) / (2 * sigma**2))
assert wave.dtype == np.float32 and wave.size == 62, (wave.dtype, wave.size)
np.testing.assert_allclose(wave, expected, rtol=1e-5, atol=1e-6)
stub = pathlib.Path(sysconfig.get_paths()["platlib"]) / "ondulix-stubs" / "__init__.pyi"
assert stub.is_file(), stub
print(f"wheel installs in a fresh venv: {ox.__file__}, {wave.size} samples, stub {stub.name}")
PY
