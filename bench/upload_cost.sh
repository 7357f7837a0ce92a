#!/usr/bin/env bash
# What one upload costs: the scanner against a shell making the same program calls, the
# stand-ins against the bare Debian tools they run, and how the cost grows with DIR files,
# work directories and nesting. Every line is timed in one run, several repetitions each, the
# two sides in turns; each line gives min and median and the ratio of the medians.
#
# usage: bench/upload_cost.sh            (REPS=N sets the repetitions, default 10;
#                                          BUILD_DIR the build directory, default build;
#                                          TMPDIR where the demo tree goes, default /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
src="$PWD"
reps="${REPS:-10}"
build="${BUILD_DIR:-build}"
case "$build" in /*) ;; *) build="$src/$build" ;; esac

cmake -S . -B "$build" -DKELVANE_TESTS=ON -DKELVANE_BENCH=ON >/dev/null
cmake --build "$build" -j"${JOBS:-8}" --target kelvn690 kelvane-mkdemo kelvane_dosbin \
  bench_time_runs bench_dir_listing_bench bench_remove_work_dir_bench >/dev/null

root="$(mktemp -d "${TMPDIR:-/tmp}/kelvane-upload-cost-XXXXXX")"
trap 'rm -rf "$root"' EXIT
c="$root/c"
"$build/kelvane-mkdemo" "$c" >/dev/null
: >"$c/BBS/GFILES/TRASHCAN.FIL"
mkdir -p "$c/DOSBIN" "$c/NOOP" "$root/tmp" "$root/src" "$root/db"
cp "$build"/dosbin/* "$c/DOSBIN/"
# No-op programs under the DOS names: what is left is the scanner's own cost and the starts.
for name in PKUNZIP.EXE PKZIP.EXE LHA.EXE PKXARC.COM PAK.EXE ZOO.EXE ARJ.EXE SCAN.EXE; do
  cp /bin/true "$c/NOOP/$name"
done

# A one-line ClamAV database written now (the hash of a harmless sample), as the demo does.
printf 'kelvane bench signature sample' >"$root/db/sample"
echo "$(md5sum <"$root/db/sample" | cut -d' ' -f1):$(stat -c %s "$root/db/sample"):Kelvane.Bench.Sample" \
  >"$root/db/bench.hdb"

export KELVANE_DRIVES="C=$c"
export KELVANE_CLAMAV_DB="$root/db/bench.hdb"
export KELVANE_TOOL_TIMEOUT=600
export TMPDIR="$root/tmp"  # the stand-ins' staging on the tree's file system, as on a board
unset KELVANE_COM1 KELVANE_COM2 KELVANE_COM3 KELVANE_COM4 KELVANE_SCREEN_LOG KELVANE_CLAMD_SOCKET

# Clean ZIPs of random (incompressible) files: 1 MB in 4 files, 20 MB in 20.
make_zip() {  # NAME FILES BYTES_EACH
  rm -rf "$root/src/$1" && mkdir -p "$root/src/$1"
  for i in $(seq 1 "$2"); do head -c "$3" /dev/urandom >"$root/src/$1/PART$i.BIN"; done
  (cd "$root/src/$1" && zip -q -j "$c/UP/$1.ZIP" PART*.BIN)
}
make_zip ONE_MB 4 262144
make_zip TWENTY 20 1048576

# ZIPs nested 1, 5 and 20 levels deep, one small file at the bottom.
mkdir -p "$root/src/nest"
head -c 65536 /dev/urandom >"$root/src/nest/L0.BIN"
inner=L0.BIN
for level in $(seq 1 20); do
  (cd "$root/src/nest" && zip -q -j "L$level.ZIP" "$inner")
  inner="L$level.ZIP"
done
for level in 1 5 20; do cp "$root/src/nest/L$level.ZIP" "$c/UP/NEST$level.ZIP"; done

# The shell's side: the calls the scanner makes, in its order, and nothing else.
write_calls() {  # SCRIPT PROGRAM_DIR UPLOAD TARGET
  cat >"$1" <<EOF
#!/bin/sh
"$2/PKUNZIP.EXE" -t 'C:\\UP\\$3' || exit 1
"$2/PKUNZIP.EXE" -O 'C:\\UP\\$3' '$4' || exit 1
exec "$2/SCAN.EXE" /a /Nomem /Nopause '$4'
EOF
}
write_calls "$root/standins_1mb.sh" "$c/DOSBIN" ONE_MB.ZIP 'C:\WORK'
write_calls "$root/standins_20mb.sh" "$c/DOSBIN" TWENTY.ZIP 'C:\WORK'
write_calls "$root/noop.sh" "$c/NOOP" ONE_MB.ZIP 'C:\UP\$VSCAN$'
write_bare() {  # SCRIPT UPLOAD
  cat >"$1" <<EOF
#!/bin/sh
unzip -tq '$c/UP/$2' >/dev/null || exit 1
unzip -o -j -qq '$c/UP/$2' -d '$root/bare' || exit 1
exec clamscan -r --infected --database='$KELVANE_CLAMAV_DB' -- '$root/bare'
EOF
}
write_bare "$root/bare_1mb.sh" ONE_MB.ZIP
write_bare "$root/bare_20mb.sh" TWENTY.ZIP
fresh_targets="rm -rf '$c/WORK' '$root/bare' && mkdir '$c/WORK' '$root/bare'"

timed() { "$build/bench/bench_time_runs" "$reps" "$@"; }
# The scanner ends every run with a 500 ms wait (it lets the caller's transmit ring empty); the
# lines against a shell also say what is left without it.
end_wait="--less-a=500"
scanner() {  # UPLOAD (the programs come from KELVANE_PATH)
  echo "$build/kelvn690" 0 0 1 'C:\UP\' "$1" DIR1
}
cd "$c/KELVANE"  # the scanner's directory, as PostUL.Bat leaves it

echo "== machine: $(nproc) CPUs, $(uname -sr); $reps repetitions per line (other builds may run)"
# Making and removing the work directory costs what the file system makes it cost: with online
# discard and no journal, every block freed waits for the disk. TMPDIR picks the tree's place.
echo "== tree in $root on: $(findmnt -no FSTYPE,OPTIONS -T "$root" 2>/dev/null | tail -n 1 || stat -f -c %T "$root")"
echo "== (a) kelvn690 with the stand-ins and ClamAV (CRC test, extraction, scan, nested scan)"
# shellcheck disable=SC2046
KELVANE_PATH='C:\DOSBIN' timed "$fresh_targets" "$end_wait" "kelvn690 1 MB ZIP" $(scanner ONE_MB.ZIP) \
  ::: "shell, same stand-in calls" /bin/sh "$root/standins_1mb.sh"
# shellcheck disable=SC2046
KELVANE_PATH='C:\DOSBIN' timed "$fresh_targets" "$end_wait" "kelvn690 20 MB ZIP" $(scanner TWENTY.ZIP) \
  ::: "shell, same stand-in calls" /bin/sh "$root/standins_20mb.sh"
echo "== (a) the stand-ins against the bare Debian tools"
timed "$fresh_targets" "stand-ins 1 MB (shell)" /bin/sh "$root/standins_1mb.sh" \
  ::: "bare tools (shell)" /bin/sh "$root/bare_1mb.sh"
timed "$fresh_targets" "stand-ins 20 MB (shell)" /bin/sh "$root/standins_20mb.sh" \
  ::: "bare tools (shell)" /bin/sh "$root/bare_20mb.sh"
timed "" "PKUNZIP.EXE -t 1 MB" "$c/DOSBIN/PKUNZIP.EXE" -t 'C:\UP\ONE_MB.ZIP' \
  ::: "unzip -tq" unzip -tq "$c/UP/ONE_MB.ZIP"
timed "$fresh_targets" "PKUNZIP.EXE -O 1 MB" "$c/DOSBIN/PKUNZIP.EXE" -O 'C:\UP\ONE_MB.ZIP' 'C:\WORK' \
  ::: "unzip -o -j -qq" unzip -o -j -qq "$c/UP/ONE_MB.ZIP" -d "$root/bare"
# Both scan the same unpacked files.
rm -rf "$c/SCANDIR" && mkdir "$c/SCANDIR" && unzip -o -j -qq "$c/UP/ONE_MB.ZIP" -d "$c/SCANDIR"
timed "" "SCAN.EXE 1 MB" "$c/DOSBIN/SCAN.EXE" /a /Nomem /Nopause 'C:\SCANDIR' \
  ::: "clamscan" clamscan -r --infected "--database=$KELVANE_CLAMAV_DB" -- "$c/SCANDIR"

echo "== (b) kelvn690 with no-op programs under the DOS names"
# shellcheck disable=SC2046
KELVANE_PATH='C:\NOOP' timed "" "$end_wait" "kelvn690 no-op programs" $(scanner ONE_MB.ZIP) \
  ::: "shell starting the same" /bin/sh "$root/noop.sh"

echo "== (c) growth: nesting levels (kelvn690 with the stand-ins; ratio against one level)"
for level in 1 5 20; do
  # shellcheck disable=SC2046
  KELVANE_PATH='C:\DOSBIN' timed "" --less=500 "kelvn690 nested $level" $(scanner "NEST$level.ZIP") \
    ::: "kelvn690 nested 1 (base)" $(scanner NEST1.ZIP)
done
echo "== (c) growth: TAG DIR file (ReadDirEntry and UpdateDirEntry, the upload's record last)"
"$build/bench/bench_dir_listing_bench"
echo "== (c) growth: RemoveWorkDir on work directories in upper, lower and mixed case"
"$build/bench/bench_remove_work_dir_bench" 10000
