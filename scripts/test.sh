#!/usr/bin/env bash
# Installs the dependencies, builds Kelvane and runs every test.
# BUILD_DIR, KELVANE_SANITIZE=ON and BUILD_TYPE select another build (CI uses them).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DKELVANE_WERROR=ON -DKELVANE_TESTS=ON -DKELVANE_BENCH=ON -DKELVANE_SANITIZE="${KELVANE_SANITIZE:-OFF}" \
  ${BUILD_TYPE:+-DCMAKE_BUILD_TYPE="$BUILD_TYPE"}
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
ctest --test-dir "$build" --no-tests=error --output-on-failure -j"$(nproc)" --timeout 600
