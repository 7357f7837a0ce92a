#!/usr/bin/env bash
# Fails when a C++ source of the repository is named in no build file: the build lists its
# sources, and a file it does not list (a test, above all) would never be compiled or run.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
for src in $(git ls-files '*.cpp'); do
  dir=$(dirname "$src")
  found=0
  # The build file of the folder or of one above it names the file by its path from there.
  while :; do
    if [ -f "$dir/CMakeLists.txt" ]; then
      rel=${src#"$dir"/}
      if grep -qE "(^|[[:space:](/])${rel//./\\.}([[:space:])]|$)" "$dir/CMakeLists.txt"; then
        found=1
        break
      fi
    fi
    [ "$dir" = "." ] && break
    dir=$(dirname "$dir")
  done
  if [ $found -eq 0 ]; then
    echo "check-sources: $src is named in no CMakeLists.txt"
    status=1
  fi
done
[ $status -eq 0 ] && echo "source check: passed"
exit $status
