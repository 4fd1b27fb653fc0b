#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need. Nothing is fetched when
# every package is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ googletest        # the Linux build and GoogleTest's source
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 # the Windows plug-ins
  wine64 xvfb xauth                       # the Windows tests, with a virtual display
  g++-multilib qemu-user                  # the 32-bit Linux build and its tests
  attr                                    # extended attributes (creation times on Linux)
  python3 unzip                           # the release packages and their checks
  clang libclang-rt-14-dev                # the fuzz targets (libFuzzer, linux-fuzz preset)
  doublecmd-gtk xdotool x11-utils imagemagick # the real-host test under Double Commander
  hyperfine time                          # bench/run.sh: timings and peak memory
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if ((${#missing[@]} == 0)); then
  echo "install-deps: all ${#packages[@]} packages are installed"
  exit 0
fi

sudo=()
if [ "$(id -u)" != 0 ]; then sudo=(sudo); fi
echo "install-deps: installing ${missing[*]}"
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
