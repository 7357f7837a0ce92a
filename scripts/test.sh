#!/usr/bin/env bash
# Installs the dependencies, builds Kelvane and runs every test.
# BUILD_DIR and KELVANE_SANITIZE=ON select another build (CI uses both).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DKELVANE_TESTS=ON -DKELVANE_BENCH=ON -DKELVANE_SANITIZE="${KELVANE_SANITIZE:-OFF}"
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
ctest --test-dir "$build" --no-tests=error --output-on-failure -j"$(nproc)" --timeout 600
