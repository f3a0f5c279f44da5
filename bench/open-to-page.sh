#!/usr/bin/env bash
# Time from opening the plug-in's window to the drawn page (not a test): the built VST3 bundle in the
# project's bare test host on a private virtual display. Each round loads a new instance, opens its
# editor ("first") and, once closed, opens it again ("again"); the host's window is read every 10 ms
# until it shows the page. Prints each opening and the median of each kind in milliseconds.
# Usage: bench/open-to-page.sh <build folder>   (ROUNDS=5)
# TAMBLA_VST3_BUNDLE=/path/to/Tambla\ Vovuz.vst3 measures another build of the bundle in the same host.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: $0 <build folder>}
host="$build/tests/e2e/tamblavovuz_e2e_vst3_artefacts/Release/tamblavovuz_e2e_vst3"
[ -x "$host" ] || host=$(find "$build/tests/e2e" -type f -name tamblavovuz_e2e_vst3 -perm -u+x | head -1)

out=$(TAMBLA_BENCH_ROUNDS=${ROUNDS:-5} "$root/tests/e2e/run-e2e.sh" "$host" --gtest_also_run_disabled_tests \
  --gtest_filter=Vst3Bench.DISABLED_TimeFromOpeningTheEditorToTheDrawnPage 2>&1)
echo "$out" | grep '^round '
for kind in first again; do
  echo "$out" | grep "open $kind:" | sed 's/.*: \(-\?[0-9]*\) ms/\1/' | sort -n |
    awk -v k="$kind" '{ v[NR] = $1 } END { if (NR) printf "open %s: median %d ms of %d\n", k, v[int((NR + 1) / 2)], NR; else print "open " k ": no figure" }'
done
