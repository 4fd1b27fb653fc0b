#!/usr/bin/env bash
# Times wcxhost against tar, cat and cp on the same work and writes the table to
# docs/benchmarks.md. It measures and reports; nothing here fails on a slow result.
#
#   bench/run.sh            the full run (several alternating rounds), writes docs/benchmarks.md
#   bench/run.sh --quick    a smoke run (two short rounds), writes build/bench/benchmarks-quick.md
#   bench/run.sh --out F    write the table to F instead
#   bench/run.sh --bin DIR  time the wcxhost and plug-ins in DIR (another build, for before and after)
#   bench/run.sh --rounds N --runs N   fewer or more rounds and runs than the full run's
#
# Needs the `linux` preset built (Kavro, Pelmo, wcxhost), hyperfine and GNU time
# (scripts/install-deps.sh). The workloads are generated under build/bench on the ordinary
# disk, not tmpfs, so that durability flushes cost what they cost for a user.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/linux/bin
work=$root/build/bench
quick=0
out=""
want_rounds="" want_runs=""
while (($#)); do
  case $1 in
    --quick) quick=1 ;;
    --out) out=$(realpath -m -- "$2"); shift ;;
    --bin) bin=$(cd "$2" && pwd); shift ;;
    --rounds) want_rounds=$2; shift ;;
    --runs) want_runs=$2; shift ;;
    *) echo "usage: bench/run.sh [--quick] [--out FILE] [--bin DIR] [--rounds N] [--runs N]" >&2; exit 2 ;;
  esac
  shift
done
wcxhost=$bin/wcxhost
if ((quick)); then
  rounds=2 runs=2 warmup=0 batch_count=20
  out=${out:-$work/benchmarks-quick.md}
else
  rounds=5 runs=6 warmup=1 batch_count=1000
  out=${out:-$root/docs/benchmarks.md}
fi
rounds=${want_rounds:-$rounds}
runs=${want_runs:-$runs}

for tool in hyperfine /usr/bin/time python3 tar; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
for file in "$wcxhost" "$bin/Kavro.wcx" "$bin/Pelmo.wcx"; do
  [ -x "$file" ] || [ -f "$file" ] || {
    echo "bench: $file is missing; build it: cmake --preset linux && cmake --build --preset linux --target Kavro Pelmo wcxhost" >&2
    exit 1
  }
done
if [ "$(stat -f -c %T "$root/build")" = tmpfs ]; then
  echo "bench: build/ is on tmpfs; the timings would leave out the disk" >&2
fi

# Debian's scl2trd, where the machine's package sources have it, is the yardstick of the
# conversion (run as a program only); without it the yardstick is a copy of the source's bytes
# into the target, the least any conversion must write.
if ! command -v scl2trd >/dev/null && apt-cache show scl2trd >/dev/null 2>&1; then
  apt-get install -y scl2trd >/dev/null 2>&1 || echo "bench: apt-get install scl2trd failed" >&2
fi
if command -v scl2trd >/dev/null; then
  convert_yard="scl2trd conv.scl" convert_yard_out=conv.TRD convert_yard_name=scl2trd
else
  convert_yard="cp conv.scl yard.trd" convert_yard_out=yard.trd
  convert_yard_name="cp (scl2trd is not in this machine's package sources)"
fi

data=$work/data
results=$work/results
rm -rf "$data" "$results"
mkdir -p "$data" "$results"
cd "$data"

# --- workloads -----------------------------------------------------------------------------
echo "bench: generating the workloads in $data"
# 255 files of 255 sectors each: the largest SCL there can be.
mkdir src eq trd
for i in $(seq 0 254); do
  name=$(printf 'f%03d.C' "$i")
  head -c 65280 /dev/urandom > "src/$name"
  # The same bytes under one TR-DOS name, so every entry needs a duplicate counter.
  cp "src/$name" "eq/$(printf '%03d' "$i")!   same.C"
done
src_files=(src/f*.C)
# A full TRD: 128 files filling the 2544 free sectors (112 of 20 sectors, 16 of 19).
for i in $(seq 0 127); do
  size=5120
  ((i < 112)) || size=4864
  head -c "$size" /dev/urandom > "trd/$(printf 't%03d.C' "$i")"
done
trd_files=(trd/t*.C)

"$wcxhost" pack max.scl "${src_files[@]}" >/dev/null
(cd eq && "$wcxhost" pack ../equal.scl ./* >/dev/null)
"$wcxhost" pack full.trd "${trd_files[@]}" >/dev/null
# One file short of the maximal SCL, for adding its last file back.
"$wcxhost" pack max254.scl "${src_files[@]:0:254}" >/dev/null
tar -cf max.tar "${src_files[@]}"
tar -cf trd.tar "${trd_files[@]}"
head -c 100 /dev/urandom > tiny.C
"$wcxhost" pack tiny.scl tiny.C >/dev/null
# A 128-file SCL to convert, 255 small files, and a collection of small archives.
"$wcxhost" pack conv.scl "${trd_files[@]}" >/dev/null
mkdir small batch
for i in $(seq 0 254); do head -c 1024 /dev/urandom > "small/$(printf 's%03d.C' "$i")"; done
small_files=(small/s*.C)
"$wcxhost" pack game.scl "${trd_files[@]:0:8}" >/dev/null
for i in $(seq 1 "$batch_count"); do cp game.scl "batch/$(printf 'g%04d.scl' "$i")"; done
batch_files=(batch/g*.scl)
sync

check_size() {
  local actual
  actual=$(stat -c %s "$1")
  [ "$actual" = "$2" ] || { echo "bench: $1 has $actual bytes, expected $2" >&2; exit 1; }
}
check_size max.scl $((9 + 255 * 14 + 255 * 65280 + 4))
check_size full.trd 655360
[ "$("$wcxhost" list equal.scl | wc -l)" = 255 ] || { echo "bench: equal.scl does not list 255 files" >&2; exit 1; }
[ "$("$wcxhost" list full.trd | wc -l)" = 128 ] || { echo "bench: full.trd does not list 128 files" >&2; exit 1; }

# Each workload: id, title, our command, its preparation, the yardstick, its preparation.
# Commands are run without a shell (hyperfine -N) in $data; their output is discarded.
fresh_out='sh -c "rm -rf out && mkdir out"'
work_ids=() ; declare -A title ours ours_prep yard yard_prep
add_work() {
  work_ids+=("$1"); title[$1]=$2; ours[$1]=$3; ours_prep[$1]=$4; yard[$1]=$5; yard_prep[$1]=$6
}
shown() {  # the command as the table shows it: wcxhost without its path, file lists as globs
  local text=${1//$wcxhost/wcxhost}
  text=${text//${src_files[*]}/src/f*.C}
  text=${text//${small_files[*]}/small/s*.C}
  text=${text//${batch_files[*]}/batch/g*.scl}
  printf '%s' "${text//${trd_files[*]}/trd/t*.C}"
}
add_work scl-list "list the maximal SCL" \
  "$wcxhost list max.scl" true "tar -tf max.tar" true
add_work scl-list-equal "list an SCL of 255 files with equal names" \
  "$wcxhost list equal.scl" true "tar -tf max.tar" true
add_work scl-test "test the maximal SCL" \
  "$wcxhost test max.scl" true "cat max.scl" true
add_work scl-extract "extract all of the maximal SCL" \
  "$wcxhost extract -d out max.scl" "$fresh_out" "tar -xf max.tar -C out" "$fresh_out"
add_work scl-pack "pack 255 files of 65280 bytes into a new SCL" \
  "$wcxhost pack new.scl ${src_files[*]}" "rm -f new.scl" \
  "tar -cf new.tar ${src_files[*]}" "rm -f new.tar"
add_work scl-add "add one file to an SCL of 254 maximal files" \
  "$wcxhost pack add.scl src/f254.C" 'sh -c "cp max254.scl add.scl && sync add.scl"' \
  "cp max.scl copy.scl" "rm -f copy.scl"
add_work scl-delete "delete the first file from the maximal SCL" \
  "$wcxhost delete del.scl '000!   f000.C'" 'sh -c "cp max.scl del.scl && sync del.scl"' \
  "cp max.scl copy.scl" "rm -f copy.scl"
add_work trd-list "list a full TRD (128 files)" \
  "$wcxhost list full.trd" true "tar -tf trd.tar" true
add_work trd-extract "extract all of a full TRD" \
  "$wcxhost extract -d out full.trd" "$fresh_out" "tar -xf trd.tar -C out" "$fresh_out"
add_work trd-pack "pack 128 files into a new TRD" \
  "$wcxhost pack new.trd ${trd_files[*]}" "rm -f new.trd" \
  "tar -cf new.tar ${trd_files[*]}" "rm -f new.tar"
add_work trd-delete "delete the first file from a full TRD" \
  "$wcxhost delete del.trd '000!   t000.C'" 'sh -c "cp full.trd del.trd && sync del.trd"' \
  "cp full.trd copy.trd" "rm -f copy.trd"
# The same writes against yardsticks that flush their output as ours does: tar and cp leave
# their bytes in the page cache, a writer of ours reports success once they are on disk.
add_flushed() {  # the id of a work above, a title, the file that its yardstick writes
  add_work "$1-flushed" "$2" "${ours[$1]}" "${ours_prep[$1]}" "sh -c '${yard[$1]} && sync $3'" "${yard_prep[$1]}"
}
add_flushed scl-pack "pack into a new SCL, as above; the yardstick flushed too" new.tar
add_flushed scl-add "add one file, as above; the yardstick flushed too" copy.scl
add_flushed scl-delete "delete the first file, as above; the yardstick flushed too" copy.scl
add_flushed trd-pack "pack into a new TRD, as above; the yardstick flushed too" new.tar
add_flushed trd-delete "delete from a full TRD, as above; the yardstick flushed too" copy.trd

add_work convert "convert a 128-file SCL into a TRD" \
  "$wcxhost convert --force conv.scl conv.trd" true "$convert_yard" true
add_flushed convert "convert, as above; the yardstick flushed too" "$convert_yard_out"
# A build without the batch form converts them one process each.
batch_ours="$wcxhost convert --to trd --force ${batch_files[*]}"
"$wcxhost" --help | grep -q -- '--to trd' ||
  batch_ours="sh -c 'for f in batch/g*.scl; do $wcxhost convert --force \"\$f\" \"\${f%.scl}.trd\"; done'"
add_work convert-batch "convert $batch_count SCL archives of 8 files, each beside itself" \
  "$batch_ours" true \
  "sh -c 'for f in batch/g*.scl; do cp \"\$f\" \"\${f%.scl}.trd\" && sync \"\${f%.scl}.trd\"; done'" true
add_work scl-add-dd "add one file to an SCL of 254 maximal files" \
  "${ours[scl-add]}" "${ours_prep[scl-add]}" "dd if=max.scl of=copy.scl bs=1M conv=fsync status=none" "rm -f copy.scl"
add_work scl-delete-dd "delete the first file from the maximal SCL" \
  "${ours[scl-delete]}" "${ours_prep[scl-delete]}" "dd if=max.scl of=copy.scl bs=1M conv=fsync status=none" "rm -f copy.scl"
# The same, with dd writing over a copy that is there already: a writer of ours replaces an
# archive, and dropping the old archive's 16 MB (its pages and blocks) is part of its time; dd's
# rm in the preparation above leaves that out of its own.
add_work scl-add-dd-over "add one file, as above; dd writes over an existing copy" \
  "${ours[scl-add]}" "${ours_prep[scl-add]}" "dd if=max.scl of=copy.scl bs=1M conv=fsync status=none" \
  'sh -c "cp max.scl copy.scl && sync copy.scl"'
add_work scl-delete-dd-over "delete the first file, as above; dd writes over an existing copy" \
  "${ours[scl-delete]}" "${ours_prep[scl-delete]}" "dd if=max.scl of=copy.scl bs=1M conv=fsync status=none" \
  'sh -c "cp max.scl copy.scl && sync copy.scl"'
add_work small-pack "pack 255 files of 1 KB into a new SCL" \
  "$wcxhost pack small.scl ${small_files[*]}" "rm -f small.scl" \
  "sh -c 'tar -cf small.tar small/s*.C && sync small.tar'" "rm -f small.tar"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# --- timings: each pair in one hyperfine run, the order swapped every round ---------------
for ((round = 1; round <= rounds; round++)); do
  for id in "${work_ids[@]}"; do
    echo "bench: round $round/$rounds: ${title[$id]}"
    if ((round % 2)); then
      set -- -p "${ours_prep[$id]}" -n ours "${ours[$id]}" -p "${yard_prep[$id]}" -n yardstick "${yard[$id]}"
    else
      set -- -p "${yard_prep[$id]}" -n yardstick "${yard[$id]}" -p "${ours_prep[$id]}" -n ours "${ours[$id]}"
    fi
    work_runs=$runs
    [ "$id" != convert-batch ] || work_runs=$(( runs < 2 ? runs : 2 ))
    hyperfine -N --style basic --warmup "$warmup" --runs "$work_runs" \
      --export-json "$results/$id.$round.json" "$@" >> "$results/hyperfine.log" 2>&1 || {
      echo "bench: hyperfine failed on $id; see $results/hyperfine.log" >&2
      tail -20 "$results/hyperfine.log" >&2
      exit 1
    }
  done
done

load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# --- listing in-process, as a file manager calls the plug-in --------------------------------
c++ -O2 -std=c++20 -I"$root" -o "$work/list_inprocess" "$root/bench/list_inprocess.cpp" -ldl
"$work/list_inprocess" "$bin/Kavro.wcx" "$data/max.scl" $((quick ? 200 : 2000)) > "$results/inprocess"

# --- opening by content, as a file manager asks on Ctrl+PgDn ----------------------------------
c++ -O2 -std=c++20 -I"$root" -o "$work/content_inprocess" "$root/bench/content_inprocess.cpp" -ldl
{
  "$work/content_inprocess" "$bin/Kavro.wcx" "$data/max.scl" $((quick ? 200 : 2000))
  "$work/content_inprocess" "$bin/Pelmo.wcx" "$data/full.trd" $((quick ? 200 : 2000))
} | tr '\n' ' ' > "$results/by-content"

# --- peak memory (GNU time's maximum resident set size) ------------------------------------
peak_kb() {  # command words...; prints the peak RSS in KiB
  /usr/bin/time -v -o "$results/time.txt" "$@" >/dev/null 2>&1 || {
    echo "bench: $* failed" >&2; exit 1; }
  sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$results/time.txt"
}
: > "$results/memory.tsv"
printf 'floor\t%s\n' "$(peak_kb "$wcxhost" list tiny.scl)" >> "$results/memory.tsv"
for id in "${work_ids[@]}"; do
  sh -c "${ours_prep[$id]}"
  eval "words=(${ours[$id]})"
  printf '%s\t%s\n' "$id" "$(peak_kb "${words[@]}")" >> "$results/memory.tsv"
done

# --- what a TRD deletion writes ------------------------------------------------------------
# The plug-in may write through a shared mapping, which no write call shows; the kernel's
# I/O accounting does: a reaped child's counts are added to its parent's /proc/<pid>/io.
# write_bytes counts whole pages dirtied; the changed bytes show which of them matter.
cp full.trd del.trd && cp full.trd unit.probe && sync del.trd unit.probe
python3 - "$wcxhost" delete del.trd '000!   t000.C' > "$results/trd-delete-io" <<'PY2'
import os, subprocess, sys
def io():
    return {k: int(v) for k, v in (line.split(": ") for line in open("/proc/self/io"))}
# The page cache's unit of dirtying (a large folio may be 64 KiB or more): what one flushed
# byte at the start of an image copied the same way costs.
before = io()
descriptor = os.open("unit.probe", os.O_WRONLY)
os.pwrite(descriptor, b"\1", 0)
os.fsync(descriptor)
os.close(descriptor)
unit = io()["write_bytes"] - before["write_bytes"]
before = io()
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
after = io()
print(after["write_bytes"] - before["write_bytes"], after["wchar"] - before["wchar"], unit)
PY2
read -r trd_write_bytes trd_wchar trd_unit < "$results/trd-delete-io"
trd_changed=$( { cmp -l full.trd del.trd || true; } | awk 'NR == 1 { first = $1 } { last = $1; n++ } END { printf "%d %d %d", n, first - 1, last - 1 }')

# --- the report ----------------------------------------------------------------------------
for id in "${work_ids[@]}"; do
  printf '%s\t%s\t%s\t%s\n' "$id" "${title[$id]}" "$(shown "${ours[$id]}")" "$(shown "${yard[$id]}")"
done > "$results/works.tsv"
stat -c %s max.scl > "$results/scl-size"

BENCH_INPROCESS="$(cat "$results/inprocess")" BENCH_BY_CONTENT="$(cat "$results/by-content")" BENCH_BIN="$bin" BENCH_RESULTS=$results BENCH_OUT=$out BENCH_ROUNDS=$rounds BENCH_RUNS=$runs BENCH_QUICK=$quick \
BENCH_TRD_IO="$trd_write_bytes $trd_wchar $trd_unit $trd_changed" BENCH_LOAD="$load_before, after: $load_after" BENCH_FS="$(stat -f -c %T "$data")" python3 - <<'PY'
import json, os, statistics, subprocess, datetime, platform

results = os.environ["BENCH_RESULTS"]
rounds = int(os.environ["BENCH_ROUNDS"])
runs = int(os.environ["BENCH_RUNS"])

works = [line.rstrip("\n").split("\t") for line in open(f"{results}/works.tsv")]
memory = dict(line.split() for line in open(f"{results}/memory.tsv"))
floor_kb = int(memory["floor"])
scl_size = int(open(f"{results}/scl-size").read())

def medians(work_id):
    times = {"ours": [], "yardstick": []}
    for r in range(1, rounds + 1):
        for result in json.load(open(f"{results}/{work_id}.{r}.json"))["results"]:
            times[result["command"]].extend(result["times"])
    return {k: statistics.median(v) * 1000 for k, v in times.items()}

def mb(kb):
    return kb / 1024

cpu = "unknown"
for line in open("/proc/cpuinfo"):
    if line.startswith("model name"):
        cpu = line.split(":", 1)[1].strip()
        break
hyperfine = subprocess.run(["hyperfine", "--version"], capture_output=True, text=True).stdout.strip()

rows, ratio = [], {}
for work_id, title, ours, yard in works:
    m = medians(work_id)
    ratio[work_id] = m["ours"] / m["yardstick"]
    peak = int(memory[work_id])
    rows.append(f"| {title} | `{ours}` | {m['ours']:.1f} ms | `{yard}` | {m['yardstick']:.1f} ms "
                f"| {ratio[work_id]:.2f}× | {mb(peak):.1f} MB ({mb(peak - floor_kb):+.1f}) |")

scl_us, trd_us = os.environ["BENCH_BY_CONTENT"].split()
rows.append(f"| by content: one `CanYouHandleThisFileW` call, maximal SCL | `Kavro.wcx` | {scl_us} µs "
            f"| — | — | — | — |")
rows.append(f"| by content: one `CanYouHandleThisFileW` call, full TRD | `Pelmo.wcx` | {trd_us} µs "
            f"| — | — | — | — |")

def verdict(ok):
    return "met" if ok else "**missed**"

targets = []
def ratio_target(name, ids, limit):
    worst = max(ratio[i] for i in ids)
    targets.append(f"| {name} ≤ {limit}× | " + ", ".join(f"{i}: {ratio[i]:.2f}×" for i in ids)
                   + f" | {verdict(worst <= limit)} |")
ratio_target("list vs `tar -tf`", ["scl-list", "scl-list-equal", "trd-list"], 1.0)
ratio_target("test vs `cat`", ["scl-test"], 1.5)
ratio_target("extract vs `tar -xf`", ["scl-extract", "trd-extract"], 1.0)
ratio_target("pack into a new archive vs `tar -cf`", ["scl-pack", "trd-pack"], 1.0)
ratio_target("add to / delete from the maximal SCL vs `cp`", ["scl-add", "scl-delete"], 1.2)
ratio_target("convert vs its yardstick flushed", ["convert-flushed"], 1.0)
ratio_target("add to / delete from the maximal SCL vs `dd bs=1M conv=fsync`", ["scl-add-dd", "scl-delete-dd"], 1.2)
ratio_target("pack 255 small files vs `tar -cf` + `sync`", ["small-pack"], 1.2)
ratio_target("list the maximal SCL vs `tar -tf`", ["scl-list"], 0.6)
median_us, p10_us, p90_us, listed = os.environ["BENCH_INPROCESS"].split()
targets.append(f"| list the maximal SCL in-process (open, {listed} × header + skip, close) ≤ 50 µs "
               f"| median {median_us} µs (10th–90th percentile {p10_us}–{p90_us}) | {verdict(float(median_us) <= 50)} |")
flushed = ", ".join(f"{i}: {ratio[i]:.2f}×" for i in ["scl-pack-flushed", "scl-add-flushed", "scl-delete-flushed",
                                                    "trd-pack-flushed", "trd-delete-flushed"])
over = ", ".join(f"{i}: {ratio[i]:.2f}×" for i in ["scl-add-dd-over", "scl-delete-dd-over"])
list_ids = ["scl-list", "scl-list-equal", "trd-list"]
worst_list = max(int(memory[i]) - floor_kb for i in list_ids)
targets.append(f"| peak memory listing ≤ floor + 4 MB | worst +{mb(worst_list):.1f} MB "
               f"(floor {mb(floor_kb):.1f} MB) | {verdict(worst_list <= 4096)} |")
pack_kb = int(memory["scl-pack"])
pack_limit_kb = 2 * scl_size / 1024 + 8192
targets.append(f"| peak memory packing 255 maximal files ≤ 2 × archive + 8 MB ({mb(pack_limit_kb):.1f} MB) "
               f"| {mb(pack_kb):.1f} MB | {verdict(pack_kb <= pack_limit_kb)} |")
write_bytes, wchar, unit, changed, first, last = map(int, os.environ["BENCH_TRD_IO"].split())
targets.append(f"| a TRD deletion writes only the first 2304 bytes | `write_bytes` {write_bytes} "
               f"(one byte written and flushed at offset 0 of a copy made the same way: {unit}), {wchar} bytes by write "
               f"calls; {changed} bytes changed, at offsets {first}..{last} "
               f"| {verdict(write_bytes <= unit and last < 2304)} |")

now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
mode = "quick smoke run" if os.environ["BENCH_QUICK"] == "1" else "full run"
lines = [
    "# Benchmarks",
    "",
    "`bench/run.sh` generates the workloads, times each of our commands side by side with a",
    "yardstick in one hyperfine run (no shell, output discarded; the two are swapped every",
    "round) and takes the median of all runs of every round. Durability flushes are included:",
    "the workloads live on the ordinary disk, not tmpfs. Peak memory is GNU time's maximum",
    "resident set size of our command; the floor is `wcxhost list` of a one-file SCL.",
    "",
    f"- date: {now} ({mode}: {rounds} rounds × {runs} runs of each command)",
    f"- machine: {os.cpu_count()} cores, {cpu}, Linux {platform.release()}, "
    f"file system {os.environ['BENCH_FS']}",
    f"- load average (1, 5, 15 min) before the timings: {os.environ['BENCH_LOAD']}",
    f"- tools: {hyperfine}, build preset `linux` ({os.environ['BENCH_BIN']}); CPU affinity: "
    f"{' '.join(sorted(map(str, os.sched_getaffinity(0))))}",
    f"- maximal SCL: 255 files of 65280 bytes, {scl_size} bytes; full TRD: 655360 bytes, 128 files",
    "",
    "| work | ours | median | yardstick | median | ratio | our peak RSS (above floor) |",
    "|---|---|---|---|---|---|---|",
    *rows,
    "",
    "The SCL of 254 files gets the maximal SCL's last file added, so the result is the maximal",
    "SCL (an SCL holds at most 255 files); the add and the delete start from a fresh copy",
    "flushed to disk before each run.",
    "",
    "## Targets",
    "",
    "| target | measured | |",
    "|---|---|---|",
    *targets,
    "",
    "The writers flush the new archive and its folder before they report success; `tar` and `cp`",
    f"do not. Against yardsticks that flush their output too: {flushed}.",
    f"Against `dd` writing over an existing copy, as a replacement drops the old archive: {over}.",
    "",
]
with open(os.environ["BENCH_OUT"], "w") as f:
    f.write("\n".join(lines))
print("\n".join(lines))
PY
echo "bench: wrote $out"
