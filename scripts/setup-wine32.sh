#!/usr/bin/env bash
# setup-wine32.sh [DIR]: makes DIR (default build/wine32) able to run 32-bit Windows programs on
# a Debian 12 x86-64 machine whose kernel runs no 32-bit code, for cmake/run-wine32.sh (the win32
# preset's test runner):
#   DIR/i386root   Debian 12's i386 Wine, the same version as the host's wine64, unpacked with
#                  its C library, fonts and X11 client libraries (nothing installed on the
#                  system's i386 side; dpkg's architectures stay as they are);
#   DIR/qemu-i386  the static qemu-i386 10 of bookworm-backports: Debian 12's own qemu 7.2 runs
#                  Wine far too slowly (most of a minute of CPU per process start);
#   DIR/prefix     the 32-bit Wine prefix, made once here because a first start takes minutes.
# The packages come from the machine's own Debian sources, with bookworm-backports added, through
# a private apt whose lists, cache and status live in DIR/apt: the system's apt sources, lists
# and package status are not touched. A second run with the same host Wine and the same script
# does nothing; DIR/ready marks a finished set-up.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
dir=${1:-build/wine32}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

sudo=()
if [ "$(id -u)" != 0 ]; then sudo=(sudo); fi

# Host tools: wine64 gives wineserver64, whose protocol the i386 side must speak (same version);
# libz-mingw-w64 gives the zlib1.dll that Wine loads as a builtin; unshare is in util-linux.
missing=()
for package in wine64 libz-mingw-w64 xvfb xauth util-linux; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]} > 0)); then
  echo "setup-wine32: installing ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

wine_version=$(dpkg-query -W -f='${Version}' wine64)
key="wine $wine_version, $(sha256sum "$root/scripts/setup-wine32.sh" | cut -c1-16)"
if [ -f "$dir/ready" ] && [ "$(cat "$dir/ready")" = "$key" ]; then
  echo "setup-wine32: $dir is ready ($key)"
  exit 0
fi
rm -f "$dir/ready"
started=$(date +%s)

# --- a private apt that sees i386 and bookworm-backports -------------------------------------
apt="$dir/apt"
rm -rf "$apt/sources" "$apt/lists"
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources" "$apt/prefs"
: >"$apt/status"
# The machine's Debian 12 sources as they are (deb822 .sources files and one-line .list files),
# with bookworm-backports beside every bookworm suite; sources of other suites are left out.
for file in /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] || continue
  awk '
    function flush() {
      if (keep) printf "%s\n", stanza
      stanza = ""; keep = 0
    }
    /^[[:space:]]*$/ { flush(); next }
    /^Suites:/ {
      line = $0; backports = 0
      for (i = 2; i <= NF; i++) {
        if ($i ~ /^bookworm(-[a-z]+)?$/) keep = 1
        if ($i == "bookworm") backports = 1
        if ($i == "bookworm-backports") backports = 0
      }
      if (backports) line = line " bookworm-backports"
      stanza = stanza line "\n"; next
    }
    { stanza = stanza $0 "\n" }
    END { flush() }
  ' "$file" >"$apt/sources/$(basename "$file")"
done
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$file" ] || continue
  awk '
    $1 == "deb" {
      i = 2
      if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
      suite = $(i + 1)
      if (suite !~ /^bookworm(-[a-z]+)?$/) next
      print
      if (suite == "bookworm") { $(i + 1) = "bookworm-backports"; print }
    }
  ' "$file" >"$apt/sources/$(basename "$file")"
done
grep -rqs bookworm-backports "$apt/sources" || { echo "setup-wine32: no Debian 12 (bookworm) source in /etc/apt" >&2; exit 1; }

cat >"$apt/apt.conf" <<EOF
APT::Architecture "i386";
APT::Architectures { "i386"; "amd64"; };
Dir::State::Lists "$apt/lists";
Dir::State::status "$apt/status";
Dir::State::extended_states "$apt/extended_states";
Dir::Cache "$apt/cache";
Dir::Cache::archives "$apt/cache/archives";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$apt/sources";
Dir::Etc::Preferences "/dev/null";
Dir::Etc::PreferencesParts "$apt/prefs";
Debug::NoLocking "1";
APT::Sandbox::User "$(id -un)";
EOF
export APT_CONFIG="$apt/apt.conf"
apt-get update -qq
# Wine itself without its large optional dependency closure; the C library, the font and the X11
# client libraries with theirs (an empty status: everything they need is fetched); qemu-user 10
# from bookworm-backports for its static qemu-i386. Downloaded .debs stay in the cache.
rm -f "$apt"/cache/archives/libwine_* "$apt"/cache/archives/wine32_* "$apt"/cache/archives/qemu-user_*
(cd "$apt/cache/archives" && apt-get download -qq "libwine:i386=$wine_version" "wine32:i386=$wine_version" \
  "qemu-user:amd64/bookworm-backports")
apt-get install -qq -y --download-only --no-install-recommends libc6 libgcc-s1 libfreetype6 \
  libfontconfig1 libx11-6 libxext6 libxrender1 libxrandr2 libxi6 libxfixes3 libxcursor1 \
  libxcomposite1 libxinerama1 libxxf86vm1 >/dev/null

# --- the unpacked trees ------------------------------------------------------------------------
rm -rf "$dir/i386root" "$dir/qemu-i386" "$dir/qemu-user" "$dir/prefix"
mkdir -p "$dir/i386root"
for deb in "$apt"/cache/archives/*.deb; do
  case "$(basename "$deb")" in
    qemu-user_*)
      dpkg-deb -x "$deb" "$dir/qemu-user"
      mv "$dir/qemu-user/usr/bin/qemu-i386" "$dir/qemu-i386"
      rm -rf "$dir/qemu-user" ;;
    *_i386.deb | *_all.deb) dpkg-deb -x "$deb" "$dir/i386root" ;;
  esac
done
"$dir/qemu-i386" --version | head -1
# What libwine's postinst does: zlib1.dll from libz-mingw-w64, marked as a Wine builtin DLL.
for pair in i686:i386 x86_64:x86_64; do
  in=/usr/${pair%%:*}-w64-mingw32/lib/zlib1.dll
  out=$dir/i386root/usr/lib/i386-linux-gnu/wine/${pair##*:}-windows/zlib1.dll
  [ -d "$(dirname "$out")" ] || continue
  { head -c 64 "$in"; printf 'Wine builtin DLL'; head -c 16 /dev/zero; tail -c +97 "$in"; } >"$out"
done
printf 'include /etc/ld.so.conf.d/*.conf\n' >"$dir/i386root/etc/ld.so.conf"
ldconfig -r "$dir/i386root"

# --- the prefix ----------------------------------------------------------------------------------
# Made through the runner itself, on a display of its own, so that it is exactly what the tests
# get; the server that made it is waited for.
WCX_WINE32="$dir" sh "$root/cmake/run-wine32.sh" wineboot -i >"$dir/prefix.log" 2>&1 || true
WCX_WINE32="$dir" sh "$root/cmake/run-wine32.sh" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
  >>"$dir/prefix.log" 2>&1 || true
WCX_WINE32="$dir" sh "$root/cmake/run-wine32.sh" --server -w
[ -f "$dir/prefix/system.reg" ] || { cat "$dir/prefix.log" >&2; echo "setup-wine32: no prefix made" >&2; exit 1; }

echo "$key" >"$dir/ready"
echo "setup-wine32: $dir is ready in $(($(date +%s) - started)) s ($(du -sh "$apt/cache/archives" | cut -f1) of packages)"
