#!/bin/sh
# Runs one Windows test binary under 64-bit Wine with a prefix private to the build tree.
# A display is needed for real message boxes; without one we bring up a virtual one.
: "${WINEPREFIX:=${WCX_WINEPREFIX:-$(pwd)/wineprefix}}"
export WINEPREFIX
export WINEDEBUG=-all
WINE=/usr/lib/wine/wine64
[ -x "$WINE" ] || WINE=wine64
if [ ! -d "$WINEPREFIX" ]; then
  # Two tests may race to create the prefix; the lock makes one of them do it.
  mkdir -p "$(dirname "$WINEPREFIX")"
  flock "$WINEPREFIX.lock" sh -c "[ -d '$WINEPREFIX' ] || '$WINE' wineboot -i >/dev/null 2>&1" 
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a "$WINE" "$@"
fi
exec "$WINE" "$@"
