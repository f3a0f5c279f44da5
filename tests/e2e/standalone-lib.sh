# Shell functions shared by the standalone program's end-to-end scripts. The caller sets $program, $log
# (its output) and $shot (the screenshot file); start_program sets $pid.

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

# Starts $program with its output in $log (any VAR=value arguments go into its environment), sets $pid
# and waits for its main window.
start_program() {
  env "$@" "$program" >"$log" 2>&1 &
  pid=$!
  wait_for 60 has_main_window || fail "no \"Tambla Vovuz\" window appeared"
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

# Every process below $1, one id a line (the web view's processes of a running program).
descendants_of() {
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants_of "$child"
  done
}

# Succeeds when none of the processes in the arguments is still running (a zombie has ended).
all_ended() {
  local p state
  for p in "$@"; do
    state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' /proc/"$p"/status 2>/dev/null)
    [ -n "$state" ] && [ "$state" != Z ] && return 1
  done
  return 0
}

# Passes when every process listed in $1 has ended within 10 seconds, else fails naming the others.
expect_all_end() {
  local end=$((SECONDS + 10))
  # shellcheck disable=SC2086
  until all_ended $1; do
    if [ $SECONDS -ge $end ]; then
      local p
      for p in $1; do
        all_ended "$p" || echo "still running: $p $(tr '\0' ' ' </proc/"$p"/cmdline 2>/dev/null | cut -c1-120)" >&2
      done
      fail "processes started by the killed program are still running 10 s later"
    fi
    sleep 0.25
  done
  echo "PASS: all of them ended"
}

# The web view's window inside window $1: the window below it that carries an XEmbed record and
# belongs to another process than $2 (the framework marks its own windows with both too).
embedded_web_view() {
  local w owner
  for w in $(xwininfo -tree -id "$1" 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p'); do
    xprop -id "$w" _XEMBED_INFO 2>/dev/null | grep -q ' = ' || continue
    owner=$(xprop -id "$w" _NET_WM_PID 2>/dev/null | sed -n 's/.* = //p')
    [ -n "$owner" ] && [ "$owner" != "$2" ] && { echo "$w"; return 0; }
  done
  return 1
}

# "IsViewable", "IsUnMapped" or "IsUnviewable" for window $1.
map_state() {
  xwininfo -id "$1" 2>/dev/null | sed -n 's/^ *Map State: *//p'
}

# Succeeds when window $1 has the map state $2.
has_map_state() {
  [ "$(map_state "$1")" = "$2" ]
}

# Asks the program to quit with Ctrl+C, as a user at its terminal would: the framework's application
# closes its window and exits normally, with status 0, within 30 seconds.
quit_program() {
  kill -INT "$pid"
  local end=$((SECONDS + 30))
  while kill -0 "$pid" 2>/dev/null; do
    [ $SECONDS -ge $end ] && fail "the program did not quit within 30 s of the interrupt"
    sleep 0.25
  done
  wait "$pid"
  local status=$?
  [ "$status" -eq 0 ] || fail "the program quit with status $status"
}
