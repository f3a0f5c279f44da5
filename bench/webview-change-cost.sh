#!/usr/bin/env bash
# What one change of the picture costs in the web view that the editor uses (not a test). The page
# (plug-in layout) is shown in the bare window of bench/webview-window.c with its endless effects
# replaced by one thing that changes on every display frame, so the web view paints as often as it
# can; the CPU time of the window's process tree divided by the frames painted is the cost of one
# change, in milliseconds. At the display rate the figure is steadier than a share of a core
# measured at a few changes a second, which drowns in the machine's noise.
# Usage: bench/webview-change-cost.sh <text|halo|band> [<page file>]   (SECONDS_PER_RUN=15 SETTLE=4)
#   text: the clock's text (40 x 15 px) between two opacities;
#   halo: the Time knob's halo between two opacities, as the page steps it;
#   band: the tracking band between two offsets 8 px apart in the middle of the card, with the card's
#         inner shadow drawn from its picture, as while the band sweeps.
# TAKE_AWAY='<css>' adds rules to the page's style sheet, to see what a part of the card adds.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${SECONDS_PER_RUN:-15}
settle=${SETTLE:-4}

if [ -z "${TAMBLA_WEBVIEW_INSIDE:-}" ]; then
  what=${1:-}
  page=${2:-$root/web/index.html}
  # (JavaScript in single quotes: nothing in it is for the shell.)
  # shellcheck disable=SC2016
  case "$what" in
    text) change='const e = $("osdR"); change = function (n) { e.style.opacity = n % 2 ? "0.9" : "1"; };' ;;
    halo) change='change = function (n) { HALO.style.opacity = n % 2 ? "0.85" : "0.87"; };' ;;
    band) change='insetPicture(); UNIT.classList.add("sweeping");
      change = function (n) { BAND.style.transform = "translateY(" + (n % 2 ? 400 : 408) + "px)"; };' ;;
    *) echo "usage: $0 <text|halo|band> [<page file>]" >&2; exit 2 ;;
  esac
  bin=$(mktemp -d "${TMPDIR:-/tmp}/tambla-change.XXXXXX")
  trap 'rm -rf "$bin"' EXIT
  # shellcheck disable=SC2046
  cc -O1 -o "$bin/webview-window" "$root/bench/webview-window.c" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0) || exit 1
  # The page's own start of its effects becomes the driver; it counts its frames on the console.
  driver="let change = null, frames = 0; $change
    (function frame() { change(++frames); requestAnimationFrame(frame); })();
    setInterval(function () { console.log(\"FRAMES \" + frames); }, 250);"
  TAMBLA_START="if (!STILL || !STILL.matches) effectsTick();" TAMBLA_DRIVER="$driver" TAMBLA_TAKE_AWAY="${TAKE_AWAY:-}" \
    python3 - "$page" "$bin/page.html" <<'EOF' || exit 1
import os, sys
src = open(sys.argv[1], newline='').read()
start = os.environ['TAMBLA_START']
if start not in src:
    sys.exit('the page no longer starts its effects with: ' + start)
stand_in = '<script>window.__JUCE__={backend:{emitEvent:function(){},addEventListener:function(){}}};</script>'
src = src.replace(start, os.environ['TAMBLA_DRIVER']).replace('<head>', '<head>' + stand_in, 1)
src = src.replace('</head>', '<style>' + os.environ['TAMBLA_TAKE_AWAY'] + '</style></head>', 1)
open(sys.argv[2], 'w', newline='').write(src)
EOF
  TAMBLA_WEBVIEW_INSIDE="$bin/webview-window" "$root/tests/e2e/run-e2e.sh" "$0" "$bin/page.html"
  exit
fi

hz=$(getconf CLK_TCK)
# shellcheck source=bench/process-tree.sh
. "$root/bench/process-tree.sh"
"$TAMBLA_WEBVIEW_INSIDE" "file://$1" >"$TMPDIR/window.log" 2>&1 &
pid=$!
frames() { grep -a 'CONSOLE LOG FRAMES' "$TMPDIR/window.log" | tail -1 | awk '{ print $NF }'; }
cpu() { ticks "$pid" | awk -v only="$1" '$2 ~ only { s += $3 } END { print s + 0 }'; }
sleep "$settle"
f0=$(frames) t0=$(cpu .) w0=$(cpu WebKitWeb)
sleep "$seconds"
f1=$(frames) t1=$(cpu .) w1=$(cpu WebKitWeb)
kill "$pid"
awk -v f=$((${f1:-0} - ${f0:-0})) -v t=$((t1 - t0)) -v w=$((w1 - w0)) -v hz="$hz" -v s="$seconds" 'BEGIN {
  if (f <= 0) { print "the page painted no frames"; exit 1 }
  printf "%.1f changes a second; per change %.2f ms (the web process %.2f ms); %.1f%% of one core\n",
    f / s, 1000 * t / hz / f, 1000 * w / hz / f, 100 * t / hz / s }'
