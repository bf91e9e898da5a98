# The supported CPython versions and where this machine has each: under pyenv
# (~/.pyenv/versions) or in /usr/bin or /usr/local/bin. Sourced by the scripts that
# build or test for every interpreter.

SUPPORTED_PYTHONS=(3.10 3.11 3.12 3.13)

# The X.Y version of the interpreter $1.
python_version() {
  "$1" -c 'import sys; print("%d.%d" % sys.version_info[:2])'
}

# Prints the path of a CPython $1 (X.Y); fails when the machine has none. With a second
# argument, that interpreter stands for its own version (the one of the main venv).
find_python() {
  local version=$1 main=${2:-} p
  if [ -n "$main" ] && [ "$(python_version "$main")" = "$version" ]; then
    echo "$main"
    return 0
  fi
  for p in "$HOME"/.pyenv/versions/"$version"*/bin/python"$version" \
    /usr/bin/python"$version" /usr/local/bin/python"$version"; do
    if "$p" -c "import sys; assert '%d.%d' % sys.version_info[:2] == '$version'" 2>/dev/null; then
      echo "$p"
      return 0
    fi
  done
  return 1
}
