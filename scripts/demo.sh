#!/usr/bin/env bash
# Builds the Linux plug-ins and wcxhost, then lists, tests and extracts a small SCL archive.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "${JOBS:-2}" --target Kavro Pelmo wcxhost

host=build/linux/bin/wcxhost
out=build/demo-extracted
rm -rf "$out"
set -x
"$host" list samples/demo.scl
"$host" list --json samples/demo.scl
"$host" test samples/demo.scl
"$host" extract -d "$out" samples/demo.scl
{ set +x; } 2>/dev/null
ls -l "$out"

real=../shared/samples/zx-evo/UMT2_3.SCL
if [ -f "$real" ]; then
  set -x
  "$host" list "$real"
  "$host" test "$real"
else
  echo "($real is not here; nothing more to show)"
fi
