#!/usr/bin/env bash
# Runs every test: installs what is missing, builds a test build (the maker's site points
# at loopback), runs all tests through ctest, then the engine tests once with the vector paths
# off and once without AVX2, and once more under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"

build="$root/build-test"
bash "$root/scripts/build.sh" "$build" -DTAMBLA_MAKER_SITE_DOMAIN=localhost -DTAMBLA_BUILD_BENCHMARKS=ON
ctest --test-dir "$build" --output-on-failure --timeout 900 -j "${TEST_JOBS:-4}"

# The engine tests again over the vector paths that other platforms compile: the plain code (ARM)
# and SSE2 without the AVX2 dispatch (MSVC). Only the engine's test programs are built.
for simd in off sse2; do
  variant="$root/build-simd-$simd"
  TARGETS="TamblaEngineTests tamblavovuz_robustness_tests" bash "$root/scripts/build.sh" "$variant" \
      -DTAMBLA_MAKER_SITE_DOMAIN=localhost -DTAMBLA_BUILD_BENCHMARKS=OFF -DTAMBLA_ENGINE_SIMD="$simd"
  ctest --test-dir "$variant" --output-on-failure --timeout 900 -R '^(engine|robustness)\.' -j "${TEST_JOBS:-4}"
done

asan="$root/build-asan"
# Only the test programs whose tests carry the "sanitize" label.
TARGETS="TamblaEngineTests tamblavovuz_robustness_tests tamblavovuz_realtime_tests tamblavovuz_preset_tests
         tamblavovuz_editor_tests TamblaUpdateRulesTests" \
BUILD_TYPE=RelWithDebInfo bash "$root/scripts/build.sh" "$asan" -DTAMBLA_MAKER_SITE_DOMAIN=localhost \
    -DTAMBLA_SANITIZE=ON -DTAMBLA_BUILD_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$asan" --output-on-failure --timeout 900 -L sanitize -j "${TEST_JOBS:-4}"
