#!/usr/bin/env bash
# The standalone program killed outright (SIGKILL, as a crash or an impatient user does) while its
# window shows the page: every process it started must end within a few seconds.
# Usage (inside run-e2e.sh): standalone-killed.sh <program> <artifacts folder>
set -uo pipefail

program=$1
artifacts=$2
mkdir -p "$artifacts"
shot="$artifacts/standalone-before-kill.png"
log="$artifacts/standalone-killed.log"

# shellcheck source=standalone-lib.sh
source "$(dirname "$0")/standalone-lib.sh"

start_program
wait_for 60 page_on_screen || fail "the window does not show the page; see $shot"

started=$(descendants_of "$pid")
[ -n "$started" ] || fail "the program started no web view process"
echo "processes started by the program: $(echo $started)"

kill -KILL "$pid"
wait "$pid" 2>/dev/null
pid=""
expect_all_end "$started"
