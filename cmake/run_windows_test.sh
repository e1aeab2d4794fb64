#!/usr/bin/env bash
# Runs one Windows test program under the emulator (Wine) for ctest.
#   run_windows_test.sh EMULATOR PROGRAM [ARGS...]
# Wine can exit 0 without having run anything (a missing 32-bit loader only
# complains on stderr), so a suite counts only when the program itself printed
# GoogleTest's summary: "[==========] N tests ... ran." with N > 0 and
# "[  PASSED  ] P tests." (with any skipped ones, P + S = N, P > 0), and exited 0.
set -uo pipefail
emulator=$1
shift
out=$(mktemp "${TMPDIR:-/tmp}/tav-wintest.XXXXXX")
trap 'rm -f "$out"' EXIT
"$emulator" "$@" 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}
if [ "$rc" != 0 ]; then
  echo "run_windows_test: $(basename "$1" 2>/dev/null || echo program) exited with status $rc" >&2
  exit "$rc"
fi
ran=$(sed -n 's/^\[==========\] \([0-9][0-9]*\) tests\{0,1\} from .* ran\..*/\1/p' "$out" | tail -1)
passed=$(sed -n 's/^\[  PASSED  \] \([0-9][0-9]*\) tests\{0,1\}\..*/\1/p' "$out" | tail -1)
skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9][0-9]*\) tests\{0,1\}, listed below.*/\1/p' "$out" | tail -1)
if [ -z "$ran" ] || [ -z "$passed" ] || [ "$passed" = 0 ] || [ $((passed + ${skipped:-0})) != "$ran" ]; then
  echo "run_windows_test: the program printed no complete result summary (ran: ${ran:-none}, passed: ${passed:-none}): not a pass" >&2
  exit 1
fi
