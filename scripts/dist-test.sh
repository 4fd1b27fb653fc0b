#!/usr/bin/env bash
# Checks the release packages that scripts/dist.sh writes, as a user would receive them:
#   - dist/ holds exactly the three packages and SHA256SUMS, and the sums match;
#   - each package's file list, and pluginst.inf key by key;
#   - the 32-bit .wcx is a PE32 DLL, the .wcx64 a PE32+ DLL, both exporting the interface;
#   - the version resources: read by Windows' own GetFileVersionInfoW under Wine for the 64-bit
#     DLLs, and from the resource section for every DLL and for wcxhost.exe;
#   - the packaged plug-ins work: the Linux wcxhost lists an archive through the plug-in beside
#     it, and the Windows wcxhost does the same through an unpacked .wcx64 under Wine;
#   - the README's Linux install steps, word for word, as an unprivileged user with a fresh home
#     folder; the installed wcxhost then lists an SCL archive and packs and lists a TRD image
#     through the installed plug-ins. INSTALL.txt gives the same commands;
#   - a second run of dist.sh, in another time zone and with another umask, gives the same bytes.
# Prints one line per check and ends with "N passed, M failed"; exits non-zero on a failure.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d)
# The user's home folder: outside $work, which only its owner may enter.
user_home=$(mktemp -d /tmp/dist-test-home.XXXXXX)
passed=0
failed=0

wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || echo wineserver)
wine_used=""
xvfb_pid=""
cleanup() {
  if [ -n "$wine_used" ]; then "$wineserver" -k >/dev/null 2>&1 || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work" "$user_home"
}
trap cleanup EXIT

check() {
  local what=$1 problem=$2
  if [ -z "$problem" ]; then
    echo "ok      $what"
    passed=$((passed + 1))
  else
    echo "FAILED  $what: $problem"
    failed=$((failed + 1))
  fi
}

# Compares two texts; the difference is the problem, if any.
same() {
  diff <(printf '%s\n' "$1") <(printf '%s\n' "$2") | grep '^[<>]' | tr '\n' ' ' || true
}

# --- the packages ---------------------------------------------------------------------------------
# Two runs: the first fourteen hours east of UTC with a tight umask, kept aside for the last
# check; the second as a user runs it, checked in full.
first_run=""
if (umask 077 && TZ=XYZ-14 bash scripts/dist.sh >"$work/dist1.log" 2>&1); then
  cp -a dist "$work/first"
else
  first_run="failed: $(tail -5 "$work/dist1.log")"
fi
if ! bash scripts/dist.sh >"$work/dist2.log" 2>&1; then
  cat "$work/dist2.log"
  check "dist.sh" "failed"
  echo "$passed passed, $failed failed"
  exit 1
fi
check "dist.sh" ""

header=build/linux/generated/wcx_version.h
version=$(sed -nE 's/^#define WCX_VERSION "(.*)"$/\1/p' "$header")
date=$(sed -nE 's/^#define WCX_RELEASE_DATE "(.*)"$/\1/p' "$header")
year=${date%%-*}
tarball="kavro-pelmo-$version-linux-x86_64.tar.gz"
top="kavro-pelmo-$version"

check "dist/ holds the packages and their sums" "$(same "$(ls dist)" \
  "$(printf '%s\n' "Kavro-$version.zip" "Pelmo-$version.zip" SHA256SUMS "$tarball" | sort)")"
check "SHA256SUMS names every package and matches" "$(
  same "$(awk '{print $2}' dist/SHA256SUMS)" "$(printf '%s\n' "Kavro-$version.zip" "Pelmo-$version.zip" "$tarball")"
  (cd dist && sha256sum --quiet -c SHA256SUMS 2>&1)
)"

# A package's time is the release date, in every entry.
check_zip() {
  local product=$1 extension=$2 description=$3 zip="dist/$1-$version.zip" dir="$work/$1" problem
  problem=$(same "$(unzip -Z1 "$zip")" "$(printf '%s\n' "$product.wcx" "$product.wcx64" README.txt pluginst.inf)")
  unzip -tq "$zip" >/dev/null 2>&1 || problem+=" unzip -t fails"
  problem+=$(same "$(unzip -Z -T "$zip" | awk '/^-/ {print $7}' | sort -u)" "${date//-/}.000000")
  check "$zip: file list, integrity and entry times" "$problem"
  mkdir -p "$dir"
  unzip -q "$zip" -d "$dir"

  # Total Commander installs from [plugininstall]: every key, and nothing else.
  problem=$(python3 - "$dir/pluginst.inf" <<'EOF'
import configparser, sys
parser = configparser.ConfigParser(interpolation=None)
parser.optionxform = str
with open(sys.argv[1], encoding="ascii", newline="") as f:
    text = f.read()
if "\r\n" not in text or "\n" in text.replace("\r\n", ""):
    print("line ends are not CRLF throughout")
parser.read_string(text)
print("sections=" + ",".join(parser.sections()))
for key, value in parser.items(parser.sections()[0]):
    print(f"{key}={value}")
EOF
  )
  problem=$(same "$problem" "$(printf '%s\n' "sections=plugininstall" \
    "description=$product $version: ZX Spectrum $description (.$extension) in Total Commander" \
    type=wcx "file=$product.wcx" "defaultdir=$product" "defaultextension=$extension")")
  check "$zip: pluginst.inf" "$problem"

  problem=""
  grep -q "^$product $version ($date)" "$dir/README.txt" || problem+="README.txt does not name $product $version ($date)"
  check "$zip: README.txt" "$problem"
}
check_zip Kavro scl "SCL archives"
check_zip Pelmo trd "TRD disk images"

# --- the Windows DLLs -------------------------------------------------------------------------------
interface=$(awk 'NF && $1 != "EXPORTS" {print $1}' frame/exports.def | sort)

check_pe() {
  local file=$1 format=$2 machine=$3 objdump=$4 problem exports
  problem=$(same "$(python3 tests/release/pe_info.py header "$file" 2>&1)" \
    "$(printf '%s\n' "Format=$format" "Machine=$machine" Dll=1)")
  exports=$("$objdump" -p "$file" |
    awk '/\[Ordinal\/Name Pointer\] Table/ {f = 1; next} f && !NF {f = 0} f && /\[ *[0-9]+\]/ {print $NF}' | sort)
  [ "$exports" = "$interface" ] || problem+=" exports differ from frame/exports.def: $(same "$interface" "$exports")"
  check "${file#"$work/"}: $format DLL with the interface's exports" "$problem"
}

# The version resource every deliverable carries, in version_probe's and pe_info.py's lines.
expected_version() {
  local file=$1 type=$2 description=$3 product=$4
  printf '%s\n' "Signature=0xFEEF04BD" "FixedFileVersion=$version.0" "FixedProductVersion=$version.0" \
    "FixedFileType=$type" "Translation=040904B0" "CompanyName=Kavro and Pelmo developers" \
    "FileDescription=$description" "FileVersion=$version" "InternalName=${file%%.*}" \
    "LegalCopyright=Copyright (C) $year Kavro and Pelmo developers" "OriginalFilename=$file" \
    "ProductName=$product" "ProductVersion=$version"
}

check_resource_section() {
  local path=$1 type=$2 description=$3 product=$4
  check "${path#"$work/"}: version resource from the resource section" "$(same \
    "$(python3 tests/release/pe_info.py version "$path" 2>&1)" \
    "$(expected_version "$(basename "$path")" "$type" "$description" "$product")")"
}

for product in Kavro Pelmo; do
  if [ $product = Kavro ]; then description="SCL archives for Total Commander"; else description="TRD images for Total Commander"; fi
  check_pe "$work/$product/$product.wcx" PE32 i386 i686-w64-mingw32-objdump
  check_pe "$work/$product/$product.wcx64" PE32+ x86-64 x86_64-w64-mingw32-objdump
  check_resource_section "$work/$product/$product.wcx" 2 "$description" $product
  check_resource_section "$work/$product/$product.wcx64" 2 "$description" $product
done
for preset in win32 win64; do
  check_resource_section "build/$preset/bin/wcxhost.exe" 1 "Command-line host for WCX packer plug-ins" "Kavro and Pelmo"
done

# Windows' own reading, under Wine, in a prefix that the win64 tests share.
export WINEPREFIX="${WINEPREFIX:-$root/build/win64/wineprefix}"
probe=build/win64/tests/version_probe.exe
cmake --build --preset win64 --target version_probe wcxhost >"$work/probe-build.log" 2>&1 ||
  cat "$work/probe-build.log"
# One virtual display for every Wine run here: a display inherited from an earlier stage may be
# gone, and one per run would leave Wine's desktop process talking to a closed display.
. scripts/virtual-display.sh
start_virtual_display "$work/xvfb.log" 1024x768x24 || true
wine_used=1
for product in Kavro Pelmo; do
  if [ $product = Kavro ]; then description="SCL archives for Total Commander"; else description="TRD images for Total Commander"; fi
  # Output goes to a file: Wine's service processes may keep a pipe open after the probe ends.
  status=0
  sh cmake/run-wine.sh "$probe" "$work/$product/$product.wcx64" >"$work/probe-$product.txt" \
    2>"$work/probe-$product.err" || status=$?
  problem=$(same "$(tr -d '\r' <"$work/probe-$product.txt")" \
    "$(expected_version "$product.wcx64" 2 "$description" $product)")
  ((status == 0)) || problem+=" exit code $status: $(head -c 300 "$work/probe-$product.err")"
  check "$product.wcx64: version resource through GetFileVersionInfoW (Wine)" "$problem"
done

# The packaged 64-bit plug-in opens an archive for the Windows wcxhost. Sizes and names as the
# Linux build lists them; the times differ in the seconds (DOS times on Windows).
sizes_and_names() { tr -d '\r' | sed -E 's/^( *[0-9]+)  [0-9-]+ [0-9:]+  /\1  /'; }
status=0
sh cmake/run-wine.sh build/win64/bin/wcxhost.exe --plugin "$work/Kavro/Kavro.wcx64" list samples/demo.scl \
  >"$work/wine-list.txt" 2>"$work/wine-list.err" || status=$?
linux_listing=$(build/linux/bin/wcxhost list samples/demo.scl 2>&1)
problem=$(same "$(sizes_and_names <"$work/wine-list.txt")" "$(sizes_and_names <<<"$linux_listing")")
[ -n "$linux_listing" ] || problem+=" the Linux wcxhost listed nothing"
((status == 0)) || problem+=" exit code $status: $(head -c 300 "$work/wine-list.err")"
check "Kavro.wcx64 from the package lists samples/demo.scl under Wine" "$problem"
"$wineserver" -k >/dev/null 2>&1 || true
kill "$xvfb_pid" 2>/dev/null || true
xvfb_pid=""
wine_used=""

# --- the Linux archive ----------------------------------------------------------------------------
problem=$(same "$(tar -tvzf "dist/$tarball" | awk '{print $1, $2, $6}')" "$(printf '%s\n' \
  "drwxr-xr-x 0/0 $top/" "-rw-r--r-- 0/0 $top/INSTALL.txt" "-rwxr-xr-x 0/0 $top/Kavro.wcx" \
  "-rwxr-xr-x 0/0 $top/Pelmo.wcx" "-rwxr-xr-x 0/0 $top/wcxhost")")
problem+=$(same "$(TZ=UTC tar -tvzf "dist/$tarball" | awk '{print $4, $5}' | sort -u)" "$date 00:00")
check "$tarball: file list, modes, owners and times" "$problem"

mkdir -p "$work/linux"
tar -xzf "dist/$tarball" -C "$work/linux"
unpacked="$work/linux/$top"
problem=""
for file in Kavro.wcx Pelmo.wcx; do
  readelf -h "$unpacked/$file" 2>/dev/null | grep -q 'Type: *DYN' || problem+=" $file is no shared object"
  [ "$(nm -D --defined-only "$unpacked/$file" | awk '{print $NF}' | sort)" = \
    "$(printf '%s\nExtensionInitialize\n' "$interface" | sort)" ] || problem+=" $file exports differ"
done
grep -q "^Kavro and Pelmo $version ($date)" "$unpacked/INSTALL.txt" || problem+=" INSTALL.txt does not name the version"
check "$tarball: plug-ins export the interface; INSTALL.txt" "$problem"

check "$tarball: wcxhost --version" "$(same "$("$unpacked/wcxhost" --version 2>&1)" "wcxhost $version ($date)")"
# wcxhost takes the plug-in beside itself, so this loads the packaged Kavro.wcx.
check "$tarball: wcxhost lists samples/demo.scl through the Kavro.wcx beside it" \
  "$(same "$("$unpacked/wcxhost" list samples/demo.scl 2>&1)" "$linux_listing")"

# --- the README's Linux steps ------------------------------------------------------------------------
# As root (CI), the steps run as the user "nobody" would run them; otherwise as the caller. Either
# way with nothing but the home folder, a plain PATH and the archive in ~/Downloads.
as_user() {
  local command=(env -i HOME="$user_home" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 bash -euc "$1")
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=65534 --regid=65534 --clear-groups "${command[@]}"
  else
    "${command[@]}"
  fi
}
readme_steps=$(awk '/^\*\*Double Commander \(Linux\)\.\*\*/ {f = 1} f && /^```sh$/ {c = 1; next} c && /^```$/ {exit} c' README.md)
install_steps=$(awk '/^  1\. In a terminal/ {f = 1} f && /^       [^ ]/ {sub(/^ +/, ""); print} f && /^  2\./ {exit}' "$unpacked/INSTALL.txt")
problem=""
[ -n "$readme_steps" ] || problem="no install commands in the README's Double Commander part"
grep -q 'cd ~/Downloads' README.md || problem+=" the README does not start in ~/Downloads"
problem+=$(same "$install_steps" "${readme_steps//<version>/$version}")
check "README.md and INSTALL.txt give the same Linux install commands" "$problem"

mkdir -p "$user_home/Downloads"
cp --preserve=timestamps "dist/$tarball" samples/demo.scl "$user_home/Downloads/"
printf 'packed by the installed wcxhost\n' >"$user_home/Downloads/new.C"
[ "$(id -u)" -ne 0 ] || chown -R 65534:65534 "$user_home"
installed="$user_home/.local/lib/$top"
problem=""
if ! as_user "cd ~/Downloads
${readme_steps//<version>/$version}" >"$work/install.out" 2>&1; then
  problem="the steps failed: $(tail -5 "$work/install.out" | tr '\n' ' ')"
fi
problem+=$(same "$(cat "$work/install.out")" "wcxhost $version ($date)")
for file in Kavro.wcx Pelmo.wcx wcxhost INSTALL.txt; do
  [ -f "$installed/$file" ] || problem+=" no ~/.local/lib/$top/$file"
done
check "the README's Linux steps, word for word, as $(if [ "$(id -u)" -eq 0 ]; then echo 'user nobody'; else id -un; fi) with a fresh home" "$problem"

# The plug-ins where the README has the user pick them, loaded by the installed wcxhost.
wcxhost_of_user="~/.local/lib/$top/wcxhost"
check "the installed wcxhost lists an SCL archive through the installed Kavro.wcx" "$(same \
  "$(as_user "cd ~/Downloads && $wcxhost_of_user --plugin ~/.local/lib/$top/Kavro.wcx list demo.scl" 2>&1)" \
  "$linux_listing")"
listing=$(as_user "cd ~/Downloads && $wcxhost_of_user --plugin ~/.local/lib/$top/Pelmo.wcx pack game.trd new.C &&
  $wcxhost_of_user list --json game.trd" 2>&1)
problem=""
grep -q '"name": "000!   new.C", "size": 32,' <<<"$listing" || problem="listing: $listing"
check "the installed wcxhost packs and lists a new TRD image through the installed Pelmo.wcx" "$problem"

# --- reproducible -------------------------------------------------------------------------------------
problem=$first_run
if [ -z "$problem" ]; then
  problem=$(same "$(ls "$work/first")" "$(ls dist)")
  for file in "$work"/first/*; do
    cmp -s "$file" "dist/$(basename "$file")" || problem+=" $(basename "$file") differs"
  done
fi
check "two dist.sh runs (another time zone and umask) give byte-identical packages" "$problem"

echo "$passed passed, $failed failed"
((failed == 0))
