#!/usr/bin/env bash
# Builds the Debian package: kelvane_<version>_<arch>.deb in OUT_DIR (default: packages/).
#   scripts/package.sh [OUT_DIR]
# BUILD_DIR (default build-package) is configured and built as a Release with warnings as
# errors; SKIP_BUILD=1 packages BUILD_DIR as it stands (the package test does that with the
# build it runs in). The package installs below /usr: the programs in bin/, the stand-in
# program in lib/kelvane/ with its DOS names as links in lib/kelvane/dosbin/, the compressed
# man pages, the READMEs, the copyright file and the changelog. lintian packages/kelvane_*.deb
# checks it.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-packages}")
build=${BUILD_DIR:-build-package}
if [ "${SKIP_BUILD:-0}" != 1 ]; then
  scripts/install-deps.sh >&2
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVANE_WERROR=ON -DKELVANE_TESTS=OFF \
    -DKELVANE_BENCH=OFF >&2
  cmake --build "$build" -j"${JOBS:-$(nproc)}" >&2
fi
[ -f "$build/CPackConfig.cmake" ] || { echo "package.sh: $build is not configured" >&2; exit 1; }
mkdir -p "$out"
# -B keeps cpack's staging tree in OUT_DIR, out of the build directory.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >&2
ls "$out"/kelvane_*.deb
