#!/usr/bin/env bash
# Runs the Python suite on every supported CPython besides the one of the main
# environment (whose suite `make test-python` runs against the development build): 3.10,
# 3.11, 3.12 and 3.13, each in its own .venv3XX with the repaired release wheel of that
# interpreter installed (tools/build_wheels.sh built it; no second compilation). 3.11 must
# be there; any other that this machine lacks is skipped and named at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/interpreters.sh

main_python="${1:-.venv/bin/python}"
main=$(python_version "$main_python")
required=3.11
ran=("$main")
skipped=()

for version in "${SUPPORTED_PYTHONS[@]}"; do
  [ "$version" = "$main" ] && continue
  if ! python=$(find_python "$version"); then
    if [ "$version" = "$required" ]; then
      echo "CPython $required was not found (pyenv or /usr/bin), and the suite must run on it" >&2
      exit 1
    fi
    skipped+=("$version")
    continue
  fi
  tag=${version/./}
  shopt -s nullglob
  wheel=(build/dist/ondulix-*-cp"$tag"-cp"$tag"-manylinux*.whl)
  shopt -u nullglob
  if [ ${#wheel[@]} -ne 1 ]; then
    echo "build/dist holds no wheel for CPython $version: run make wheels first" >&2
    exit 1
  fi
  echo "== CPython $version: $python, ${wheel[0]}"
  venv=.venv$tag
  [ -x "$venv/bin/python" ] || "$python" -m venv "$venv"
  pip=("$venv/bin/python" -m pip install -q --disable-pip-version-check)
  "${pip[@]}" "${wheel[0]}[test]"
  # The same version may be installed already, from an earlier wheel or build.
  "${pip[@]}" --force-reinstall --no-deps "${wheel[0]}"
  "$venv/bin/python" -m pytest -p no:cacheprovider -q
  ran+=("$version")
done

echo "Python suite ran on CPython: ${ran[*]} (${main} in the main environment)"
if [ ${#skipped[@]} -gt 0 ]; then
  echo "skipped, not found on this machine: CPython ${skipped[*]}"
fi
