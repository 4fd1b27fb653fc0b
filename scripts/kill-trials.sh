#!/usr/bin/env bash
# kill -9 trials: wcxhost packs into a new archive (and into an existing one), is killed at a
# random moment of its run, and the archive must then be absent, the old one, or whole: it
# lists and tests; a temporary file that the killed writer left must go with the next pack.
# The image tools (compact, repair, label, create) are killed the same way, and so is an
# extraction that overwrites files.
# Prints the outcome per kind and exits non-zero when any archive was broken or a leftover kept.
#
#   scripts/kill-trials.sh [BUILD_DIR] [TRIALS]     (defaults: build/linux, 50)
set -u
build=${1:-build/linux}
trials=${2:-50}
host=$(realpath "$build/bin/wcxhost")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Sources that make a run long enough to be killed inside: SCL takes 200 files of 60 KiB,
# TRD 120 files of 4 KiB (an image holds 2544 free sectors).
mkdir -p "$work/src"
for i in $(seq 1 200); do
  head -c 61440 /dev/urandom >"$work/src/f$i.C"
done
for i in $(seq 1 120); do
  head -c 4096 /dev/urandom >"$work/src/t$i.C"
done
mapfile -t all < <(cd "$work/src" && ls f*)
mapfile -t trd_items < <(cd "$work/src" && ls t*)

broken=0
run_kind() {  # kind mode
  local kind=$1 mode=$2 items
  if [ "$kind" = scl ]; then items=("${all[@]}"); else items=("${trd_items[@]}"); fi
  local archive="$work/a.$kind"
  # How long one undisturbed run takes, in microseconds.
  rm -f "$work"/a.* && [ "$mode" = existing ] && (cd "$work/src" && "$host" pack "$archive" "${items[0]}" >/dev/null 2>&1)
  local start end span
  start=$(date +%s%N)
  (cd "$work/src" && "$host" pack "$archive" "${items[@]}" >/dev/null 2>&1)
  end=$(date +%s%N)
  span=$(( (end - start) / 1000 ))
  local absent=0 old=0 whole=0 bad=0 left=0 kept=0 expected=${#items[@]}
  [ "$mode" = existing ] && expected=$((expected + 1))
  for t in $(seq 1 "$trials"); do
    rm -f "$work"/a.*
    if [ "$mode" = existing ]; then
      (cd "$work/src" && "$host" pack "$archive" "${items[0]}" >/dev/null 2>&1)
      cp "$archive" "$work/old.$kind"
    fi
    (cd "$work/src" && exec "$host" pack "$archive" "${items[@]}" >/dev/null 2>&1) &
    local pid=$!
    local delay=$(( RANDOM * 32768 + RANDOM ))
    delay=$(( delay % (span + 1) ))
    sleep "$(printf '0.%06d' "$delay")"
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    if [ ! -e "$archive" ]; then
      absent=$((absent + 1))
    elif [ "$mode" = existing ] && cmp -s "$archive" "$work/old.$kind"; then
      old=$((old + 1))
    elif "$host" test "$archive" >/dev/null 2>&1 && [ "$("$host" list "$archive" | wc -l)" -eq "$expected" ]; then
      whole=$((whole + 1))
    else
      bad=$((bad + 1))
    fi
    # The temporary file that the killed writer left goes with the next writer of the archive.
    if compgen -G "$work/a.$kind.*.temp" >/dev/null; then
      left=$((left + 1))
      (cd "$work/src" && "$host" pack "$archive" "${items[0]}" >/dev/null 2>&1)
      compgen -G "$work/a.$kind.*.temp" >/dev/null && kept=$((kept + 1))
    fi
  done
  printf '%s %-8s trials %3d  run %6d us  absent %3d  old %3d  whole %3d  broken %d  leftovers %3d kept %d\n' \
    "$kind" "$mode" "$trials" "$span" "$absent" "$old" "$whole" "$bad" "$left" "$kept"
  broken=$((broken + bad + kept))
}

# The image tools: each is killed at a random moment; the image must then be the old one (none,
# for create) or exactly what an undisturbed run makes.
tool_image() {  # the image a tool starts from: 120 files, every other one deleted, counts damaged
  rm -f "$work"/t.trd "$work"/t.trd.*.temp
  (cd "$work/src" && "$host" pack "$work/t.trd" "${trd_items[@]}" >/dev/null 2>&1)
  local names=()
  for i in $(seq 0 2 118); do names+=("$(printf '%03d!   %s' "$i" "${trd_items[$i]}")"); done
  "$host" delete "$work/t.trd" "${names[@]}" >/dev/null 2>&1
  printf '\x05' | dd of="$work/t.trd" bs=1 seek=$((0x8E4)) conv=notrunc status=none
}
run_tool() {  # tool ARGS... (@IMAGE@ stands for the image)
  local tool=$1
  shift
  local image="$work/t.trd"
  local args=("${@//@IMAGE@/$image}")
  if [ "$tool" = create ]; then rm -f "$image"; else tool_image; fi
  cp "$image" "$work/old.trd" 2>/dev/null || rm -f "$work/old.trd"
  local start end span
  start=$(date +%s%N)
  "$host" "$tool" "${args[@]}" >/dev/null 2>&1
  end=$(date +%s%N)
  span=$(( (end - start) / 1000 ))
  cp "$image" "$work/new.trd"
  local absent=0 old=0 whole=0 bad=0
  for t in $(seq 1 "$trials"); do
    if [ "$tool" = create ]; then rm -f "$image"; else tool_image; fi
    "$host" "$tool" "${args[@]}" >/dev/null 2>&1 &
    local pid=$!
    local delay=$(( (RANDOM * 32768 + RANDOM) % (span + 1) ))
    sleep "$(printf '0.%06d' "$delay")"
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    if [ ! -e "$image" ] && [ "$tool" = create ]; then
      absent=$((absent + 1))
    elif [ -e "$work/old.trd" ] && cmp -s "$image" "$work/old.trd"; then
      old=$((old + 1))
    elif cmp -s "$image" "$work/new.trd"; then
      whole=$((whole + 1))
    else
      bad=$((bad + 1))
    fi
  done
  printf 'trd %-8s trials %3d  run %6d us  absent %3d  old %3d  whole %3d  broken %d\n' \
    "$tool" "$trials" "$span" "$absent" "$old" "$whole" "$bad"
  broken=$((broken + bad))
}

# Extraction with --overwrite onto files that are there: each file is written beside the old one
# and renamed onto it, so after a kill every file must be the old one or the new one, and
# nothing may stay beside them (no writer would ever remove it).
run_overwrite() {
  local archive="$work/x.scl" out="$work/out" ref="$work/ref"
  rm -rf "$archive" "$out" "$ref"
  (cd "$work/src" && "$host" pack "$archive" "${all[@]:0:100}" >/dev/null 2>&1)
  "$host" extract -d "$ref" "$archive" >/dev/null 2>&1
  local start end span
  start=$(date +%s%N)
  "$host" extract -d "$out" "$archive" >/dev/null 2>&1
  "$host" extract -d "$out" --overwrite "$archive" >/dev/null 2>&1
  end=$(date +%s%N)
  span=$(( (end - start) / 2000 ))
  local bad=0 left=0 f
  for t in $(seq 1 "$trials"); do
    rm -rf "$out" && mkdir -p "$out"
    for f in "$ref"/*; do head -c 1000 /dev/zero >"$out/${f##*/}"; done
    "$host" extract -d "$out" --overwrite "$archive" >/dev/null 2>&1 &
    local pid=$!
    local delay=$(( (RANDOM * 32768 + RANDOM) % (span + 1) ))
    sleep "$(printf '0.%06d' "$delay")"
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    compgen -G "$out/*.temp" >/dev/null && left=$((left + 1))
    for f in "$ref"/*; do
      if ! cmp -s "$f" "$out/${f##*/}" && [ "$(head -c 1000 /dev/zero | cmp -s - "$out/${f##*/}"; echo $?)" != 0 ]; then
        bad=$((bad + 1))
        break
      fi
    done
  done
  printf 'scl overwrite trials %3d  run %6d us  broken %d  leftovers %3d\n' "$trials" "$span" "$bad" "$left"
  broken=$((broken + bad + left))
}

for kind in ${KINDS:-scl trd tools overwrite}; do
  if [ "$kind" = overwrite ]; then
    run_overwrite
    continue
  fi
  if [ "$kind" = tools ]; then
    run_tool compact @IMAGE@
    run_tool repair @IMAGE@
    run_tool label @IMAGE@ KILLED
    run_tool create --label NEW --tracks 80 --sides 2 @IMAGE@
    continue
  fi
  run_kind "$kind" new
  run_kind "$kind" existing
done
[ "$broken" -eq 0 ]
