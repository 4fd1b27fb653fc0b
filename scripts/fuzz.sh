#!/usr/bin/env bash
# Runs the fuzz targets of the linux-fuzz preset (built here when needed).
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#       each target (default: all) for SECONDS (default 600), one after another, niced, on a
#       corpus kept in build/linux-fuzz/corpus/TARGET that grows from run to run; with FUZZ_RUNS=N
#       a target stops after N executions if that comes first, and with FUZZ_FORKS=N it runs
#       in N processes (taskset the script to keep it off other cores). Crashes go to
#       build/linux-fuzz/crashes/, logs to build/linux-fuzz/fuzz-logs/.
#   scripts/fuzz.sh --ci
#       the check that scripts/test-all.sh runs: every target over its seed corpus plus a fixed
#       number of new runs (fixed random seed), then every saved reproducer of
#       tests/fuzz/regressions/ through its target. Exits non-zero on any crash.
#   scripts/fuzz.sh --coverage [TARGET...]
#       line coverage of the plug-ins' code by the corpora of build/linux-fuzz/corpus and the
#       seeds (run whole): the targets built again with clang's source coverage in
#       build/linux-fuzz-cov, run once over every input, reported by llvm-cov (per file, then
#       the lines no input reaches, in build/linux-fuzz-cov/uncovered.txt).
# Every target runs with the dictionary tests/fuzz/wcx.dict (signatures, markers, keys).
# Seed corpora are made afresh each time by fuzz_seeds: small images built in code and, when
# the folder is there, the real sample files (../shared/samples).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build/linux-fuzz"
targets_all=(kavro_reader pelmo_reader names pelmo_names settings_file pelmo_settings_file kavro_writers pelmo_writers)
# New runs per target in CI: a minute or so in all on a busy two-core machine.
declare -A ci_runs=([kavro_reader]=3000 [pelmo_reader]=2000 [names]=20000 [pelmo_names]=20000 [settings_file]=3000 [pelmo_settings_file]=3000
  [kavro_writers]=300 [pelmo_writers]=150)
# New inputs of the reader targets are kept short (the seeds still run whole when loaded, but
# libFuzzer cuts what it mutates to this length): the compact form (tests/fuzz/archive_model.cpp)
# lets a few KiB stand for a whole 640 KiB image or 16 MB archive, catalogue and all.
declare -A max_len=([kavro_reader]=20000 [pelmo_reader]=20000)
declare -A long_max_len=([kavro_reader]=20000 [pelmo_reader]=20000)
dict="$root/tests/fuzz/wcx.dict"

ci=0
coverage=0
seconds=600
if [ "${1:-}" = "--ci" ]; then
  ci=1
  shift
elif [ "${1:-}" = "--coverage" ]; then
  coverage=1
  shift
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
targets=("$@")
((${#targets[@]})) || targets=("${targets_all[@]}")

if [ ! -f "$build/build.ninja" ]; then cmake --preset linux-fuzz >/dev/null; fi
cmake --build --preset linux-fuzz -j "${JOBS:-2}" >/dev/null

# Scratch folders of the targets (archives, extracted files, settings files) in memory if we can.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

seeds="$build/seeds"
rm -rf "$seeds"
"$build/tests/fuzz/fuzz_seeds" "$seeds" >/dev/null
crashes="$build/crashes"
logs="$build/fuzz-logs"
mkdir -p "$crashes" "$logs"

# The closing statistics of a libFuzzer log in one line.
summary() {
  local log=$1 runs rate cov corpus
  runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$log" | tail -1)
  rate=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+)/\1/p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)
  corpus=$(grep -oE 'corp: [0-9]+/[0-9]+[a-zA-Z]*' "$log" | tail -1)
  echo "${runs:-?} runs, ${rate:-?} exec/s, ${cov:-cov: ?}, ${corpus:-corp: ?}"
}

failed=0
if ((coverage)); then
  cov="$root/build/linux-fuzz-cov"
  flags="-fprofile-instr-generate -fcoverage-mapping"
  if [ ! -f "$cov/build.ninja" ]; then
    cmake --preset linux-fuzz -B "$cov" -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate >/dev/null
  fi
  cmake --build "$cov" --target fuzzers -j "${JOBS:-2}" >/dev/null
  rm -rf "$cov/profiles"
  mkdir -p "$cov/profiles"
  objects=()
  for target in "${targets[@]}"; do
    inputs=("$seeds/$target")
    [ -d "$build/corpus/$target" ] && inputs+=("$build/corpus/$target")
    LLVM_PROFILE_FILE="$cov/profiles/$target.profraw" "$cov/tests/fuzz/$target" -runs=0 -timeout=60 \
      "${inputs[@]}" >"$logs/coverage-$target.log" 2>&1 || echo "fuzz: $target failed over its corpus, see $logs/coverage-$target.log"
    objects+=(-object "$cov/tests/fuzz/$target")
  done
  llvm-profdata merge -sparse "$cov"/profiles/*.profraw -o "$cov/merged.profdata"
  # The plug-ins' own code: not the harnesses and tests, not wcxhost, not the settings dialog.
  # The host library (wcxhost's and the tests' side of the platform layer) is no plug-in code.
  ignore='(^/usr/|/tests/|/build/|/host/|dialog|settings_form|host_text|fault_control|host_support|host_process)'
  llvm-cov report "${objects[@]:1}" -instr-profile="$cov/merged.profdata" -ignore-filename-regex="$ignore" |
    tee "$cov/report.txt"
  llvm-cov show "${objects[@]:1}" -instr-profile="$cov/merged.profdata" -ignore-filename-regex="$ignore" \
    -show-line-counts-or-regions=false -format=text 2>/dev/null |
    awk '/^\/.*:$/ { file = $0; next } /^ *[0-9]+\|  *0\|/ { print file " " $0 }' >"$cov/uncovered.txt"
  echo "fuzz: lines no input reaches: $cov/uncovered.txt ($(wc -l <"$cov/uncovered.txt") lines)"
  exit 0
fi
if ((ci)); then
  for target in "${targets[@]}"; do
    log="$logs/ci-$target.log"
    work=$(mktemp -d "${TMPDIR:-/tmp}/wcx-fuzz-corpus-XXXXXX")
    status=0
    limit=()
    if [ -n "${max_len[$target]:-}" ]; then limit=(-max_len="${max_len[$target]}"); fi
    # The whole seeds once, then the new runs.
    "$build/tests/fuzz/$target" -runs=0 -timeout=30 -artifact_prefix="$crashes/$target-" \
      "$seeds/$target" >"$log" 2>&1 || status=$?
    if ((status == 0)); then
      "$build/tests/fuzz/$target" -seed=1 -runs="${ci_runs[$target]}" "${limit[@]}" -dict="$dict" -timeout=30 \
        -print_final_stats=1 -artifact_prefix="$crashes/$target-" "$work" "$seeds/$target" >>"$log" 2>&1 ||
        status=$?
    fi
    rm -rf "$work"
    if ((status == 0)); then
      echo "fuzz: $target: $(summary "$log")"
    else
      echo "fuzz: $target FAILED (exit $status), see $log:"
      grep -E 'ERROR|property broken|SUMMARY|Test unit written' "$log" | head -5 || true
      failed=$((failed + 1))
    fi
  done
  # The fuzz build's flushes skip the wait for the disk; no other build may (CTest no_fuzz_switch).
  if ! python3 "$root/tests/release/no_fuzz_switch.py" --nm nm --expect "$build/tests/fuzz/kavro_writers" >/dev/null; then
    echo "fuzz: the fuzz build lacks its cheap flushes"
    failed=$((failed + 1))
  fi
  for target in "${targets[@]}"; do
    folder="$root/tests/fuzz/regressions/$target"
    [ -d "$folder" ] || continue
    mapfile -t inputs < <(find "$folder" -type f | sort)
    ((${#inputs[@]})) || continue
    log="$logs/regressions-$target.log"
    if "$build/tests/fuzz/$target" -runs=1 "${inputs[@]}" >"$log" 2>&1; then
      echo "fuzz: $target: ${#inputs[@]} regressions replayed"
    else
      echo "fuzz: $target regressions FAILED, see $log"
      failed=$((failed + 1))
    fi
  done
  exit $((failed != 0))
fi

for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  log="$logs/$target.log"
  limit=(-max_total_time="$seconds")
  if [ -n "${FUZZ_RUNS:-}" ]; then limit+=(-runs="$FUZZ_RUNS"); fi
  # FUZZ_FORKS=N: N worker processes on the one corpus (libFuzzer's fork mode).
  if [ -n "${FUZZ_FORKS:-}" ]; then limit+=(-fork="$FUZZ_FORKS" -ignore_crashes=0); fi
  if [ -n "${long_max_len[$target]:-}" ]; then limit+=(-max_len="${long_max_len[$target]}"); fi
  echo "fuzz: $target (${limit[*]}; log in $log)"
  status=0
  nice -n 10 "$build/tests/fuzz/$target" "${limit[@]}" -dict="$dict" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$crashes/$target-" "$corpus" "$seeds/$target" >"$log" 2>&1 || status=$?
  if ((status == 0)); then
    echo "fuzz: $target: $(summary "$log")"
  else
    echo "fuzz: $target FAILED (exit $status): $(grep -E 'Test unit written' "$log" | tail -1)"
    failed=$((failed + 1))
  fi
done
exit $((failed != 0))
