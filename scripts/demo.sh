#!/usr/bin/env bash
# Builds the Linux plug-ins and wcxhost, then shows the whole job on the bundled sample: lists,
# tests and extracts a small SCL archive, creates a new SCL archive and a new TRD image from the
# extracted files, adds a file to each, deletes one and lists what is left.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "${JOBS:-2}" --target Kavro Pelmo wcxhost

host=build/linux/bin/wcxhost
out=build/demo-extracted
made=build/demo-packed
rm -rf "$out" "$made"
mkdir -p "$made"
set -x
"$host" list samples/demo.scl
"$host" list --json samples/demo.scl
"$host" test samples/demo.scl
"$host" extract -d "$out" samples/demo.scl
{ set +x; } 2>/dev/null
ls -l "$out"

# The extracted files go back in under the names they were extracted with; a plain file's name
# gives its TR-DOS name and type.
printf '10 PRINT "added by the demo"\n' >"$made/added.T"
set -x
"$host" pack "$made/new.scl" "$out"/*
"$host" pack "$made/new.trd" "$out"/*
"$host" pack "$made/new.scl" "$made/added.T"
"$host" pack "$made/new.trd" "$made/added.T"
"$host" list "$made/new.scl"
"$host" list "$made/new.trd"
"$host" delete "$made/new.scl" "000!   hello.B"
"$host" delete "$made/new.trd" "000!   hello.B"
{ set +x; } 2>/dev/null
echo "(Kavro writes the SCL archive anew without the file; Pelmo marks it deleted in the TRD"
echo " image's catalogue, so the numbers of the files behind it stay)"
set -x
"$host" list "$made/new.scl"
"$host" list "$made/new.trd"
"$host" test "$made/new.scl"
{ set +x; } 2>/dev/null

real=../shared/samples/zx-evo/UMT2_3.SCL
if [ -f "$real" ]; then
  set -x
  "$host" list "$real"
  "$host" test "$real"
else
  echo "($real is not here; nothing more to show)"
fi
