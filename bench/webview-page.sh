#!/usr/bin/env bash
# What a page costs in the web view that the editor uses (not a test): the page alone in a bare window
# with the editor's web-view settings (bench/webview-window.c), on a private virtual display, nobody
# touching it. Prints the CPU time of the window's process tree (the window and the web view's
# processes) over SECONDS, as a percentage of one core.
# Usage: bench/webview-page.sh <page file> [<other page file>]   (SECONDS_PER_RUN=36 SETTLE=10 WIDTH=728 HEIGHT=816)
# With two pages both run at the same time, each on its own display: on a shared or virtual machine the
# same page measures up to twice as much in one window as in another, and side by side both pages see
# the same conditions. A page that finds `window.__JUCE__` shows itself as in the plug-in; set
# PLUGIN=1 to give the page a stand-in for it.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${SECONDS_PER_RUN:-36}
settle=${SETTLE:-10}

if [ -z "${TAMBLA_WEBVIEW_INSIDE:-}" ]; then
  [ $# -ge 1 ] || { echo "usage: $0 <page file> [<other page file>]" >&2; exit 2; }
  bin=$(mktemp -d "${TMPDIR:-/tmp}/tambla-webview.XXXXXX")
  trap 'rm -rf "$bin"' EXIT
  # shellcheck disable=SC2046
  cc -O1 -o "$bin/webview-window" "$root/bench/webview-window.c" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0) || exit 1
  n=0
  for page in "$@"; do
    n=$((n + 1))
    shown=$(realpath "$page")
    if [ -n "${PLUGIN:-}" ]; then
      # The stand-in goes first in the head, before the page's own script looks for it.
      shown="$bin/page-$n.html"
      sed 's|<head>|<head><script>window.__JUCE__={backend:{emitEvent:function(){},addEventListener:function(){}}};</script>|' \
        "$page" >"$shown"
    fi
    TAMBLA_WEBVIEW_INSIDE="$bin/webview-window" "$root/tests/e2e/run-e2e.sh" "$0" "$shown" >"$bin/result-$n" 2>&1 &
  done
  wait
  n=0
  for page in "$@"; do
    n=$((n + 1))
    echo "$page: $(cat "$bin/result-$n")"
  done
  exit 0
fi

page=$1
hz=$(getconf CLK_TCK)
# shellcheck source=bench/process-tree.sh
. "$root/bench/process-tree.sh"
"$TAMBLA_WEBVIEW_INSIDE" "file://$page" "${WIDTH:-728}" "${HEIGHT:-816}" >"$TMPDIR/window.log" 2>&1 &
pid=$!
sleep "$settle"
t0=$(ticks "$pid" | awk '{ s += $3 } END { print s }')
sleep "$seconds"
t1=$(ticks "$pid" | awk '{ s += $3 } END { print s }')
kill "$pid"
awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.1f%% of one core over %d s\n", 100 * d / hz / s, s }'
