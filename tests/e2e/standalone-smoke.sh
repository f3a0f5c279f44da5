#!/usr/bin/env bash
# The standalone program on a virtual display without any audio device: it must start, show its
# window with the page, keep running, and quit cleanly when interrupted (as Ctrl+C in a terminal).
# Usage (inside run-e2e.sh): standalone-smoke.sh <program> <artifacts folder>
set -uo pipefail

program=$1
artifacts=$2
mkdir -p "$artifacts"
shot="$artifacts/standalone.png"
log="$artifacts/standalone.log"

fail() {
  echo "FAIL: $*" >&2
  echo "--- program output ---" >&2
  tail -n 40 "$log" >&2
  [ -n "${pid:-}" ] && kill -KILL "$pid" 2>/dev/null
  exit 1
}

# Waits up to $1 seconds for the command in the remaining arguments to succeed.
wait_for() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -ge $end ] && return 1
    kill -0 "$pid" 2>/dev/null || fail "the program ended early"
    sleep 0.25
  done
}

# The program's main window: the largest top-level window named "Tambla Vovuz" (the framework also
# makes small hidden helper windows of that name). Prints "id width height x y".
main_window() {
  xwininfo -root -children 2>/dev/null |
    sed -n 's/^ *\(0x[0-9a-f]*\) "Tambla Vovuz": .* \([0-9]*\)x\([0-9]*\)+\(-\?[0-9]*\)+\(-\?[0-9]*\) .*/\1 \2 \3 \4 \5/p' |
    sort -k2,2nr | head -n 1
}

has_main_window() {
  local w
  w=$(main_window)
  [ -n "$w" ] && [ "$(echo "$w" | cut -d' ' -f2)" -ge 450 ]
}

# Screenshot of the whole display; succeeds when the window's area looks like the drawn page.
page_on_screen() {
  import -window root "$shot" 2>/dev/null || return 1
  # Debian's interpreter, which has python3-pil (scripts/setup.sh).
  /usr/bin/python3 - "$shot" $(main_window) <<'PY'
import sys
from PIL import Image
shot, _, w, h, x, y = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:7])
img = Image.open(shot).convert("RGB").crop((x, y, x + w, y + h))
total = bright = violet = 0
colours = set()
for r, g, b in img.getdata():
    total += 1
    if r > 200 and g > 200 and b > 200:
        bright += 1
    if b > 40 and b > g + 15 and r > g:
        violet += 1
    colours.add((r >> 4, g >> 4, b >> 4))
ok = total > 0 and violet * 10 > total and bright > 2000 and len(colours) > 40
print(f"violet {violet} bright {bright} colours {len(colours)} of {total} pixels", file=sys.stderr)
sys.exit(0 if ok else 1)
PY
}

"$program" >"$log" 2>&1 &
pid=$!

wait_for 60 has_main_window || fail "no \"Tambla Vovuz\" window appeared"
window=$(main_window)
id=${window%% *}
echo "window: $window"

owner=$(xprop -id "$id" _NET_WM_PID 2>/dev/null | sed -n 's/.* = //p')
[ "$owner" = "$pid" ] || fail "the window belongs to process '$owner', not to the program ($pid)"

wait_for 60 page_on_screen || fail "the window does not show the page; see $shot"

# It keeps running without an audio device.
sleep 3
kill -0 "$pid" 2>/dev/null || fail "the program ended on its own"
page_on_screen || fail "the page is gone from the window; see $shot"

# Ctrl+C asks the framework's application to quit: it closes its window and exits normally.
kill -INT "$pid"
end=$((SECONDS + 30))
while kill -0 "$pid" 2>/dev/null; do
  [ $SECONDS -ge $end ] && fail "the program did not quit within 30 s of the interrupt"
  sleep 0.25
done
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "the program quit with status $status"

echo "PASS: window $window showed the page; screenshot $shot"
