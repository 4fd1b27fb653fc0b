#!/usr/bin/env bash
# Takes the pictures of the settings dialogs for the README: each 64-bit plug-in's dialog, opened
# by `wcxhost config` under Wine on a virtual display, saved as docs/kavro-options.png and
# docs/pelmo-options.png, each once it has finished painting (the script fails when a dialog
# never stops changing). Needs the win64 build, Xvfb, x11-utils (xwininfo) and imagemagick.
# With "win32": Kavro's dialog from the win32 build under the 32-bit Wine of
# scripts/setup-wine32.sh, saved as docs/kavro-options-32.png.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
preset=${1:-win64}
case $preset in
  win64) products=(Kavro Pelmo) suffix=wcx64 picture=options ;;
  win32) products=(Kavro) suffix=wcx picture=options-32 ;;
  *) echo "usage: $0 [win64|win32]" >&2; exit 2 ;;
esac
bin="$root/build/$preset/bin"
[ -x "$bin/wcxhost.exe" ] || { echo "build the $preset preset first" >&2; exit 1; }
for tool in Xvfb xwininfo import; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install xvfb x11-utils imagemagick)" >&2; exit 1; }
done

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=wineserver
export WINEPREFIX="$root/build/win64/wineprefix" WINEDEBUG=-all
if [ "$preset" = win32 ]; then
  wine=(sh "$root/cmake/run-wine32.sh")
  wineserver=(sh "$root/cmake/run-wine32.sh" --server)
  WINEPREFIX="$root/build/wine32/prefix"
  [ -f "$root/build/wine32/ready" ] || { echo "run scripts/setup-wine32.sh first" >&2; exit 1; }
else
  wine=("$wine")
  wineserver=("$wineserver")
fi

. scripts/virtual-display.sh
xvfb_pid=""
# The plug-ins are shown where a user would install them (C:\Plugins\wcx\...), as copies of
# their own, so that the build's settings files stay out of the picture.
work="$WINEPREFIX/drive_c/Plugins/wcx"
host_pid=""
shots=$(mktemp -d)
finish() {
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; fi
  "${wineserver[@]}" -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work" "$shots"
}
trap finish EXIT
start_virtual_display /dev/null 1024x768x24
# The prefix as the tests make it (unmanaged windows: Wine draws the frames itself).
[ "$preset" = win32 ] || sh cmake/run-wine.sh cmd /c exit >/dev/null 2>&1 || true

# capture_settled WINDOW OUT: the window's picture as OUT once it has stopped changing; fails
# when it still changes after settle_limit seconds or cannot be taken.
settle_limit=${SETTLE_LIMIT:-30}
capture_settled() {
  local window=$1 out=$2 previous="$shots/previous.ppm" current="$shots/current.ppm"
  local deadline=$(($(date +%s) + settle_limit))
  rm -f "$previous" "$current"
  while (($(date +%s) < deadline)); do
    sleep 0.5
    import -window "$window" "$current" 2>/dev/null || continue
    if [ -s "$previous" ] && cmp -s "$previous" "$current"; then
      # No time stamps in the file, so unchanged pictures stay unchanged in git.
      convert "$current" -strip "$out"
      return 0
    fi
    mv "$current" "$previous"
  done
  return 1
}

mkdir -p docs
for product in "${products[@]}"; do
  rm -rf "$work/$product"
  mkdir -p "$work/$product"
  cp "$bin/$product.$suffix" "$work/$product/"
  "${wine[@]}" "$bin/wcxhost.exe" --plugin "C:\\Plugins\\wcx\\$product\\$product.$suffix" config >/dev/null 2>&1 &
  host_pid=$!
  # Wine may make the X window before it shows it: wait until one of that title is viewable.
  window=""
  for _ in $(seq 1200); do
    for candidate in $(xwininfo -root -tree 2>/dev/null | awk -v t="\"$product options\"" 'index($0, t) {print $1}'); do
      if xwininfo -id "$candidate" 2>/dev/null | grep -q "Map State: IsViewable"; then window=$candidate; fi
    done
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "no $product dialog appeared" >&2; exit 1; }
  # Wine paints the controls one after another, and on a busy machine a while after the window
  # shows: take pictures until two in a row, half a second apart, are the same.
  out="docs/${product,,}-$picture.png"
  capture_settled "$window" "$out" || { echo "the $product dialog never finished painting" >&2; exit 1; }
  echo "wrote $out"
  kill "$host_pid" 2>/dev/null || true
  wait "$host_pid" 2>/dev/null || true
  host_pid=""
  "${wineserver[@]}" -k >/dev/null 2>&1 || true
done
