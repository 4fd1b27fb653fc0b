#!/usr/bin/env bash
# Builds every preset and runs every test that this machine can run:
#   linux, linux-asan, linux-x86 (under qemu-i386), win64 (under Wine), win32 (under i386 Wine run
#   by qemu-i386, set up by scripts/setup-wine32.sh) - all test binaries, and win32's stdcall check;
#   linux-tsan - the settings tests and the background test (sessions, packs and deletes on
#                several threads at once);
#   the Windows DLLs' export and import tables;
#   the Linux plug-ins' dynamic symbols and library needs are checked too.
# Ends with "N passed, M failed" over the ctest runs and the binary checks; when anything failed,
# the lines just before it name each failure with its preset.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

jobs=${JOBS:-2}
started=$(date +%s)
logs="$root/build/test-all-logs"
mkdir -p "$logs"
passed=0
failed=0
failures=()  # "preset: test binary (how it failed)", one per failure, for the closing lines

phase() { echo; echo "=== $* ($(($(date +%s) - started)) s)"; }

# --- builds ------------------------------------------------------------------------------------
for preset in linux linux-asan linux-x86 win64 win32; do
  phase "build $preset"
  cmake --preset "$preset" >"$logs/configure-$preset.log" || { cat "$logs/configure-$preset.log"; exit 1; }
  cmake --build --preset "$preset" -j "$jobs"
done
phase "build linux-tsan (settings_tests, frame_tests for frame_background)"
cmake --preset linux-tsan >"$logs/configure-linux-tsan.log" || { cat "$logs/configure-linux-tsan.log"; exit 1; }
cmake --build --preset linux-tsan -j "$jobs" --target settings_tests frame_tests

# --- test runs ---------------------------------------------------------------------------------
# Runs ctest and adds its closing count ("..% tests passed, F tests failed out of T").
run_ctest() {
  local name=$1
  shift
  local log="$logs/ctest-$name.log" status=0
  ctest "$@" 2>&1 | tee "$log" || status=$?
  local summary
  summary=$(grep -E '[0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)
  if [ -z "$summary" ]; then
    echo "test-all: ctest $name ran no test"
    failed=$((failed + 1))
    failures+=("$name: ctest ran no test (exit status $status)")
    return
  fi
  local bad total line
  bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$summary")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  # ctest lists them after "The following tests FAILED:" as "  8 - e2e_tests (Failed)".
  while IFS= read -r line; do
    [ -n "$line" ] && failures+=("$name: $line")
  done < <(awk '/The following tests FAILED:/ {f = 1; next} f && /^[[:space:]]+[0-9]+ - / {sub(/^[[:space:]]+[0-9]+ - /, ""); print; next} f {f = 0}' "$log")
  if ((status != 0 && bad == 0)); then
    failed=$((failed + 1))
    failures+=("$name: ctest exited with status $status")
  fi
}

phase "test linux"
run_ctest linux --preset linux --parallel "$jobs"
phase "test linux-asan"
run_ctest linux-asan --preset linux-asan --parallel "$jobs"
phase "test linux-tsan"
# frame_background: sessions, packs and deletes of different archives on several threads.
run_ctest linux-tsan --preset linux-tsan -R '^(settings_tests|frame_background)$'
phase "test linux-x86"
run_ctest linux-x86 --preset linux-x86 --parallel "$jobs"

# Wine: one virtual display and one prefix for the whole run.
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
xvfb_pid=""
stop_wine() {
  if [ -n "${WINEPREFIX:-}" ]; then "$wineserver" -k >/dev/null 2>&1 || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap stop_wine EXIT

phase "test win64 (Wine)"
. scripts/virtual-display.sh
start_virtual_display "$logs/xvfb.log" || true
export WINEPREFIX="$root/build/win64/wineprefix" WINEDEBUG=-all
# The prefix is made once, before the tests, by the test runner's own script, so that it is set
# up exactly as the tests expect. No persistent server afterwards: Wine's service processes
# would hold ctest's output pipes open and ctest would wait for them for ever.
sh cmake/run-wine.sh cmd /c exit >"$logs/wine-prefix.log" 2>&1 || true
"$wineserver" -w || true
run_ctest win64 --preset win64 --parallel "$jobs"
stop_wine
trap - EXIT

# 32-bit Wine (cmake/run-wine32.sh, made by scripts/setup-wine32.sh): every start of it runs under
# qemu, so one virtual display and one persistent server serve the whole ctest run. The server's
# service processes are started here, by a first program outside ctest, so that they inherit a
# log; what a test makes Wine start (the desktop) inherits only that test's output file, never
# ctest's pipe (see cmake/run-wine32.sh).
phase "test win32 (i386 Wine under qemu-i386)"
kernel=$(uname -r | awk -F. '{print $1 * 1000 + $2}')
if ((kernel < 6007)); then
  # binfmt_misc in a user namespace came with Linux 6.7; the export check needs no Wine.
  echo "skipped win32 test binaries: Linux $(uname -r) cannot hand i386 files to qemu in a user namespace (6.7 or later)"
  run_ctest win32 --preset win32 -R '^stdcall_exports$'
elif ! bash scripts/setup-wine32.sh >"$logs/setup-wine32.log" 2>&1; then
  tail -20 "$logs/setup-wine32.log"
  failed=$((failed + 1))
  failures+=("win32: scripts/setup-wine32.sh failed (see $logs/setup-wine32.log)")
else
  tail -1 "$logs/setup-wine32.log"
  stop_wine32() {
    sh cmake/run-wine32.sh --server -k >/dev/null 2>&1 || true
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  }
  trap stop_wine32 EXIT
  start_virtual_display "$logs/xvfb-win32.log" || true
  sh cmake/run-wine32.sh --server -p >"$logs/wine32-server.log" 2>&1 || true
  sh cmake/run-wine32.sh cmd /c exit >"$logs/wine32-start.log" 2>&1 || true
  run_ctest win32 --preset win32 --parallel "$jobs"
  stop_wine32
  trap - EXIT
fi

# --- the deliverables' binary tables -------------------------------------------------------------
check() {
  local what=$1 problem=$2
  if [ -z "$problem" ]; then
    echo "ok      $what"
    passed=$((passed + 1))
  else
    echo "FAILED  $what: $problem"
    failed=$((failed + 1))
    failures+=("binary check: $what")
  fi
}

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

phase "binary checks"
check_dll i686-w64-mingw32-objdump build/win32/bin/Kavro.wcx
check_dll i686-w64-mingw32-objdump build/win32/bin/Pelmo.wcx
check_dll x86_64-w64-mingw32-objdump build/win64/bin/Kavro.wcx64
check_dll x86_64-w64-mingw32-objdump build/win64/bin/Pelmo.wcx64
check_so build/linux/bin/Kavro.wcx
check_so build/linux/bin/Pelmo.wcx

# --- the release packages: built from the deliverables above, checked in scripts/dist-test.sh ---
phase "release packages"
if bash scripts/dist-test.sh >"$logs/dist-test.log" 2>&1; then dist_problem=""; else dist_problem="see $logs/dist-test.log"; fi
grep -vE '^[0-9]+ passed, [0-9]+ failed$' "$logs/dist-test.log" || true
check "release packages (scripts/dist-test.sh)" "$dist_problem"

# --- fuzzing ------------------------------------------------------------------------------------
# The linux-fuzz targets over their seed corpora plus a fixed number of new runs each, and the
# saved reproducers of tests/fuzz/regressions/: one check (scripts/fuzz.sh --ci).
phase "fuzz (linux-fuzz)"
fuzz_problem=""
bash scripts/fuzz.sh --ci 2>&1 | tee "$logs/fuzz.log" || fuzz_problem="see $logs/fuzz.log"
check "fuzz targets: seed corpora, new runs and regressions" "$fuzz_problem"

# --- the real host -------------------------------------------------------------------------------
phase "Double Commander (scripts/dc-test.sh)"
dc_status=0
bash scripts/dc-test.sh build/linux >"$logs/dc-test.log" 2>&1 || dc_status=$?
grep -v '^  |' "$logs/dc-test.log" || true
case $dc_status in
  0) check "Double Commander end to end" "" ;;
  77) echo "skipped Double Commander end to end: $(tail -1 "$logs/dc-test.log")" ;;
  *) check "Double Commander end to end" "see $logs/dc-test.log and build/linux/dc-test/" ;;
esac

# --- the benchmark ------------------------------------------------------------------------------
# Only that it runs: two short rounds on the linux build, written to build/bench, never judged.
phase "benchmark smoke run (bench/run.sh --quick)"
bench_problem=""
bash bench/run.sh --quick >"$logs/bench.log" 2>&1 || bench_problem="see $logs/bench.log"
check "benchmark smoke run" "$bench_problem"

phase "done"
echo "test-all: $(($(date +%s) - started)) s; ctest runs of linux, linux-asan, linux-tsan, linux-x86, win64 and win32 plus 6 binary checks, the release packages, the fuzz targets, the Double Commander run and the benchmark smoke run"
if ((${#failures[@]} > 0)); then
  echo "FAILED:"
  for line in "${failures[@]}"; do echo "  $line"; done
fi
echo "$passed passed, $failed failed"
((failed == 0))
