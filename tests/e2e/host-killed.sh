#!/usr/bin/env bash
# A plug-in host killed outright (SIGKILL) while the VST3's editor shows the page: every process the
# editor started must end within a few seconds, and no helper program file is left in the temporary
# folder.
# Usage (inside run-e2e.sh): host-killed.sh <e2e VST3 host program> <artifacts folder>
set -uo pipefail

host=$1
artifacts=$2
mkdir -p "$artifacts"
log="$artifacts/host-killed.log"
export TAMBLA_E2E_PID_FILE="$TMPDIR/host-killed.pids"
rm -f "$TAMBLA_E2E_PID_FILE"

# shellcheck source=standalone-lib.sh
source "$(dirname "$0")/standalone-lib.sh"

"$host" --gtest_also_run_disabled_tests --gtest_filter=Vst3WebView.DISABLED_PlaysWithThePageOpenUntilKilled \
  >"$log" 2>&1 &
pid=$!

wait_for 90 test -s "$TAMBLA_E2E_PID_FILE" || fail "the host never showed the page"
started=$(cat "$TAMBLA_E2E_PID_FILE")
echo "processes started by the editor: $(echo $started)"

kill -KILL "$pid"
wait "$pid" 2>/dev/null
pid=""
expect_all_end "$started"

leftovers=$(find "$TMPDIR" -name '*_juce_linux_subprocess*' 2>/dev/null)
[ -z "$leftovers" ] || fail "the killed host left its helper program behind: $leftovers"
echo "PASS: no helper program file left in $TMPDIR"
