#!/usr/bin/env bash
# Configures and builds the project into a build folder (default: build/).
# Usage: scripts/build.sh [build-dir] [extra cmake -D options...]
# TARGETS="a b" builds only those targets; JOBS=n sets the parallel job count.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-"$root/build"}
shift || true

# A fresh clone lives in a new folder each time: let ccache hit across folders.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

juce_arg=()
[ -n "${JUCE_DIR:-}" ] && juce_arg=(-DJUCE_DIR="$JUCE_DIR")

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-Release} \
    "${launcher[@]}" "${juce_arg[@]}" "$@" >/dev/null
# JUCE translation units need about 1.5 GB each under the sanitizers: keep the job count within memory.
if [ -z "${JOBS:-}" ]; then
  avail_kb=$(awk '/MemAvailable/ {print $2}' /proc/meminfo)
  JOBS=$(( avail_kb / 1500000 ))
  [ "$JOBS" -ge 1 ] || JOBS=1
  [ "$JOBS" -le "$(nproc)" ] || JOBS=$(nproc)
fi
targets=()
for t in ${TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build_dir" --parallel "$JOBS" "${targets[@]}"
