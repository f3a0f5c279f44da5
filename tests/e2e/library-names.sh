#!/usr/bin/env bash
# The standalone program under the dynamic loader's debug output: every library of the web view
# (GTK, GLib, WebKitGTK, JavaScriptCore, libsoup) is asked for by its versioned name, the one that
# the runtime packages install, and never by the unversioned name that only the development
# packages add.
# Usage (inside run-e2e.sh): library-names.sh <program> <artifacts folder>
set -uo pipefail

program=$1
artifacts=$2
mkdir -p "$artifacts"
shot="$artifacts/standalone-library-names.png"
log="$artifacts/standalone-library-names.log"
debug=$(mktemp -d "$TMPDIR/ld-debug.XXXXXX")

# shellcheck source=standalone-lib.sh
source "$(dirname "$0")/standalone-lib.sh"

# One debug file per process: the program and its web view helper.
start_program LD_DEBUG=libs LD_DEBUG_OUTPUT="$debug/ld"
wait_for 60 page_on_screen || fail "the window does not show the page; see $shot"
kill -INT "$pid"
wait "$pid"
pid=""

requests=$(cat "$debug"/ld.* | sed -n 's/.*find library=\([^ ]*\) .*/\1/p' | sort -u)
status=0
for lib in libgtk-3 libglib-2.0 libwebkit2gtk-4.1 libjavascriptcoregtk-4.1 libsoup-3.0; do
  versioned=$(echo "$requests" | grep -E "^$lib\.so\.[0-9]" | tr '\n' ' ')
  if echo "$requests" | grep -qx "$lib\.so"; then
    echo "FAIL: $lib was asked for as $lib.so (only development packages install that name)" >&2
    status=1
  elif [ -z "$versioned" ]; then
    echo "FAIL: $lib was never asked for by a versioned name" >&2
    status=1
  else
    echo "ok: $lib as $versioned"
  fi
done
exit $status
