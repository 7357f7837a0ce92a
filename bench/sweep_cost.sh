#!/usr/bin/env bash
# What a sweep costs: `kelvn690 --rescan` over a file area made here (ZIP, ARJ and LZH archives
# made with Debian's zip, arj and lha, some holding another archive, plain text, data and
# GIF-like files, a few infected by a signature written now) against `clamdscan --multiscan
# --fdpass` over the same files with the same resident clamd, in one run; what one file costs
# SCAN.EXE and the bare clamdscan, a call per file with as many at once as there are CPUs; then
# the sweep's peak memory (the parent and its largest worker) as the area grows. It prints
# figures and never fails because of one.
#
# usage: bench/sweep_cost.sh     (FILES=N the area of the comparison, default 10000;
#                                 SIZES="1000 3000 10000" the areas whose memory is measured;
#                                 JOBS=N the sweep's workers and the clamd threads, default
#                                 the CPUs; BUILD_DIR the build directory, default build;
#                                 TMPDIR where the trees go, default /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
src="$PWD"
files="${FILES:-10000}"
sizes="${SIZES:-1000 3000 10000}"
jobs="${JOBS:-$(nproc)}"
build="${BUILD_DIR:-build}"
case "$build" in /*) ;; *) build="$src/$build" ;; esac

cmake -S . -B "$build" -DKELVANE_TESTS=ON -DKELVANE_BENCH=ON >/dev/null
cmake --build "$build" -j8 --target kelvn690 kelvane-mkdemo kelvane_dosbin \
  bench_sweep_dir_file >/dev/null

root="$(mktemp -d "${TMPDIR:-/tmp}/kelvane-sweep-cost-XXXXXX")"
clamd_pid=""
stop_clamd() {
  if [ -n "$clamd_pid" ]; then
    kill "$clamd_pid" 2>/dev/null || true
    wait "$clamd_pid" 2>/dev/null || true
    clamd_pid=""
  fi
}
trap 'stop_clamd; rm -rf "$root"' EXIT
mkdir -p "$root/db" "$root/tmp" "$root/pristine" "$root/make"

# The database, written now: the hash of a harmless sample (the area's "virus") and that of the
# EICAR test file, which the daemon must detect to pass SCAN.EXE's first probe.
sample='kelvane sweep signature sample'
printf '%s' "$sample" >"$root/db/sample"
echo "$(md5sum <"$root/db/sample" | cut -d' ' -f1):${#sample}:Kelvane.Bench.Sample" \
  >"$root/db/bench.hdb"
echo "44d88612fea8a8f36de82e1278abb02f:68:Kelvane.Bench.EICAR" >>"$root/db/bench.hdb"

# The area. Every file has contents of its own (random bytes, or their base64 text, which
# packs), so that no scan of one file is answered from the daemon's cache of another. By the
# number N of the file: of every 20, 6 ZIPs, 3 ARJs, 2 LZHs, 2 ZIPs holding an ARJ, an LZH or a
# ZIP beside a text, 2 texts, 2 GIF-like files, 3 data files; the 500th and 900th of every
# 1,000 carry the sample (in a ZIP, and as a file of its own). Members are 1 to 64 KiB.
cat >"$root/make/one.sh" <<'EOF'
#!/usr/bin/env bash
# make/one.sh AREA SCRATCH SAMPLE N...: makes files N... of the area.
set -euo pipefail
area="$1" scratch="$2" sample="$3"
shift 3
member() {  # PATH: 1 to 64 KiB, binary or text
  local size=$((1024 + RANDOM * 2))
  if ((RANDOM % 2)); then
    head -c "$size" /dev/urandom >"$1"
  else
    head -c "$((size * 3 / 4))" /dev/urandom | base64 >"$1"
  fi
}
members() {  # DIR: 1 to 4 members
  local count=$((1 + RANDOM % 4)) i
  for ((i = 1; i <= count; i++)); do member "$1/PART$i.$(((RANDOM % 2)) && echo TXT || echo BIN)"; done
}
pack() {  # KIND ARCHIVE DIR (every file of DIR)
  case "$1" in
    ZIP) (cd "$3" && zip -q -j "$2" ./*) ;;
    ARJ) (cd "$3" && arj a -y -e "$2" ./* >/dev/null) ;;
    LZH) (cd "$3" && lha a "$2" ./* >/dev/null) ;;
  esac
}
for n in "$@"; do
  RANDOM=$n
  name=$(printf 'F%07d' "$n")
  work="$scratch/$n"
  rm -rf "$work" && mkdir -p "$work/m"
  if ((n % 1000 == 900)); then
    printf '%s' "$sample" >"$area/$name.TXT"
    rm -rf "$work"
    continue
  fi
  kind=$((n % 20))
  if ((kind < 6)); then
    members "$work/m"
    ((n % 1000 == 500)) && printf '%s' "$sample" >"$work/m/READ.ME"
    pack ZIP "$work/$name.ZIP" "$work/m"
    mv "$work/$name.ZIP" "$area/"
  elif ((kind < 9)); then
    members "$work/m"
    pack ARJ "$work/$name.ARJ" "$work/m"
    mv "$work/$name.ARJ" "$area/"
  elif ((kind < 11)); then
    members "$work/m"
    pack LZH "$work/$name.LZH" "$work/m"
    mv "$work/$name.LZH" "$area/"
  elif ((kind < 13)); then
    inner_kinds=(ARJ LZH ZIP)
    inner=${inner_kinds[$((n % 3))]}
    mkdir "$work/inner"
    members "$work/inner"
    pack "$inner" "$work/m/INNER.$inner" "$work/inner"
    member "$work/m/FILE_ID.DIZ"
    pack ZIP "$work/$name.ZIP" "$work/m"
    mv "$work/$name.ZIP" "$area/"
  elif ((kind < 15)); then
    member "$work/text" && head -c 40000 "$work/text" | base64 >"$area/$name.TXT"
  elif ((kind < 17)); then
    # A GIF header and logical screen, then bytes of no meaning.
    { printf 'GIF89a\x40\x01\xc8\x00\xf7\x00\x00' && head -c "$((2048 + RANDOM))" /dev/urandom; } \
      >"$area/$name.GIF"
  else
    member "$area/$name.DAT"
  fi
  rm -rf "$work"
done
EOF
largest="$files"
for size in $sizes; do ((size > largest)) && largest="$size"; done
made_start=$(date +%s.%N)
seq 1 "$largest" | xargs -P "$jobs" -n 40 bash "$root/make/one.sh" "$root/pristine" \
  "$root/make" "$sample"
made_end=$(date +%s.%N)
find "$root/pristine" -maxdepth 1 -type f -name 'F*' -printf '%f\n' | sort >"$root/names"
echo "== machine: $(nproc) CPUs, $(uname -sr), $(clamd --version);" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== trees in $root on: $(findmnt -no FSTYPE,OPTIONS -T "$root" 2>/dev/null | tail -n 1 || true)"
echo "== area of $largest files made in $(awk "BEGIN{printf \"%.1f\", $made_end - $made_start}") s:" \
  "$(du -sm "$root/pristine" | cut -f1) MB;" \
  "$(find "$root/pristine" -name '*.ZIP' | wc -l) ZIP ($((largest / 20 * 2)) holding an archive)," \
  "$(find "$root/pristine" -name '*.ARJ' | wc -l) ARJ, $(find "$root/pristine" -name '*.LZH' | wc -l) LZH," \
  "$(find "$root/pristine" \( -name '*.TXT' -o -name '*.DAT' -o -name '*.GIF' \) | wc -l) plain," \
  "$(((largest + 500) / 1000 + (largest + 100) / 1000)) of them carrying the sample"

# One clamd for every line, with the clamd.conf lines of tools/README.md, as many threads as
# the sweep has workers. It is started afresh before each side, so that neither finds the
# other's files in the daemon's cache of clean files.
cat >"$root/clamd.conf" <<EOF
LocalSocket $root/clamd.sock
DatabaseDirectory $root/db
TemporaryDirectory $root/tmp
Foreground yes
MaxThreads $jobs
MaxQueue $((jobs * 4 > 100 ? jobs * 4 : 100))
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
start_clamd() {
  stop_clamd
  clamd -c "$root/clamd.conf" >"$root/clamd.log" 2>&1 &
  clamd_pid=$!
  for _ in $(seq 1 600); do
    clamdscan "--config-file=$root/clamdscan.conf" --ping 1 >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "clamd did not start:" && cat "$root/clamd.log" && exit 1
}

# A board of its own for each run: the demo tree, the stand-ins in C:\DOSBIN, the first COUNT
# files of the area in C:\FILES with their DIR file C:\FILES\DIR1.
make_board() {  # DIR COUNT
  local c="$1/c"
  mkdir -p "$1/tmp"
  "$build/kelvane-mkdemo" "$c" >/dev/null
  mkdir -p "$c/DOSBIN" "$c/FILES"
  cp "$build"/dosbin/* "$c/DOSBIN/"
  head -n "$2" "$root/names" | sed "s|^|$root/pristine/|" | xargs -d '\n' cp -t "$c/FILES/"
  "$build/bench/bench_sweep_dir_file" "$c/FILES" DIR1 >/dev/null
}

seconds() { awk "BEGIN{printf \"%.2f\", ($2 - $1)}"; }
per_second() { awk "BEGIN{printf \"%.1f\", $1 / ($3 - $2)}"; }

export KELVANE_TOOL_TIMEOUT=600
unset KELVANE_COM1 KELVANE_COM2 KELVANE_COM3 KELVANE_COM4 KELVANE_SCREEN_LOG KELVANE_CLAMAV_DB \
  KELVANE_TOOL_REPORT

# (a) clamdscan: the daemon scans each file (and, itself, what each archive holds), the files
# spread over its threads.
make_board "$root/multiscan" "$files"
area="$root/multiscan/c/FILES"
start_clamd
t0=$(date +%s.%N)
status=0
clamdscan "--config-file=$root/clamdscan.conf" --multiscan --fdpass --infected --no-summary \
  "$area" >"$root/multiscan.out" 2>&1 || status=$?
t1=$(date +%s.%N)
multiscan_s=$(seconds "$t0" "$t1")
multiscan_rate=$(per_second "$files" "$t0" "$t1")
echo "== (a) clamdscan --multiscan --fdpass over $files files: $multiscan_s s," \
  "$multiscan_rate files/s (exit $status, $(grep -c ' FOUND$' "$root/multiscan.out" || true) found)"

# (b) the sweep: for each file the kind by content, the CRC test and the extraction by the
# stand-ins, SCAN.EXE (its probes, then the file and what it holds), the nested archives the
# same way; a file found infected moved to VirusDir.
have_rescan=0
"$build/kelvn690" --help 2>&1 | grep -q -- '--rescan' && have_rescan=1

# Runs the sweep on board DIR and keeps, besides its output, the peak resident set of the
# parent and of every worker (processes kelvn690 started), read from /proc as it runs, and GNU
# time's figure, the largest of any single process of the run (stand-ins and ClamAV included).
sweep() {  # DIR COUNT
  local dir="$1" count="$2"
  (
    cd "$dir/c/KELVANE"
    export KELVANE_DRIVES="C=$dir/c" KELVANE_PATH='C:\DOSBIN' TMPDIR="$dir/tmp" \
      KELVANE_CLAMD_SOCKET="$root/clamd.sock" KELVANE_RESCAN_SETTLE=0
    exec /usr/bin/time -f %M -o "$dir/time_kb" "$build/kelvn690" --rescan --jobs "$jobs" \
      'C:\FILES\' DIR1 >"$dir/sweep.out" 2>&1
  ) &
  local runner=$! parent="" parent_kb=0 worker_kb=0 workers=0 pid key value
  local -A seen=()
  local t0 t1
  t0=$(date +%s.%N)
  while kill -0 "$runner" 2>/dev/null; do
    [ -n "$parent" ] || parent=$(pgrep -P "$runner" -x kelvn690 | head -n 1 || true)
    if [ -n "$parent" ]; then
      for pid in "$parent" $(pgrep -P "$parent" -x kelvn690 || true); do
        [ -n "${seen[$pid]:-}" ] || { seen[$pid]=1; [ "$pid" = "$parent" ] || workers=$((workers + 1)); }
        while read -r key value _; do
          [ "$key" = "VmHWM:" ] || continue
          if [ "$pid" = "$parent" ]; then
            ((value > parent_kb)) && parent_kb=$value
          else
            ((value > worker_kb)) && worker_kb=$value
          fi
        done 2>/dev/null <"/proc/$pid/status" || true
      done
    fi
    sleep 0.1
  done
  local status=0
  wait "$runner" || status=$?
  t1=$(date +%s.%N)
  echo "$status $(seconds "$t0" "$t1") $(per_second "$count" "$t0" "$t1") $parent_kb $worker_kb" \
    "$workers $(tail -n 1 "$dir/time_kb" 2>/dev/null || echo '?')" >"$dir/figures"
}

if ((have_rescan)); then
  make_board "$root/sweep" "$files"
  start_clamd
  sweep "$root/sweep" "$files"
  read -r status sweep_s sweep_rate parent_kb worker_kb workers tree_kb <"$root/sweep/figures"
  echo "== (b) kelvn690 --rescan --jobs $jobs over $files files: $sweep_s s, $sweep_rate files/s" \
    "(exit $status)"
  echo "== ratio of throughputs, sweep / clamdscan: $(awk "BEGIN{printf \"%.2f\", $sweep_rate / $multiscan_rate}")" \
    "(goal: at least 0.8)"
  echo "   clamdscan: the daemon's scan of each file, ClamAV unpacking the archives itself;" \
    "the sweep: for each file the kind by content, the CRC test and the extraction by the" \
    "stand-ins, SCAN.EXE (the daemon's three probes, the file and what it holds), the same for" \
    "each archive found inside, the move of what is not clean, a line of its state file"
  echo "== the sweep's report:"
  # The report, its lines for the moved files cut to the first three.
  awk '/^ *virus: |^ *damaged: |^ *not verified: C:/ { if (++moves > 3) next } { print "   " $0 }' \
    "$root/sweep/sweep.out"
  echo "   files of the area now outside it (the moved files and their side files), by directory:"
  moved=$(find "$root/sweep/c" -path "$root/sweep/c/FILES" -prune -o -type f -name 'F*' \
    -printf '%h\n' | sed "s|^$root/sweep/c|C:|" | sort | uniq -c)
  echo "${moved:-none}" | sed 's/^/   /'
else
  echo "== (b) kelvn690 has no --rescan yet: the sweep's lines are left out"
fi

# (c) What one file costs the scan with the daemon, a call per file, $jobs at once, on the
# first 2,000 files: the bare clamdscan --fdpass, the same with the three probes in a call of
# their own before it, and in the same call (what SCAN.EXE sends one daemon), and SCAN.EXE
# itself.
calls=$((files < 2000 ? files : 2000))
board="$root/multiscan"
mkdir -p "$root/probes"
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
clamdscan --config-file=$root/clamdscan.conf --no-summary --fdpass -- '$root/probes/canary.com' \
  '$root/probes/deep.gz' '$root/probes/locked.zip' >/dev/null
[ \$? -eq 1 ] || exit 1
exec clamdscan --config-file=$root/clamdscan.conf --no-summary --fdpass -- "\$1" >/dev/null
EOF
head -n "$calls" "$root/names" >"$root/call_names"
per_call() {  # LABEL PREFIX NAMES COMMAND... (each name, after PREFIX, added)
  local label="$1" prefix="$2" names="$3" count t0 t1
  shift 3
  count=$(wc -l <"$names")
  t0=$(date +%s.%N)
  while IFS= read -r name; do printf '%s%s\n' "$prefix" "$name"; done <"$names" |
    xargs -d '\n' -P "$jobs" -n 1 "$@" >/dev/null 2>&1 || true
  t1=$(date +%s.%N)
  printf '   %-44s %7s s %8s files/s\n' "$label" "$(seconds "$t0" "$t1")" \
    "$(per_second "$count" "$t0" "$t1")"
}
echo "== (c) a call per file, $jobs at once, over $calls files (the daemon started afresh for each)"
start_clamd
per_call "clamdscan --fdpass" "$board/c/FILES/" "$root/call_names" \
  clamdscan "--config-file=$root/clamdscan.conf" --no-summary --fdpass
start_clamd
per_call "shell: clamdscan the 3 probes, then the file" "$board/c/FILES/" "$root/call_names" \
  sh "$root/probes_then_scan.sh"
cat >"$root/probes_with_scan.sh" <<EOF
#!/bin/sh
clamdscan --config-file=$root/clamdscan.conf --no-summary --fdpass -- '$root/probes/canary.com' \
  '$root/probes/deep.gz' '$root/probes/locked.zip' "\$1" >/dev/null
[ \$? -eq 1 ]
EOF
start_clamd
per_call "shell: one clamdscan, the 3 probes and the file" "$board/c/FILES/" "$root/call_names" \
  sh "$root/probes_with_scan.sh"
export KELVANE_CLAMD_SOCKET="$root/clamd.sock" KELVANE_DRIVES="C=$board/c" TMPDIR="$board/tmp"
start_clamd
per_call "SCAN.EXE (the probes and the file, one call)" 'C:\FILES\' "$root/call_names" \
  "$board/c/DOSBIN/SCAN.EXE" /a /Nomem /Nopause
grep '\.ZIP$' "$root/call_names" >"$root/zip_names" || true
echo "== (c) the CRC test of the $(wc -l <"$root/zip_names") ZIPs among them, $jobs at once"
per_call "unzip -tq" "$board/c/FILES/" "$root/zip_names" unzip -tq
per_call "PKUNZIP.EXE -t" 'C:\FILES\' "$root/zip_names" "$board/c/DOSBIN/PKUNZIP.EXE" -t
unset KELVANE_CLAMD_SOCKET KELVANE_DRIVES

# (d) The sweep's memory as the area grows.
if ((have_rescan)); then
  echo "== (d) the sweep's peak resident memory (KiB) by the area's size"
  printf '   %7s %9s %10s %14s %9s %9s\n' files seconds files/s "parent" "worker" "any one"
  for size in $sizes; do
    if [ "$size" = "$files" ]; then
      figures="$root/sweep/figures"
    else
      make_board "$root/size$size" "$size"
      start_clamd
      sweep "$root/size$size" "$size"
      figures="$root/size$size/figures"
    fi
    read -r status s rate parent_kb worker_kb workers tree_kb <"$figures"
    printf '   %7s %9s %10s %14s %9s %9s   (%s workers seen, exit %s)\n' "$size" "$s" "$rate" \
      "$parent_kb" "$worker_kb" "$tree_kb" "$workers" "$status"
  done
fi
echo "== load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
