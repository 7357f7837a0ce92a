#!/usr/bin/env bash
# Fails when an include crosses a layer the wrong way: platform/ and common/ know nothing of
# the programs, common/ nothing of platform/, the scanner, the setup utility and the screen-log
# viewer nothing of each other (nor the viewer of the stand-ins), the scanner's floors only
# look down, the stand-ins only at DOS paths, and nothing outside tests/ uses tests/.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
# check DIRS... -- FORBIDDEN_PREFIX...
check() {
  local dirs=() forbidden=() seen=0
  for arg in "$@"; do
    if [ "$arg" = "--" ]; then seen=1; continue; fi
    if [ $seen -eq 0 ]; then dirs+=("$arg"); else forbidden+=("$arg"); fi
  done
  local existing=()
  for d in "${dirs[@]}"; do [ -e "$d" ] && existing+=("$d"); done
  [ ${#existing[@]} -eq 0 ] && return 0
  for prefix in "${forbidden[@]}"; do
    local hits
    hits=$(grep -rnE "^\s*#\s*include\s*[\"<]${prefix}" "${existing[@]}" \
             --include='*.h' --include='*.cpp' --include='*.hpp' || true)
    if [ -n "$hits" ]; then
      echo "layer check: ${existing[*]} must not include ${prefix}:"
      echo "$hits"
      status=1
    fi
  done
}
check platform common -- scanner/ setup/ viewer/
check common -- platform/
check scanner -- setup/ viewer/
check setup -- scanner/ viewer/
check viewer -- scanner/ setup/ tools/
# The scanner's floors, from the top: the driver (start-up, pipeline, recheck) over the stages
# (checks, transforms) over the ground every stage uses (core: run context, outputs, files,
# the program runner, the end of run) over the serial driver (remote). No arrow runs back up;
# a transform may use a check (the conversion unpacks as the extraction does), never the
# other way round.
check scanner/core -- scanner/driver/ scanner/checks/ scanner/transforms/
check scanner/remote -- scanner/driver/ scanner/checks/ scanner/transforms/ scanner/core/
check scanner/checks -- scanner/driver/ scanner/transforms/
check scanner/transforms -- scanner/driver/
# The stand-ins know DOS paths and nothing else of the system.
check tools -- scanner/ setup/ common/ platform/pc/ platform/host/
outside=$(git ls-files '*.h' '*.cpp' | grep -v '^tests/' || true)
if [ -n "$outside" ]; then
  # shellcheck disable=SC2086
  hits=$(grep -nE '^\s*#\s*include\s*["<]tests/' $outside || true)
  if [ -n "$hits" ]; then
    echo "layer check: only tests/ may include tests/:"
    echo "$hits"
    status=1
  fi
fi
# No build file outside tests/ compiles a source of tests/.
hits=$(git ls-files 'CMakeLists.txt' '*/CMakeLists.txt' '*.cmake' | grep -v '^tests/' |
         xargs grep -nE 'tests/[A-Za-z0-9_/]+\.cpp' || true)
if [ -n "$hits" ]; then
  echo "layer check: only tests/ may build sources of tests/:"
  echo "$hits"
  status=1
fi
[ $status -eq 0 ] && echo "layer check: passed"
exit $status
