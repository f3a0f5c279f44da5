#!/usr/bin/env bash
# Idle cost of the standalone program (not a test): the program on a private virtual display with a
# home folder of its own, nobody touching it. Sums the CPU time of its whole process tree (the
# program, its web-view helper and the web view's processes) over RUNS windows of SECONDS each, as a
# percentage of one core, and reports the tree's memory with the one editor open.
# CPU time is what the processes themselves used, so other load on the machine does not count
# against it; a busy machine still adds scheduling noise, hence several windows.
# Usage: bench/idle-standalone.sh <standalone program>   (SECONDS_PER_RUN=20 RUNS=3 SETTLE=8)
# REDUCED_MOTION=1 turns the desktop's animations off, which the web view reports to the page as a
# preference for reduced motion: the page's endless effects stand still (the floor of the figure).
# MINIMISED=1 iconifies the window after the settling time, as a window manager does (the private
# display has none, and the framework's own minimise only asks one): marked iconic and hidden, unmapped.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${TAMBLA_IDLE_INSIDE:-}" ]; then
  export TAMBLA_IDLE_INSIDE=1
  exec "$root/tests/e2e/run-e2e.sh" "$0" "$@"
fi

program=${1:?usage: $0 <standalone program>}
seconds=${SECONDS_PER_RUN:-20}
runs=${RUNS:-3}
settle=${SETTLE:-8}
hz=$(getconf CLK_TCK)

# shellcheck source=bench/process-tree.sh
. "$root/bench/process-tree.sh"

if [ -n "${REDUCED_MOTION:-}" ]; then
  mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
  printf '[Settings]\ngtk-enable-animations=0\n' >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
fi

"$program" >"$TMPDIR/program.log" 2>&1 &
pid=$!
sleep "$settle"
kill -0 "$pid" 2>/dev/null || { echo "the program ended early" >&2; cat "$TMPDIR/program.log" >&2; exit 1; }
if [ -n "${MINIMISED:-}" ]; then
  window=$(xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) "Tambla Vovuz": .* \([0-9]*\)x\([0-9]*\)+.*/\2 \1/p' |
    sort -nr | head -n 1 | cut -d' ' -f2)
  [ -n "$window" ] || { echo "no window to minimise" >&2; exit 1; }
  /usr/bin/python3 "$root/tests/e2e/iconify.py" "$window" iconify
  sleep 2
  echo "minimised (window $window)"
fi

echo "program: $program"
echo "$runs windows of $seconds s after $settle s to settle; CPU of the process tree in % of one core"
results=()
for r in $(seq 1 "$runs"); do
  ticks "$pid" >"$TMPDIR/t0"
  sleep "$seconds"
  ticks "$pid" >"$TMPDIR/t1"
  line=$(awk -v hz="$hz" -v s="$seconds" '
    NR == FNR { a[$1] = $3; next }
    { d = $3 - (($1 in a) ? a[$1] : 0); tot += d; by[$2] += d }
    END { printf "%.1f", 100 * tot / hz / s; for (n in by) printf " %s=%.1f", n, 100 * by[n] / hz / s }' \
    "$TMPDIR/t0" "$TMPDIR/t1")
  echo "window $r: total ${line%% *}% (${line#* })"
  results+=("${line%% *}")
done
printf '%s\n' "${results[@]}" | sort -n | awk '{ v[NR] = $1 } END { printf "median %.1f%% of one core\n", v[int((NR + 1) / 2)] }'

rss=0
pss=0
for p in $(tree "$pid"); do
  r=$(awk '/^VmRSS:/ { print $2 }' /proc/$p/status 2>/dev/null)
  q=$(awk '/^Pss:/ { print $2 }' /proc/$p/smaps_rollup 2>/dev/null)
  rss=$((rss + ${r:-0}))
  pss=$((pss + ${q:-0}))
done
echo "memory of the tree with one editor open: RSS sum $((rss / 1024)) MB, PSS sum $((pss / 1024)) MB" \
  "($(tree "$pid" | wc -w) processes)"

kill -INT "$pid"
for _ in $(seq 1 120); do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
kill -KILL "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit 0
