#!/usr/bin/env bash
# Runs one stage of `make test` with its output in build/logs/<stage>.log and prints
# one line for it, then the summary lines of the test runners in it (pytest, ctest,
# mypy, the fuzzers' executions). A failing stage prints the end of its log.
#   tools/stage.sh NAME COMMAND...
set -uo pipefail
cd "$(dirname "$0")/.."
name="$1"
shift
mkdir -p build/logs
log="build/logs/$name.log"
start=$(date +%s)
"$@" >"$log" 2>&1
status=$?
seconds=$(($(date +%s) - start))
summary='^Python suite ran on|^skipped, not found|^wheels? .* install and import|^wheels for CPython|^[0-9]+ errors?, [0-9]+ warnings?|^(=+ )?[0-9]+ (passed|failed)|[0-9]+% tests passed|tests failed out of|^Success: no issues|^Found [0-9]+ errors?|^fuzz [a-z_]+: |^[a-z_ -]+: [0-9]+ (passed|skipped)|is up to date$|^All checks passed'
if [ "$status" -eq 0 ]; then
  printf '%-18s ok (%d s)\n' "$name" "$seconds"
  grep -E "$summary" "$log"
else
  printf '%-18s FAILED (%d s, exit %d); the end of %s:\n' "$name" "$seconds" "$status" "$log"
  tail -n 60 "$log"
fi
exit "$status"
