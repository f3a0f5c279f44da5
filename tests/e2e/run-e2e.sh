#!/usr/bin/env bash
# Runs one end-to-end test command on a private virtual display with a home folder of its own, so
# that nothing it writes (settings, presets, the web view's profile) touches the real user's files.
# Usage: tests/e2e/run-e2e.sh command [args...]
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

home=$(mktemp -d "${TMPDIR:-/tmp}/tambla-e2e.XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$home/run" "$home/tmp"
chmod 700 "$home/run"

export HOME="$home"
export XDG_CONFIG_HOME="$home/.config"
export XDG_DATA_HOME="$home/.local/share"
export XDG_CACHE_HOME="$home/.cache"
export XDG_RUNTIME_DIR="$home/run"
export TMPDIR="$home/tmp"
# No session bus or accessibility bus on a bare display: keep GTK from looking for them.
unset DBUS_SESSION_BUS_ADDRESS
export NO_AT_BRIDGE=1

"$root/scripts/with-xvfb.sh" "$@"
