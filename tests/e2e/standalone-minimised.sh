#!/usr/bin/env bash
# The standalone program minimised: its web view hides its page (the web view's own window is unmapped,
# which is what tells the web view that nobody sees the page), and shows it again once the window is
# restored. The virtual display has no window manager, so the window is iconified as one does it.
# Usage (inside run-e2e.sh): standalone-minimised.sh <program> <artifacts folder>
set -uo pipefail

program=$1
artifacts=$2
mkdir -p "$artifacts"
shot="$artifacts/standalone-minimised.png"
log="$artifacts/standalone-minimised.log"
here=$(dirname "$0")

# shellcheck source=standalone-lib.sh
source "$here/standalone-lib.sh"

start_program
window=$(main_window)
id=${window%% *}
wait_for 60 page_on_screen || fail "the window does not show the page; see $shot"
web=$(embedded_web_view "$id" "$pid") || fail "no embedded web view window in $id"
[ "$(map_state "$web")" = IsViewable ] || fail "the web view's window is $(map_state "$web") while shown"

/usr/bin/python3 "$here/iconify.py" "$id" iconify || fail "could not iconify $id"
wait_for 10 has_map_state "$web" IsUnMapped || fail "the minimised program's web view stays $(map_state "$web")"

/usr/bin/python3 "$here/iconify.py" "$id" restore || fail "could not restore $id"
wait_for 10 has_map_state "$web" IsViewable || fail "the restored program's web view stays $(map_state "$web")"
wait_for 30 page_on_screen || fail "the restored window does not show the page; see $shot"

quit_program
echo "PASS: minimised, the web view's window was unmapped; restored, it showed the page again"
