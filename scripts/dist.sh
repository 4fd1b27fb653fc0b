#!/usr/bin/env bash
# Builds the release deliverables and writes the packages into dist/:
#   Kavro-<version>.zip, Pelmo-<version>.zip   for Total Commander (32- and 64-bit plug-in,
#                                              README.txt, pluginst.inf for one-click install)
#   kavro-pelmo-<version>-linux-x86_64.tar.gz  for Double Commander (both plug-ins, wcxhost,
#                                              INSTALL.txt)
#   SHA256SUMS                                 over the three packages
# Uses the build folders of the linux, win64 and win32 presets, configuring only those that are
# not yet, and builds just the deliverables: after a full build this builds nothing.
# The same source gives the same package bytes (see scripts/dist_pack.py).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-2}
out="$root/dist"
stage="$root/build/dist-stage"

for preset in linux win64 win32; do
  if [ ! -f "build/$preset/build.ninja" ]; then
    echo "dist: configuring $preset"
    cmake --preset "$preset" >/dev/null
  fi
  cmake --build --preset "$preset" -j "$jobs" --target Kavro Pelmo wcxhost
done

# The one version number, as CMake wrote it from the project.
header=build/linux/generated/wcx_version.h
version=$(sed -nE 's/^#define WCX_VERSION "(.*)"$/\1/p' "$header")
date=$(sed -nE 's/^#define WCX_RELEASE_DATE "(.*)"$/\1/p' "$header")
if [ -z "$version" ] || [ -z "$date" ]; then
  echo "dist: no version in $header" >&2
  exit 1
fi
for preset in win64 win32; do
  if ! cmp -s "$header" "build/$preset/generated/wcx_version.h"; then
    echo "dist: build/$preset was configured from another version; reconfigure it" >&2
    exit 1
  fi
done

# Release copies without debug information or symbol tables; the build folders keep theirs for
# debugging. strip writes a PE file's time stamp from SOURCE_DATE_EPOCH: the release date,
# midnight UTC.
SOURCE_DATE_EPOCH=$(date -u -d "$date" +%s)
export SOURCE_DATE_EPOCH
rm -rf "$stage"
mkdir -p "$stage/win32" "$stage/win64" "$stage/linux"
for file in Kavro.wcx Pelmo.wcx; do
  i686-w64-mingw32-strip --strip-all -o "$stage/win32/$file" "build/win32/bin/$file"
  x86_64-w64-mingw32-strip --strip-all -o "$stage/win64/${file}64" "build/win64/bin/${file}64"
  strip --strip-all -o "$stage/linux/$file" "build/linux/bin/$file"
done
strip --strip-all -o "$stage/linux/wcxhost" build/linux/bin/wcxhost

rm -rf "$out"
mkdir -p "$out"
python3 scripts/dist_pack.py --version "$version" --date "$date" --stage "$stage" \
  --templates packaging --out "$out"
rm -rf "$stage"
echo "dist: version $version ($date):"
(cd "$out" && cat SHA256SUMS)
