#!/usr/bin/env bash
# Runs a command on a private virtual X display and exits with the command's exit code.
# Usage: scripts/with-xvfb.sh command [args...]
#
# The display takes the first free number (-displayfd), accepts only local clients holding its
# cookie, and keeps its state when the last client leaves (-noreset). There is no window manager,
# so the atoms that the framework's windows look up without creating them are made here first;
# without them the first window of a plug-in host ends in a BadAtom error.
# XVFB_SCREEN sets the screen geometry (default 1600x1200x24).
set -uo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 command [args...]" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/with-xvfb.XXXXXX")
xvfb_pid=""
watch_pid=""
cmd_pid=""

cleanup() {
  # The command leads a process group of its own: end whatever it left running (web view
  # processes of a crashed program, for example) before the display goes.
  if [ -n "$cmd_pid" ]; then
    kill -TERM -- "-$cmd_pid" 2>/dev/null && sleep 0.5
    kill -KILL -- "-$cmd_pid" 2>/dev/null
  fi
  [ -n "$watch_pid" ] && kill "$watch_pid" 2>/dev/null
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap '[ -n "$cmd_pid" ] && kill -TERM "$cmd_pid" 2>/dev/null' TERM INT HUP

cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
export XAUTHORITY="$work/Xauthority"
: >"$XAUTHORITY"
# The server loads every cookie in its file, whatever display the entry names.
xauth -q -f "$XAUTHORITY" add ":0" MIT-MAGIC-COOKIE-1 "$cookie"

Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1600x1200x24}" -nolisten tcp -noreset \
  -auth "$XAUTHORITY" 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!

# If this script is killed outright (a test runner's timeout), the display must not outlive it.
( while kill -0 $$ 2>/dev/null; do sleep 1; done; kill "$xvfb_pid" 2>/dev/null ) >/dev/null 2>&1 </dev/null &
watch_pid=$!

display=""
for _ in $(seq 1 200); do
  display=$(tr -dc '0-9' <"$work/display" 2>/dev/null)
  # -displayfd writes the number followed by a newline once the server accepts clients.
  if [ -n "$display" ] && [ "$(tail -c1 "$work/display" | od -An -c | tr -d ' ')" = '\n' ]; then
    break
  fi
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "with-xvfb: Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  display=""
  sleep 0.05
done
if [ -z "$display" ]; then
  echo "with-xvfb: no display number from Xvfb" >&2
  exit 1
fi

export DISPLAY=":$display"
xauth -q -f "$XAUTHORITY" add "$DISPLAY" MIT-MAGIC-COOKIE-1 "$cookie"

for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW _NET_WM_PING WM_CHANGE_STATE WM_STATE \
  _NET_WM_WINDOW_TYPE _NET_WM_STATE _NET_WM_STATE_HIDDEN; do
  if ! xprop -root -f "$atom" 32a -set "$atom" "$atom"; then
    echo "with-xvfb: could not create the atom $atom" >&2
    exit 1
  fi
done

# setsid: the command and everything it starts form one group that cleanup can end.
setsid "$@" &
cmd_pid=$!
wait "$cmd_pid"
rc=$?
# A signal forwarded to the command interrupts the first wait; collect its real status.
if kill -0 "$cmd_pid" 2>/dev/null; then
  wait "$cmd_pid"
  rc=$?
fi
exit "$rc"
