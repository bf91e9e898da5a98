#!/usr/bin/env bash
# Runs the Python suite on every supported CPython besides the one of the main
# environment (whose suite `make test-python` runs): 3.10, 3.11, 3.12 and 3.13, each
# found under pyenv (~/.pyenv/versions) or in /usr/bin or /usr/local/bin, built and
# installed into its own .venv3XX. 3.11 must be there; any other that this machine lacks
# is skipped and named at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

main_python="${1:-.venv/bin/python}"
main=$("$main_python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
required=3.11
ran=("$main")
skipped=()

find_python() {
  local version=$1 p
  for p in "$HOME"/.pyenv/versions/"$version"*/bin/python"$version" \
    /usr/bin/python"$version" /usr/local/bin/python"$version"; do
    if "$p" -c "import sys; assert '%d.%d' % sys.version_info[:2] == '$version'" 2>/dev/null; then
      echo "$p"
      return 0
    fi
  done
  return 1
}

for version in 3.10 3.11 3.12 3.13; do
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
  echo "== CPython $version: $python"
  PYTHON=$python VENV=.venv$tag BUILD_DIR=build/py$tag bash tools/bootstrap.sh test
  ".venv$tag/bin/python" -m pytest -p no:cacheprovider -q
  ran+=("$version")
done

echo "Python suite ran on CPython: ${ran[*]} (${main} in the main environment)"
if [ ${#skipped[@]} -gt 0 ]; then
  echo "skipped, not found on this machine: CPython ${skipped[*]}"
fi
