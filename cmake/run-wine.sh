#!/bin/sh
# Runs one Windows test binary under 64-bit Wine with a prefix private to the build tree.
# A display is needed for real message boxes; without one we bring up a virtual one.
: "${WINEPREFIX:=${WCX_WINEPREFIX:-$(pwd)/wineprefix}}"
export WINEPREFIX
export WINEDEBUG=-all
WINE=/usr/lib/wine/wine64
[ -x "$WINE" ] || WINE=wine64
WINESERVER=/usr/lib/wine/wineserver64
[ -x "$WINESERVER" ] || WINESERVER=wineserver
if [ ! -d "$WINEPREFIX" ]; then
  # Two tests may race to create the prefix; the lock makes one of them do it. The server that
  # wineboot started must be gone before a test starts one of its own with the right display.
  # Unmanaged windows spare Wine the wait for a window manager that Xvfb does not have.
  mkdir -p "$(dirname "$WINEPREFIX")"
  flock "$WINEPREFIX.lock" sh -c "[ -d '$WINEPREFIX' ] || { '$WINE' wineboot -i >/dev/null 2>&1; \
'$WINE' reg add 'HKCU\\Software\\Wine\\X11 Driver' /v Managed /d N /f >/dev/null 2>&1; \
'$WINESERVER' -w; }"
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a "$WINE" "$@"
fi
exec "$WINE" "$@"
