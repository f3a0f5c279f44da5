#!/usr/bin/env bash
# Cost of a plug-in window that nobody sees (not a test): the built VST3 bundle in the project's bare
# test host on a private virtual display, the host moving a parameter every second, with no editor,
# with the editor's window hidden as hosts hide it (unmapped, the editor kept), and with it shown.
# Prints the CPU of the host's whole process tree (the host, the web view helper and the web view's
# processes) in % of one core for each window, and the median per case. The case "window" is the host's
# own window hidden with no editor in it: what the host's window costs by itself.
# Usage: bench/hidden-editor.sh <build folder> [cases...]   (SECONDS_PER_RUN=30 RUNS=3)
# TAMBLA_VST3_BUNDLE=/path/to/Tambla\ Vovuz.vst3 measures another build of the bundle in the same host.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: $0 <build folder> [none|window|hidden|shown...]}
shift
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(none window hidden shown)
host="$build/tests/e2e/tamblavovuz_e2e_vst3_artefacts/Release/tamblavovuz_e2e_vst3"
[ -x "$host" ] || host=$(find "$build/tests/e2e" -type f -name tamblavovuz_e2e_vst3 -perm -u+x | head -1)

for c in "${cases[@]}"; do
  out=$(TAMBLA_BENCH_EDITOR=$c TAMBLA_BENCH_SECONDS=${SECONDS_PER_RUN:-30} TAMBLA_BENCH_WINDOWS=${RUNS:-3} \
    "$root/tests/e2e/run-e2e.sh" "$host" --gtest_also_run_disabled_tests \
    --gtest_filter=Vst3Bench.DISABLED_HostMovesAParameterEverySecond 2>&1)
  echo "$out" | grep '^editor '
  echo "$out" | grep '^editor ' | sed 's/.*: \([0-9.]*\)%.*/\1/' | sort -n |
    awk -v c="$c" '{ v[NR] = $1 } END { if (NR) printf "editor %s: median %.1f%% of one core\n", c, v[int((NR + 1) / 2)]; else print "editor " c ": no figure" }'
done
