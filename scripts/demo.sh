#!/usr/bin/env bash
# Installs the dependencies, builds Kelvane, writes a demo BBS tree below demo/ (drive C:) and
# runs the scanner once on its upload, as TAG's PostUL.Bat would:
#   KELVN690 0 0 1 C:\UP\ NOTES.TXT DIR1
# Then it shows the log, the error file and the exit code.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DKELVANE_TESTS=ON >/dev/null
cmake --build build -j"$(nproc)" --target kelvn690 kelvane-mkdemo kelvane_dosbin
root="$PWD/demo"
rm -rf "$root"
build/kelvane-mkdemo "$root/c"
export KELVANE_DRIVES="C=$root/c"
export KELVANE_PATH='C:\DOSBIN'
export KELVANE_SCREEN_LOG="$root/screen.log"
# SCAN.EXE refuses to call anything clean without signatures; the demo brings a one-line
# database (the hash of a harmless sample) so that the scan can really run.
mkdir -p "$root/clamav"
printf 'kelvane demo signature sample' > "$root/clamav/sample"
echo "$(md5sum < "$root/clamav/sample" | cut -d' ' -f1):$(stat -c %s "$root/clamav/sample"):Kelvane.Demo.Sample" \
  > "$root/clamav/demo.hdb"
export KELVANE_CLAMAV_DB="$root/clamav/demo.hdb"
mkdir -p "$root/c/DOSBIN"
cp build/dosbin/* "$root/c/DOSBIN/" 2>/dev/null || true
cd "$root/c/KELVANE"
set +e
"$OLDPWD/build/kelvn690" 0 0 1 'C:\UP\' NOTES.TXT DIR1
code=$?
set -e
echo
echo "== exit code: $code"
echo "== C:\\BBS\\GFILES\\SYSOP.LOG (colour codes shown as ^C):"
sed 's/\x03/^C/g' "$root/c/BBS/GFILES/SYSOP.LOG"
if [ -f "$root/c/KELVANE/KELVANE.ERR" ]; then
  echo "== C:\\KELVANE\\KELVANE.ERR:"
  cat "$root/c/KELVANE/KELVANE.ERR"
fi
frames=$(($(stat -c %s "$root/screen.log") / 4000))
echo "== the status screen as the run left it (frame $((frames - 1)) of $frames in $root/screen.log):"
"$OLDPWD/build/kelvane-mkdemo" --screen "$root/screen.log" -2
