#!/bin/sh
# Runs one 32-bit Windows program (a test binary, wcxhost.exe) under i386 Wine run by qemu-i386,
# as made by scripts/setup-wine32.sh in build/wine32 (or $WCX_WINE32). The kernel here runs no
# 32-bit code, so each run enters a private user and mount namespace whose own binfmt_misc
# (Linux 6.7 and later) hands i386 ELF files to qemu-i386: Wine's own child processes (wineboot,
# services, CreateProcess of a test) start that way too, and nothing outside the namespace sees
# it. The Wine server is the host's wineserver64 (the same Wine version), so one server serves
# every run and a persistent one spares each test binary Wine's slow first start.
#   run-wine32.sh PROGRAM.exe [ARGS...]    without DISPLAY on a virtual display of its own
#   run-wine32.sh --server ARGS...         the Wine server of the 32-bit prefix (-k, -w, -p)
here=$(cd "$(dirname "$0")" && pwd)
: "${WCX_WINE32:=$here/../build/wine32}"
W32=$(cd "$WCX_WINE32" 2>/dev/null && pwd) || W32=$WCX_WINE32
if [ ! -x "$W32/i386root/usr/lib/wine/wine" ] || [ ! -x "$W32/qemu-i386" ]; then
  echo "run-wine32: no 32-bit Wine in $W32: run scripts/setup-wine32.sh first" >&2
  exit 1
fi
if [ "$1" != --server ] && [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a sh "$0" "$@"; fi
if [ -z "${WCX_WINE32_NAMESPACE:-}" ]; then
  export WCX_WINE32_NAMESPACE=1
  exec unshare --user --map-root-user --mount sh "$0" "$@"
fi
mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || exit 1
# An i386 executable or shared object (ELF32, little-endian, e_machine 3); F: qemu is opened now.
printf '%s' ":qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:$W32/qemu-i386:F" \
  >/proc/sys/fs/binfmt_misc/register || exit 1
export WCX_WINE32="$W32"
export QEMU_LD_PREFIX="$W32/i386root"
export WINELOADER="$W32/i386root/usr/lib/wine/wine"
export WINESERVER=/usr/lib/wine/wineserver64
# Never a 64-bit prefix that the caller may have exported for the win64 tests.
export WINEPREFIX="${WCX_WINE32_PREFIX:-$W32/prefix}"
export WINEARCH=win32
export WINEDEBUG="${WCX_WINEDEBUG:--all}"
# No Mono and no Gecko: nothing here needs them, and their installers would be fetched.
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ "$1" = --server ]; then
  shift
  exec "$WINESERVER" "$@"
fi
# The program's output goes through a file: a process that it makes Wine start and that outlives
# it (the desktop, a service) inherits its output, and would keep a pipe of ctest's open.
out=$(mktemp)
"$WINELOADER" "$@" >"$out" 2>&1
status=$?
cat "$out"
rm -f "$out"
exit $status
