#!/usr/bin/env bash
# Builds every preset and runs every test that this machine can run:
#   linux, linux-asan, linux-x86 (under qemu-i386), win64 (under Wine), win32 (under i386 Wine run
#   by qemu-i386, set up by scripts/setup-wine32.sh) - all test binaries, and win32's stdcall check;
#   linux-tsan - the settings tests and the background test (sessions, packs and deletes on
#                several threads at once);
#   the Windows DLLs' export and import tables;
#   the Linux plug-ins' dynamic symbols and library needs are checked too;
#   the release packages, the fuzz check, the real Double Commander run, the benchmark smoke run.
# Ends with "N passed, M failed" over the ctest runs and the binary checks; when anything failed,
# the lines just before it name each failure with its preset.
#
# The presets are built one after the other, each with all the jobs (JOBS, default: the machine's
# cores), niced; everything that runs tests starts in the background as soon as what it needs is
# built, so that the tests run while the next presets build. Each background run writes its own
# log (build/test-all-logs/job-NAME.log), printed in a fixed order when everything has ended.
# Runs that share something run one after the other: win64's tests and the release packages
# (one Wine prefix). Every Wine run has a display and a Wine server of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

jobs=${JOBS:-$(nproc)}
started=$(date +%s)
logs="$root/build/test-all-logs"
results="$logs/results"
rm -rf "$results"
mkdir -p "$logs" "$results"

now() { echo $(($(date +%s) - started)); }
phase() { echo; echo "=== $* ($(now) s)"; }

# --- results -------------------------------------------------------------------------------------
# Each run appends to its own file in $results (named by $result): "passed N", "failed N" and
# "failure TEXT" lines, added up at the end.
result="$results/main"
add_passed() { echo "passed $1" >>"$result"; }
add_failure() { echo "failed 1" >>"$result"; echo "failure $1" >>"$result"; }

# Runs ctest and adds its closing count ("..% tests passed, F tests failed out of T").
run_ctest() {
  local name=$1
  shift
  local log="$logs/ctest-$name.log" status=0
  ctest "$@" >"$log" 2>&1 || status=$?
  cat "$log"
  local summary
  summary=$(grep -E '[0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)
  if [ -z "$summary" ]; then
    echo "test-all: ctest $name ran no test"
    add_failure "$name: ctest ran no test (exit status $status)"
    return
  fi
  local bad total line
  bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$summary")
  add_passed $((total - bad))
  echo "failed $bad" >>"$result"
  # ctest lists them after "The following tests FAILED:" as "  8 - e2e_tests (Failed)".
  while IFS= read -r line; do
    [ -n "$line" ] && echo "failure $name: $line" >>"$result"
  done < <(awk '/The following tests FAILED:/ {f = 1; next} f && /^[[:space:]]+[0-9]+ - / {sub(/^[[:space:]]+[0-9]+ - /, ""); print; next} f {f = 0}' "$log")
  if ((status != 0 && bad == 0)); then
    add_failure "$name: ctest exited with status $status"
  fi
}

check() {
  local what=$1 problem=$2
  if [ -z "$problem" ]; then
    echo "ok      $what"
    add_passed 1
  else
    echo "FAILED  $what: $problem"
    add_failure "binary check: $what"
  fi
}

# --- background runs -----------------------------------------------------------------------------
jobs_started=()  # names, in the order their logs are printed
declare -A job_pid job_title
# start_job NAME TITLE COMMAND...: runs COMMAND in the background, its output in job-NAME.log and
# its results in $results/NAME; $results/NAME.done marks its end, whatever ended it.
start_job() {
  local name=$1 title=$2
  shift 2
  jobs_started+=("$name")
  job_title[$name]=$title
  (
    result="$results/$name"
    : >"$result"
    begin=$(now)
    echo "$begin" >"$results/$name.begin"
    status=0
    ("$@") || status=$?
    if ((status != 0)) && ! grep -q '^failure ' "$result"; then
      add_failure "$title: ended with status $status (see $logs/job-$name.log)"
    fi
    echo $(($(now) - begin)) >"$results/$name.done"
  ) >"$logs/job-$name.log" 2>&1 &
  job_pid[$name]=$!
}
# Waits (inside a background run) until the runs named have ended.
after() {
  local name
  for name in "$@"; do
    while [ ! -f "$results/$name.done" ]; do sleep 1; done
  done
}
stop_jobs() {
  local name
  for name in "${jobs_started[@]}"; do kill "${job_pid[$name]}" 2>/dev/null || true; done
}
trap stop_jobs INT TERM

# --- builds ----------------------------------------------------------------------------------------
# A failed build is a failure of its preset; what needs it does not run.
built() { [ -f "$results/built-$1" ]; }
build() {
  local preset=$1 title=${2:-$1}
  shift 2 || shift $#
  phase "build $title"
  if ! cmake --preset "$preset" >"$logs/configure-$preset.log" 2>&1; then
    tail -30 "$logs/configure-$preset.log"
    add_failure "$preset: configure failed (see $logs/configure-$preset.log)"
    return
  fi
  if ! nice -n 10 cmake --build --preset "$preset" -j "$jobs" "$@" >"$logs/build-$preset.log" 2>&1; then
    grep -E -A12 '^FAILED:' "$logs/build-$preset.log" | head -60 || tail -30 "$logs/build-$preset.log"
    add_failure "$preset: build failed (see $logs/build-$preset.log)"
    return
  fi
  tail -1 "$logs/build-$preset.log"
  touch "$results/built-$preset"
}

# --- the runs ------------------------------------------------------------------------------------
. scripts/virtual-display.sh
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

test_native() {
  local preset=$1
  shift
  run_ctest "$preset" --preset "$preset" "$@"
}

# Wine: one virtual display and one prefix for the whole run. A Windows test that hangs (Wine
# has, rarely, hung for good at a box's close, inside its own display code) is stopped at its
# timeout and run once more; one that fails is not run again. The log shows both runs.
test_win64() {
  xvfb_pid=""
  stop_wine() {
    if [ -n "${WINEPREFIX:-}" ]; then "$wineserver" -k >/dev/null 2>&1 || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  }
  trap stop_wine EXIT
  start_virtual_display "$logs/xvfb.log" || true
  export WINEPREFIX="$root/build/win64/wineprefix" WINEDEBUG=-all
  # The prefix is made once, before the tests, by the test runner's own script, so that it is set
  # up exactly as the tests expect. No persistent server afterwards: Wine's service processes
  # would hold ctest's output pipes open and ctest would wait for them for ever.
  sh cmake/run-wine.sh cmd /c exit >"$logs/wine-prefix.log" 2>&1 || true
  "$wineserver" -w || true
  run_ctest win64 --preset win64 --parallel "$jobs" --repeat after-timeout:2
}

# binfmt_misc in a user namespace came with Linux 6.7; the export check needs no Wine.
kernel=$(uname -r | awk -F. '{print $1 * 1000 + $2}')
setup_wine32() {
  if bash scripts/setup-wine32.sh >"$logs/setup-wine32.log" 2>&1; then
    tail -1 "$logs/setup-wine32.log"
  else
    tail -20 "$logs/setup-wine32.log"
    add_failure "win32: scripts/setup-wine32.sh failed (see $logs/setup-wine32.log)"
  fi
}

# 32-bit Wine (cmake/run-wine32.sh, made by scripts/setup-wine32.sh): every start of it runs under
# qemu, so one virtual display and one persistent server serve the whole ctest run. The server's
# service processes are started here, by a first program outside ctest, so that they inherit a
# log; what a test makes Wine start (the desktop) inherits only that test's output file, never
# ctest's pipe (see cmake/run-wine32.sh).
test_win32() {
  if ((kernel < 6007)); then
    echo "skipped win32 test binaries: Linux $(uname -r) cannot hand i386 files to qemu in a user namespace (6.7 or later)"
    run_ctest win32 --preset win32 -R '^stdcall_exports$'
    return
  fi
  after setup-wine32
  if grep -q '^failure ' "$results/setup-wine32"; then
    echo "skipped win32 test binaries: no 32-bit Wine (see $logs/setup-wine32.log)"
    return
  fi
  xvfb_pid=""
  stop_wine32() {
    sh cmake/run-wine32.sh --server -k >/dev/null 2>&1 || true
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  }
  trap stop_wine32 EXIT
  start_virtual_display "$logs/xvfb-win32.log" || true
  sh cmake/run-wine32.sh --server -p >"$logs/wine32-server.log" 2>&1 || true
  sh cmake/run-wine32.sh cmd /c exit >"$logs/wine32-start.log" 2>&1 || true
  run_ctest win32 --preset win32 --parallel "$jobs" --repeat after-timeout:2
}

# The release packages: built from the deliverables, checked in scripts/dist-test.sh. Its Wine
# runs use win64's prefix, so win64's tests have ended first.
test_dist() {
  after test-win64
  local problem=""
  bash scripts/dist-test.sh >"$logs/dist-test.log" 2>&1 || problem="see $logs/dist-test.log"
  grep -vE '^[0-9]+ passed, [0-9]+ failed$' "$logs/dist-test.log" || true
  check "release packages (scripts/dist-test.sh)" "$problem"
}

# The linux-fuzz targets over their seed corpora plus a fixed number of new runs each, and the
# saved reproducers of tests/fuzz/regressions/: one check (scripts/fuzz.sh --ci).
test_fuzz() {
  local problem=""
  bash scripts/fuzz.sh --ci 2>&1 | tee "$logs/fuzz.log" || problem="see $logs/fuzz.log"
  check "fuzz targets: seed corpora, new runs and regressions" "$problem"
}

# The real host.
test_dc() {
  local status=0
  bash scripts/dc-test.sh build/linux >"$logs/dc-test.log" 2>&1 || status=$?
  grep -v '^  |' "$logs/dc-test.log" || true
  case $status in
    0) check "Double Commander end to end" "" ;;
    77) echo "skipped Double Commander end to end: $(tail -1 "$logs/dc-test.log")" ;;
    *) check "Double Commander end to end" "see $logs/dc-test.log and build/linux/dc-test/" ;;
  esac
}

# Only that it runs: two short rounds on the linux build, written to build/bench, never judged.
test_bench() {
  local problem=""
  bash bench/run.sh --quick >"$logs/bench.log" 2>&1 || problem="see $logs/bench.log"
  check "benchmark smoke run" "$problem"
}


# --- the schedule ----------------------------------------------------------------------------------
# The 32-bit Wine set-up needs no build: it downloads and unpacks while the presets build.
if ((kernel >= 6007)); then start_job setup-wine32 "32-bit Wine set-up (scripts/setup-wine32.sh)" setup_wine32; fi

# linux first: the Double Commander run, the benchmark and the release packages use it. The
# presets with the longest test runs (the fuzz check, win32, linux-asan) next, so that their
# tests overlap the builds that follow.
build linux
if built linux; then
  start_job test-linux "test linux" test_native linux --parallel "$jobs"
  start_job dc "Double Commander (scripts/dc-test.sh)" test_dc
  start_job bench "benchmark smoke run (bench/run.sh --quick)" test_bench
fi
# The fuzz check runs longest of all on one core: its build is small, so it goes next and the
# check runs beside the builds that follow.
build linux-fuzz "linux-fuzz (fuzz targets)"
if built linux-fuzz; then start_job fuzz "fuzz (linux-fuzz)" test_fuzz; fi
build win32
if built win32; then start_job test-win32 "test win32 (i386 Wine under qemu-i386)" test_win32; fi
build linux-asan
if built linux-asan; then start_job test-linux-asan "test linux-asan" test_native linux-asan --parallel "$jobs"; fi
build win64
if built win64; then start_job test-win64 "test win64 (Wine)" test_win64; fi
if built linux && built win32 && built win64; then
  start_job dist "release packages (scripts/dist-test.sh)" test_dist
fi
build linux-x86
if built linux-x86; then start_job test-linux-x86 "test linux-x86" test_native linux-x86 --parallel "$jobs"; fi
build linux-tsan "linux-tsan (settings_tests, frame_tests for frame_background)" --target settings_tests frame_tests
# frame_background: sessions, packs and deletes of different archives on several threads.
if built linux-tsan; then start_job test-linux-tsan "test linux-tsan" test_native linux-tsan -R '^(settings_tests|frame_background)$'; fi

# --- the deliverables' binary tables ---------------------------------------------------------------
phase "binary checks"
interface=$(awk 'NF && $1 != "EXPORTS" {print $1}' frame/exports.def | sort)

# Hosts find exports by their plain names; at run time only system DLLs may be needed.
check_dll() {
  local objdump=$1 dll=$2 dump exports problem="" import
  dump=$("$objdump" -p "$dll")
  exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {f = 1; next} f && !NF {f = 0} f && /\[ *[0-9]+\]/ {print $NF}' <<<"$dump" | sort)
  if [ "$exports" != "$interface" ]; then
    problem="exports differ from frame/exports.def: $(diff <(echo "$interface") <(echo "$exports") | grep '^[<>]' | tr '\n' ' ')"
  fi
  if grep -q '@' <<<"$exports"; then problem+=" decorated export names"; fi
  for import in $(awk '/DLL Name:/ {print $3}' <<<"$dump"); do
    case "${import,,}" in
      kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | comctl32.dll | msvcrt.dll | api-ms-win-*) ;;
      *) problem+=" imports $import" ;;
    esac
  done
  check "$dll: exports and imports" "$problem"
}

check_so() {
  local so=$1 exports expected problem="" needed
  expected=$(printf '%s\nExtensionInitialize\n' "$interface" | sort)
  exports=$(nm -D --defined-only "$so" | awk '{print $NF}' | sort)
  if [ "$exports" != "$expected" ]; then
    problem="exports $(comm -13 <(echo "$expected") <(echo "$exports") | wc -l) names beyond the interface, lacks [$(comm -23 <(echo "$expected") <(echo "$exports") | tr '\n' ' ')]"
  fi
  for needed in $(readelf -d "$so" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p'); do
    case "$needed" in
      libc.so.* | libm.so.* | libdl.so.* | ld-linux*) ;;
      *) problem+=" needs $needed" ;;
    esac
  done
  check "$so: exports and needed libraries" "$problem"
}

if built win32; then
  check_dll i686-w64-mingw32-objdump build/win32/bin/Kavro.wcx
  check_dll i686-w64-mingw32-objdump build/win32/bin/Pelmo.wcx
fi
if built win64; then
  check_dll x86_64-w64-mingw32-objdump build/win64/bin/Kavro.wcx64
  check_dll x86_64-w64-mingw32-objdump build/win64/bin/Pelmo.wcx64
fi
if built linux; then
  check_so build/linux/bin/Kavro.wcx
  check_so build/linux/bin/Pelmo.wcx
fi

# --- the background runs' logs, in a fixed order --------------------------------------------------
phase "waiting for the test runs"
for name in "${jobs_started[@]}"; do
  wait "${job_pid[$name]}" || true
done
trap - INT TERM
for name in "${jobs_started[@]}"; do
  echo
  echo "=== ${job_title[$name]} (from $(cat "$results/$name.begin") s, $(cat "$results/$name.done" 2>/dev/null || echo '?') s)"
  cat "$logs/job-$name.log"
done

phase "done"
passed=$(awk '$1 == "passed" {n += $2} END {print n + 0}' "$results"/* 2>/dev/null)
failed=$(awk '$1 == "failed" {n += $2} END {print n + 0}' "$results"/* 2>/dev/null)
echo "test-all: $(now) s at $jobs jobs; ctest runs of linux, linux-asan, linux-tsan, linux-x86, win64 and win32 plus 6 binary checks, the release packages, the fuzz targets, the Double Commander run and the benchmark smoke run"
if grep -qh '^failure ' "$results"/* 2>/dev/null; then
  echo "FAILED:"
  grep -h '^failure ' "$results"/* | sed 's/^failure /  /'
fi
echo "$passed passed, $failed failed"
((failed == 0))
