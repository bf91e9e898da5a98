#!/usr/bin/env bash
# Installs whatever is missing for building and testing: the Debian packages,
# a virtual environment in .venv and the package itself with its extras. With
# DEPS_ONLY=1, only what the extras require, without the package (building the
# release files builds it from its sdist).
set -euo pipefail
cd "$(dirname "$0")/.."

extras="${1:-test}"
python="${PYTHON:-python3}"
venv="${VENV:-.venv}"

# What building the package needs; the tests add the C++ test framework, clang for the
# sanitizer and fuzzing builds, and the formatter.
packages=(g++ make libcerf-dev libboost1.81-dev libomp-dev python3-dev python3-venv)
if [ "$extras" = test ]; then
  packages+=(libgtest-dev clang libclang-rt-14-dev clang-format)
fi
need=()
for pkg in "${packages[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "installing Debian packages: ${need[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  # Another install running on the same machine holds dpkg's lock: wait for it
  # rather than fail.
  wait_lock=(-o DPkg::Lock::Timeout=600)
  $sudo_cmd apt-get "${wait_lock[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get "${wait_lock[@]}" install -y -qq "${need[@]}"
fi

if [ ! -x "$venv/bin/python" ]; then
  "$python" -m venv "$venv"
fi
"$venv/bin/python" -m pip install -q --disable-pip-version-check \
  "scikit-build-core>=0.11" "pybind11==3.1.0" numpy cmake ninja
if [ -n "${DEPS_ONLY:-}" ]; then
  # The extras' requirements as pyproject.toml lists them, an extra naming others of the
  # package's own (ondulix[...]) with theirs.
  mapfile -t requirements < <("$venv/bin/python" - "$extras" <<'PY'
import re
import sys
import tomllib

with open("pyproject.toml", "rb") as f:
    extras = tomllib.load(f)["project"]["optional-dependencies"]


def requirements(extra):
    for requirement in extras[extra]:
        own = re.fullmatch(r"ondulix\[(.+)\]", requirement)
        if own is None:
            yield requirement
        else:
            for name in own.group(1).split(","):
                yield from requirements(name.strip())


print("\n".join(requirement for extra in sys.argv[1].split(",") for requirement in requirements(extra)))
PY
  )
  "$venv/bin/python" -m pip install -q --disable-pip-version-check "${requirements[@]}"
  exit 0
fi
# Without build isolation the build directory under build/ is reused, so a
# second run only recompiles what changed.
if [ -n "${DEV:-}" ]; then
  # Editable: importing ondulix rebuilds build/dev first. No link-time
  # optimisation, and ccache where it is installed.
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(--config-settings=cmake.define.CMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  "$venv/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation \
    --config-settings=editable.rebuild=true --config-settings=editable.verbose=false \
    --config-settings=build-dir=build/dev \
    --config-settings=cmake.define.ONDULIX_LTO=OFF "${launcher[@]}" -e ".[$extras]"
  exit 0
fi
"$venv/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation \
  ${BUILD_DIR:+--config-settings=build-dir="$BUILD_DIR"} \
  ${SANITIZE:+--config-settings=cmake.define.ONDULIX_SANITIZE=ON} ".[$extras]"
