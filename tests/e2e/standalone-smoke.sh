#!/usr/bin/env bash
# The standalone program on a virtual display without any audio device: it must start, show its
# window with the page, keep running, and quit cleanly when interrupted (as Ctrl+C in a terminal).
# Usage (inside run-e2e.sh): standalone-smoke.sh <program> <artifacts folder> [name of its artifacts]
set -uo pipefail

program=$1
artifacts=$2
name=${3:-standalone}
mkdir -p "$artifacts"
shot="$artifacts/$name.png"
log="$artifacts/$name.log"

# shellcheck source=standalone-lib.sh
source "$(dirname "$0")/standalone-lib.sh"

start_program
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

quit_program

# The web view keeps what it stores in the product's own folder, the one the plug-in's windows use,
# and nowhere else named after the program.
webview="$HOME/.config/Tambla Vovuz/WebView"
[ -n "$(ls -A "$webview" 2>/dev/null)" ] || fail "the web view stored nothing in $webview"
for other in "$HOME/.local/share/Tambla Vovuz" "$HOME/.cache/Tambla Vovuz"; do
  [ -e "$other" ] && fail "the web view wrote to $other"
done

echo "PASS: window $window showed the page; screenshot $shot"
