#!/usr/bin/env bash
# Installs the dependencies, builds Kelvane, writes a demo BBS tree below demo/ (drive C:) and
# runs the scanner on three uploads, as TAG's PostUL.Bat would (KELVN690 0 0 1 C:\UP\ NAME DIR1):
# a plain text file, a clean ZIP (tested, unpacked, scanned, listed) and a ZIP holding the EICAR
# test file (found and quarantined). For each it shows the exit code, the log block and the last
# status screen. ClamAV's database is made here, offline: no signatures need downloading.
set -euo pipefail
cd "$(dirname "$0")/.."
src="$PWD"
scripts/install-deps.sh
cmake -S . -B build -DKELVANE_TESTS=ON >/dev/null
cmake --build build -j"$(nproc)" --target kelvn690 kelvane-mkdemo kelvane-screen kelvane_dosbin
root="$src/demo"
rm -rf "$root"
build/kelvane-mkdemo "$root/c"
# C: is the board's tree; D: the build, whose DOSBIN holds the stand-in DOS programs.
export KELVANE_DRIVES="C=$root/c;D=$src/build"
export KELVANE_PATH='D:\DOSBIN'
export KELVANE_SCREEN_LOG="$root/screen.log"

# The uploads: GAMES.ZIP with two text files, EVIL.ZIP with the EICAR test file (written now,
# from two halves, so that no file of the project is itself taken for it).
mkdir -p "$root/src"
printf 'Game one\r\n' >"$root/src/GAME1.TXT"
printf 'Game two\r\n' >"$root/src/GAME2.TXT"
printf '%s%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR' '-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' \
  >"$root/src/EICAR.COM"
(cd "$root/src" && zip -q "$root/c/UP/GAMES.ZIP" GAME1.TXT GAME2.TXT && zip -q "$root/c/UP/EVIL.ZIP" EICAR.COM)

# A ClamAV database of two lines: EICAR by its hash, and a harmless sample. SCAN.EXE refuses to
# call anything clean without a signature; a real board uses freshclam's database instead.
mkdir -p "$root/clamav"
printf 'kelvane demo signature sample' >"$root/clamav/sample"
{
  echo "$(md5sum <"$root/src/EICAR.COM" | cut -d' ' -f1):$(stat -c %s "$root/src/EICAR.COM"):Eicar-Test-Signature"
  echo "$(md5sum <"$root/clamav/sample" | cut -d' ' -f1):$(stat -c %s "$root/clamav/sample"):Kelvane.Demo.Sample"
} >"$root/clamav/demo.hdb"
export KELVANE_CLAMAV_DB="$root/clamav/demo.hdb"

run() {
  local upload=$1 log="$root/c/BBS/GFILES/SYSOP.LOG" before=0
  [ -f "$log" ] && before=$(stat -c %s "$log")
  : >"$root/screen.log"
  echo
  echo "==================== $upload ===================="
  set +e
  (cd "$root/c/KELVANE" && "$src/build/kelvn690" 0 0 1 'C:\UP\' "$upload" DIR1 >/dev/null)
  local code=$?
  set -e
  echo "== exit code: $code"
  echo "== its block of C:\\BBS\\GFILES\\SYSOP.LOG (colour codes shown as ^C):"
  tail -c +"$((before + 1))" "$log" | sed 's/\x03/^C/g'
  echo "== the last status screen:"
  "$src/build/kelvane-screen" "$root/screen.log"
}

run NOTES.TXT
run GAMES.ZIP
run EVIL.ZIP
echo
echo "== what is where now:"
(cd "$root/c" && ls -l UP VIRUS 2>/dev/null)
if [ -f "$root/c/KELVANE/KELVANE.ERR" ]; then
  echo "== C:\\KELVANE\\KELVANE.ERR:"
  cat "$root/c/KELVANE/KELVANE.ERR"
fi
