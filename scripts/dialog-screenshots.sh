#!/usr/bin/env bash
# Takes the pictures of the settings dialogs for the README: each 64-bit plug-in's dialog, opened
# by `wcxhost config` under Wine on a virtual display, saved as docs/kavro-options.png and
# docs/pelmo-options.png. Needs the win64 build, Xvfb, x11-utils (xwininfo) and imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bin="$root/build/win64/bin"
[ -x "$bin/wcxhost.exe" ] || { echo "build the win64 preset first" >&2; exit 1; }
for tool in Xvfb xwininfo import; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install xvfb x11-utils imagemagick)" >&2; exit 1; }
done

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=wineserver
export WINEPREFIX="$root/build/win64/wineprefix" WINEDEBUG=-all

display=90
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
Xvfb ":$display" -nolisten tcp -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb_pid=$!
work=$(mktemp -d)
host_pid=""
finish() {
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; fi
  "$wineserver" -k >/dev/null 2>&1 || true
  kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
for _ in $(seq 100); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.1
done
export DISPLAY=":$display"
# The prefix as the tests make it (unmanaged windows: Wine draws the frames itself).
sh cmake/run-wine.sh cmd /c exit >/dev/null 2>&1 || true

mkdir -p docs
for product in Kavro Pelmo; do
  # A copy of its own, so that the build's settings files stay out of the picture.
  mkdir -p "$work/$product"
  cp "$bin/$product.wcx64" "$work/$product/"
  "$wine" "$bin/wcxhost.exe" --plugin "Z:${work//\//\\}\\$product\\$product.wcx64" config >/dev/null 2>&1 &
  host_pid=$!
  window=""
  for _ in $(seq 300); do
    window=$(xwininfo -root -tree 2>/dev/null | awk -v t="\"$product options\"" 'index($0, t) {print $1; exit}')
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "no $product dialog appeared" >&2; exit 1; }
  sleep 1  # let it paint
  out="docs/${product,,}-options.png"
  import -window "$window" "$out"
  echo "wrote $out"
  kill "$host_pid" 2>/dev/null || true
  wait "$host_pid" 2>/dev/null || true
  host_pid=""
  "$wineserver" -k >/dev/null 2>&1 || true
done
