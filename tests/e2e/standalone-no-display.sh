#!/usr/bin/env bash
# The standalone program where no display can be opened: it must say so in one line on its standard
# error and end with a failure status, instead of running on without a window. Run inside run-e2e.sh,
# whose private display is the one that refuses a client without its cookie.
# Usage: standalone-no-display.sh <program>
set -uo pipefail

program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: >"$work/no-cookies"

# A display number that no server serves here.
free=987
while [ -e "/tmp/.X11-unix/X$free" ]; do free=$((free + 1)); done

failed=0
# name | environment changes | the line the program must end with
while IFS='|' read -r name settings expected; do
  # Generous: the program answers at once; this only keeps a program that runs on from hanging the test.
  env $settings timeout -k 5 60 "$program" >"$work/out" 2>"$work/err" </dev/null
  status=$?
  last=$(tail -n 1 "$work/err")
  problem=""
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    problem="did not end"
  elif [ "$status" -eq 0 ]; then
    problem="ended with status 0"
  elif [ "$last" != "$expected" ]; then
    problem="its last line on standard error is '$last'"
  elif [ -s "$work/out" ]; then
    problem="it wrote to standard output"
  fi
  if [ -n "$problem" ]; then
    echo "FAIL ($name): $problem" >&2
    sed 's/^/  stderr: /' "$work/err" >&2
    failed=1
  else
    echo "PASS ($name): status $status, \"$last\""
  fi
done <<EOF_CASES
DISPLAY not set|-u DISPLAY|Tambla Vovuz needs a graphical display, and none could be opened (DISPLAY is not set).
DISPLAY empty|DISPLAY=|Tambla Vovuz needs a graphical display, and none could be opened (DISPLAY is not set).
no server on the display|DISPLAY=:$free|Tambla Vovuz needs a graphical display, and none could be opened (DISPLAY=:$free).
a server that refuses the program|XAUTHORITY=$work/no-cookies|Tambla Vovuz needs a graphical display, and none could be opened (DISPLAY=$DISPLAY).
EOF_CASES

exit "$failed"
