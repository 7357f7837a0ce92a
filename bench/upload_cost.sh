#!/usr/bin/env bash
# What one upload costs: the scanner against a shell making the same program calls, the
# stand-ins against the bare Debian tools they run, and how the cost grows with DIR files,
# work directories and nesting. Every line is timed in one run, several repetitions each, the
# two sides in turns; each line gives min and median and the ratio of the medians. Then (d) what
# the checks of a scan that sees everything add to a clean upload: the upload scanned beside its
# work directory, clamscan's alerts and limits, a resident clamd's probes; and, when BEFORE names
# a commit, the whole run against the same run built from that commit.
#
# usage: bench/upload_cost.sh            (REPS=N sets the repetitions, default 10;
#                                          BUILD_DIR the build directory, default build;
#                                          TMPDIR where the demo tree goes, default /tmp;
#                                          BEFORE=COMMIT also builds that commit's kelvn690 and
#                                          stand-ins in the temporary directory: a few minutes)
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
clamd_pid=""
stop_clamd() {
  if [ -n "$clamd_pid" ]; then
    kill "$clamd_pid" 2>/dev/null || true
    wait "$clamd_pid" 2>/dev/null || true
    clamd_pid=""
  fi
}
trap 'stop_clamd; rm -rf "$root"' EXIT
c="$root/c"
"$build/kelvane-mkdemo" "$c" >/dev/null
: >"$c/BBS/GFILES/TRASHCAN.FIL"
mkdir -p "$c/DOSBIN" "$c/NOOP" "$root/tmp" "$root/src" "$root/db"
cp "$build"/dosbin/* "$c/DOSBIN/"
# No-op programs under the DOS names: what is left is the scanner's own cost and the starts.
for name in PKUNZIP.EXE PKZIP.EXE LHA.EXE PKXARC.COM PAK.EXE ZOO.EXE ARJ.EXE SCAN.EXE; do
  cp /bin/true "$c/NOOP/$name"
done

# The scanner and the stand-ins as they were at BEFORE, built from that commit's files (git
# archive, so the repository's worktrees stay as they are), its stand-ins under C:\DOSOLD.
if [ -n "${BEFORE:-}" ]; then
  before_label="$(git -C "$src" rev-parse --short "$BEFORE")"
  mkdir -p "$root/before-src" "$c/DOSOLD"
  git -C "$src" archive "$before_label" | tar -x -C "$root/before-src"
  cmake -S "$root/before-src" -B "$root/before-build" >/dev/null
  cmake --build "$root/before-build" -j"${JOBS:-8}" --target kelvn690 kelvane_dosbin >/dev/null
  cp "$root/before-build"/dosbin/* "$c/DOSOLD/"
fi

# A ClamAV database written now: the hash of a harmless sample, as the demo does, and that of
# the EICAR test file, which a daemon must detect to pass SCAN.EXE's first probe.
printf 'kelvane bench signature sample' >"$root/db/sample"
echo "$(md5sum <"$root/db/sample" | cut -d' ' -f1):$(stat -c %s "$root/db/sample"):Kelvane.Bench.Sample" \
  >"$root/db/bench.hdb"
echo "44d88612fea8a8f36de82e1278abb02f:68:Kelvane.Bench.EICAR" >>"$root/db/bench.hdb"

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

# ZIPs nested 1, 5 and 16 levels deep, one small file at the bottom. 16 is the deepest that can
# still be verified: ClamAV, which sees the upload as uploaded, stops at 17 levels, and a deeper
# upload is held as unverified (moved out of C:\UP, so that every later run would find nothing).
mkdir -p "$root/src/nest"
head -c 65536 /dev/urandom >"$root/src/nest/L0.BIN"
inner=L0.BIN
for level in $(seq 1 16); do
  (cd "$root/src/nest" && zip -q -j "L$level.ZIP" "$inner")
  inner="L$level.ZIP"
done
for level in 1 5 16; do cp "$root/src/nest/L$level.ZIP" "$c/UP/NEST$level.ZIP"; done

# The shell's side: the calls the scanner makes, in its order, and nothing else (SCAN.EXE is
# given the upload as uploaded and the directory it was unpacked to).
write_calls() {  # SCRIPT PROGRAM_DIR UPLOAD TARGET
  cat >"$1" <<EOF
#!/bin/sh
"$2/PKUNZIP.EXE" -t 'C:\\UP\\$3' || exit 1
"$2/PKUNZIP.EXE" -O 'C:\\UP\\$3' '$4' || exit 1
exec "$2/SCAN.EXE" /a /Nomem /Nopause 'C:\\UP\\$3' '$4'
EOF
}
write_calls "$root/standins_1mb.sh" "$c/DOSBIN" ONE_MB.ZIP 'C:\WORK'
write_calls "$root/standins_20mb.sh" "$c/DOSBIN" TWENTY.ZIP 'C:\WORK'
write_calls "$root/noop.sh" "$c/NOOP" ONE_MB.ZIP 'C:\UP\$VSCAN$'
# What SCAN.EXE passes clamscan besides the paths (tools/README.md): the bare side does the same.
clamscan_checks=(--alert-encrypted=yes --alert-exceeds-max=yes --alert-partition-intersection=yes
  --max-filesize=1024M --max-scansize=1024M --max-files=50000 --max-recursion=17
  --max-scantime=300000)
write_bare() {  # SCRIPT UPLOAD
  cat >"$1" <<EOF
#!/bin/sh
unzip -tq '$c/UP/$2' >/dev/null || exit 1
unzip -o -j -qq '$c/UP/$2' -d '$root/bare' || exit 1
exec clamscan -r --infected ${clamscan_checks[*]} --database='$KELVANE_CLAMAV_DB' -- '$c/UP/$2' '$root/bare'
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

# Other work on the machine moves every figure; the load averages before and after say how much.
echo "== machine: $(nproc) CPUs, $(uname -sr); $reps repetitions per line (other builds may run);" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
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
# Both scan the upload and the same unpacked files, with the same alerts and limits.
rm -rf "$c/SCANDIR" && mkdir "$c/SCANDIR" && unzip -o -j -qq "$c/UP/ONE_MB.ZIP" -d "$c/SCANDIR"
scan_both=('C:\UP\ONE_MB.ZIP' 'C:\SCANDIR')
bare_both=("$c/UP/ONE_MB.ZIP" "$c/SCANDIR")
clamscan=(clamscan -r --infected "--database=$KELVANE_CLAMAV_DB")
timed "" "SCAN.EXE 1 MB" "$c/DOSBIN/SCAN.EXE" /a /Nomem /Nopause "${scan_both[@]}" \
  ::: "clamscan" "${clamscan[@]}" "${clamscan_checks[@]}" -- "${bare_both[@]}"

echo "== (b) kelvn690 with no-op programs under the DOS names"
# shellcheck disable=SC2046
KELVANE_PATH='C:\NOOP' timed "" "$end_wait" "kelvn690 no-op programs" $(scanner ONE_MB.ZIP) \
  ::: "shell starting the same" /bin/sh "$root/noop.sh"

echo "== (c) growth: nesting levels (kelvn690 with the stand-ins; ratio against one level)"
for level in 1 5 16; do
  # shellcheck disable=SC2046
  KELVANE_PATH='C:\DOSBIN' timed "" --less=500 "kelvn690 nested $level" $(scanner "NEST$level.ZIP") \
    ::: "kelvn690 nested 1 (base)" $(scanner NEST1.ZIP)
done
echo "== (c) growth: TAG DIR file (ReadDirEntry and UpdateDirEntry, the upload's record last)"
"$build/bench/bench_dir_listing_bench"
echo "== (c) growth: RemoveWorkDir on work directories in upper, lower and mixed case"
"$build/bench/bench_remove_work_dir_bench" 10000

echo "== (d) what the checks of today add to a clean 1 MB ZIP: clamscan"
# The added scan of the upload itself: SCAN.EXE as the scanner starts it now (the upload beside
# the files unpacked from it) against the work directory alone, as before.
timed "" "SCAN.EXE upload + work dir" "$c/DOSBIN/SCAN.EXE" /a /Nomem /Nopause "${scan_both[@]}" \
  ::: "SCAN.EXE work dir alone" "$c/DOSBIN/SCAN.EXE" /a /Nomem /Nopause 'C:\SCANDIR'
# The alerts and the raised limits: clamscan on the same paths with them and with its defaults.
timed "" "clamscan alerts and limits" "${clamscan[@]}" "${clamscan_checks[@]}" -- "${bare_both[@]}" \
  ::: "clamscan defaults" "${clamscan[@]}" -- "${bare_both[@]}"

echo "== (d) the same with a local clamd (started here; the clamd.conf lines of tools/README.md)"
cat >"$root/clamd.conf" <<EOF
LocalSocket $root/clamd.sock
DatabaseDirectory $root/db
TemporaryDirectory $root/tmp
Foreground yes
AlertEncrypted yes
AlertExceedsMax yes
AlertPartitionIntersection yes
MaxFileSize 1024M
MaxScanSize 1024M
MaxFiles 50000
MaxRecursion 17
MaxScanTime 300000
HeuristicScanPrecedence no
EOF
echo "LocalSocket $root/clamd.sock" >"$root/clamdscan.conf"
clamd -c "$root/clamd.conf" >/dev/null 2>&1 &
clamd_pid=$!
clamdscan=(clamdscan "--config-file=$root/clamdscan.conf" --no-summary --fdpass)
for _ in $(seq 1 600); do
  clamdscan "--config-file=$root/clamdscan.conf" --ping 1 >/dev/null 2>&1 && break
  sleep 0.1
done
export KELVANE_CLAMD_SOCKET="$root/clamd.sock"

# Files like the three probes SCAN.EXE sends the daemon before each scan, made here: the EICAR
# test file (put together from two halves, so that no file of ours holds it), EICAR under 20
# levels of gzip, EICAR in an encrypted ZIP. The shell sends them in one call, as SCAN.EXE does,
# then scans the paths.
mkdir "$root/probes"
# shellcheck disable=SC2016
printf '%s%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR' '-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' \
  >"$root/probes/canary.com"
cp "$root/probes/canary.com" "$root/probes/level0"
for level in $(seq 1 20); do
  gzip -c -n "$root/probes/level$((level - 1))" >"$root/probes/level$level"
done
mv "$root/probes/level20" "$root/probes/deep.gz" && rm -f "$root/probes"/level*
(cd "$root/probes" && zip -q -P bench locked.zip canary.com)
cat >"$root/probes_then_scan.sh" <<EOF
#!/bin/sh
# Every probe comes back found: status 1.
${clamdscan[*]} -- '$root/probes/canary.com' '$root/probes/deep.gz' '$root/probes/locked.zip'
[ \$? -eq 1 ] || exit 1
exec ${clamdscan[*]} -- '$c/UP/ONE_MB.ZIP' '$c/SCANDIR'
EOF
write_probe_call() {  # SCRIPT PROBE...
  local script="$1"
  shift
  printf '#!/bin/sh\n%s --' "${clamdscan[*]}" >"$script"
  printf " '$root/probes/%s'" "$@" >>"$script"
  printf '\n[ $? -eq 1 ]\n' >>"$script"
}
write_probe_call "$root/three_probes.sh" canary.com deep.gz locked.zip
write_probe_call "$root/eicar_probe.sh" canary.com

timed "" "SCAN.EXE clamd upload + work dir" "$c/DOSBIN/SCAN.EXE" /a /Nomem /Nopause \
  "${scan_both[@]}" ::: "SCAN.EXE clamd, work dir" "$c/DOSBIN/SCAN.EXE" /a /Nomem /Nopause \
  'C:\SCANDIR'
# The probes' cost: SCAN.EXE (probes, then the scan) against one bare clamdscan of the same paths;
# then the same two clamdscan calls from a shell, which leaves out what the stand-in adds.
timed "" "SCAN.EXE clamd, probes + scan" "$c/DOSBIN/SCAN.EXE" /a /Nomem /Nopause "${scan_both[@]}" \
  ::: "bare clamdscan, same paths" "${clamdscan[@]}" -- "${bare_both[@]}"
timed "" "shell: clamdscan probes + scan" /bin/sh "$root/probes_then_scan.sh" \
  ::: "bare clamdscan, same paths" "${clamdscan[@]}" -- "${bare_both[@]}"
# The probes alone: the three of today against the EICAR probe alone, the only one before.
timed "" "shell: clamdscan the three probes" /bin/sh "$root/three_probes.sh" \
  ::: "shell: the EICAR probe alone" /bin/sh "$root/eicar_probe.sh"
# The whole run with the daemon (line (a) has it with clamscan).
# shellcheck disable=SC2046
KELVANE_PATH='C:\DOSBIN' timed "$fresh_targets" "$end_wait" "kelvn690 1 MB ZIP, clamd" \
  $(scanner ONE_MB.ZIP) ::: "shell, same stand-in calls" /bin/sh "$root/standins_1mb.sh"

if [ -n "${BEFORE:-}" ]; then
  echo "== (d) the whole run today against $before_label, each with its own stand-ins"
  # Both sides go through env, to give each its own programs' directory at the same cost.
  today=(env 'KELVANE_PATH=C:\DOSBIN' "$build/kelvn690" 0 0 1 'C:\UP\' ONE_MB.ZIP DIR1)
  old=(env 'KELVANE_PATH=C:\DOSOLD' "$root/before-build/kelvn690" 0 0 1 'C:\UP\' ONE_MB.ZIP DIR1)
  timed "" --less=500 "kelvn690 today, clamd" "${today[@]}" \
    ::: "kelvn690 $before_label, clamd" "${old[@]}"
  unset KELVANE_CLAMD_SOCKET
  timed "" --less=500 "kelvn690 today, clamscan" "${today[@]}" \
    ::: "kelvn690 $before_label, clamscan" "${old[@]}"
fi
echo "== load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
