#!/usr/bin/env bash
# Drives the real Double Commander with Kavro and Pelmo under a virtual display:
#   - opens a copy of a sample SCL archive and of a sample TRD image, copies every file out (F5)
#     and compares the bytes with what `wcxhost extract` writes;
#   - packs two files into each archive from the other panel (F5) and deletes one (F8), then
#     checks the archives with `wcxhost list`;
#   - packs a file too large for an SCL archive (even as a chain) and sees one box, the plug-in's,
#     and no other;
#   - copies the SCL archive's files out again onto the copies already there, answers
#     Overwrite, and finds the archive's bytes;
#   - opens an SCL archive named .dat by its content (Ctrl+PgDn);
#   - opens Kavro's options dialog, toggles "Quorb compatible", types into the read-only
#     separator field, presses OK and finds the settings file written in the host's
#     configuration folder, the separator unchanged, and `wcxhost config` showing that file;
#   - installs the plug-ins again into a folder of a new release, registers those, and finds
#     the setting kept: the host and wcxhost list the archive in the Quorb form.
# Screenshots go to BUILD/dc-test/ (listing.png, options.png, and failure.png when a step fails).
# They are the README's pictures, so the host sees what a user's machine shows: its configuration
# folder, the plug-ins and the archives live in /home/user (a folder of BUILD/dc-test bound there
# in a mount namespace of the host's own). Where no namespace can be made, the host sees the build
# folder, and the run says so.
# Every wait has a time limit; a window that never comes ends the run with the host's log.
#
# usage: scripts/dc-test.sh [BUILD_DIR]      (default: build/linux; the plug-ins and wcxhost in
#        BUILD_DIR/bin). Exits 0 when every check passed, 77 when it cannot run here (no Double
#        Commander, no X tools, no samples), 1 otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/linux}" && pwd)
bin=$build/bin
samples=${WCX_SAMPLES_DIR:-$root/../shared/samples}
scl_sample="$samples/zx-evo/STORM13(3D13).SCL"
trd_sample="$samples/unreal-ng/z80bltst.trd"
# Seconds: the host's start under a busy machine, and one file operation.
start_limit=${DC_START_LIMIT:-90}
step_limit=${DC_STEP_LIMIT:-30}

skip() { echo "dc-test: skipped: $*"; exit 77; }
for tool in doublecmd Xvfb xdotool xdpyinfo import; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh)"
done
[ -f "$scl_sample" ] && [ -f "$trd_sample" ] || skip "the sample archives are not in $samples"
for file in Kavro.wcx Pelmo.wcx wcxhost; do
  [ -f "$bin/$file" ] || { echo "dc-test: $bin/$file is missing; build the linux preset first"; exit 1; }
done

work=$build/dc-test
rm -rf "$work"
# $home is the user's home folder as this script reaches it, $dc_home as the host sees it.
home=$work/home/user
dc_home=/home/user
mkdir -p "$work"/{wcxhost-scl,wcxhost-trd}
mkdir -p "$home"/{.config/doublecmd,.local/lib/kavro-pelmo-1,.local/lib/kavro-pelmo-2,scl,trd,dat,from-scl,from-trd,new,upgraded}
# As root a mount namespace will do; otherwise one inside a user namespace, where the system
# allows those.
bind_home='mount --bind "$1" /home && shift && exec "$@"'
in_namespace=()
for candidate in "unshare --mount" "unshare --user --map-root-user --mount"; do
  if $candidate sh -c "$bind_home" sh "$work/home" test -d "$dc_home/.config/doublecmd" 2>/dev/null; then
    read -ra in_namespace <<<"$candidate"
    break
  fi
done
((${#in_namespace[@]})) || dc_home=$home
config=$home/.config/doublecmd
# Release "1" as the README installs it; release "2" comes beside it for the upgrade step.
plugins=$home/.local/lib/kavro-pelmo-1
cp "$bin/Kavro.wcx" "$bin/Pelmo.wcx" "$plugins/"
scl=$home/scl/storm.scl
trd=$home/trd/z80bltst.trd
cp --preserve=timestamps "$scl_sample" "$scl"
cp --preserve=timestamps "$trd_sample" "$trd"
dat=$home/dat/storm.dat
cp --preserve=timestamps "$scl_sample" "$dat"
# Two small files to pack: a regular host name and a plain file name.
printf 'first file packed by Double Commander\n' >"$home/new/001!   packed1.C"
head -c 700 /dev/urandom >"$home/new/second.bin"
# register RELEASE: the host's configuration names the plug-ins of that release's folder, with
# the Flags the host stores when a user adds them (GetPackerCaps: 95 with opening by content).
register() {
  cat >"$config/doublecmd.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<doublecmd DCVersion="$(dpkg-query -W -f='${Version}' doublecmd-gtk 2>/dev/null | sed 's/-.*//' || echo 1.0.10)" ConfigVersion="13">
  <Plugins><WcxPlugins>
    <WcxPlugin Enabled="True"><ArchiveExt>scl</ArchiveExt><Path>$dc_home/.local/lib/kavro-pelmo-$1/Kavro.wcx</Path><Flags>95</Flags></WcxPlugin>
    <WcxPlugin Enabled="True"><ArchiveExt>trd</ArchiveExt><Path>$dc_home/.local/lib/kavro-pelmo-$1/Pelmo.wcx</Path><Flags>95</Flags></WcxPlugin>
  </WcxPlugins></Plugins>
</doublecmd>
EOF
}
register 1
# wcxhost is told the host's configuration folder, as the host tells the plug-ins: both then
# read the same settings, and the user's own folder is never touched.
wcxhost() { "$bin/wcxhost" --config-dir "$config" "$@"; }
# Kavro's settings already live in the host's configuration folder (saved there before): with
# no file beside the plug-in, that is the file in use.
printf '[Kavro]\r\nDetectHobeta=1\r\n' >"$config/Kavro.cfg"

log=$work/doublecmd.log
main=""
xvfb_pid=""
dc_pid=""
cleanup() {
  if [ -n "$dc_pid" ]; then kill "$dc_pid" 2>/dev/null || true; fi
  sleep 0.5
  if [ -n "$dc_pid" ]; then kill -9 "$dc_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

started=$(date +%s)
say() { echo "dc-test: [$(($(date +%s) - started)) s] $*"; }

windows() {
  local w
  for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    echo "$w $(xdotool getwindowname "$w" 2>/dev/null)"
  done
}

fail() {
  echo "dc-test: FAILED: $*"
  if [ -n "${DISPLAY:-}" ]; then
    import -window root "$work/failure.png" 2>/dev/null && echo "dc-test: screenshot $work/failure.png"
    echo "dc-test: visible windows:"
    windows | sed 's/^/  /'
  fi
  echo "dc-test: the host's log ($log), last lines:"
  tail -n 40 "$log" 2>/dev/null | sed 's/^/  | /'
  exit 1
}

# wait_for SECONDS WHAT COMMAND...: polls COMMAND until it succeeds; fails after SECONDS, or
# at once when the host ends or shows a box (its boxes are titled "Double Commander"), unless
# boxes_expected is set.
boxes_expected=""
wait_for() {
  local limit=$1 what=$2
  shift 2
  local deadline=$(($(date +%s) + limit)) box
  until "$@" >/dev/null 2>&1; do
    if [ -n "$dc_pid" ] && ! kill -0 "$dc_pid" 2>/dev/null; then
      fail "Double Commander ended while waiting for $what"
    fi
    if [ -n "$main" ] && [ -z "$boxes_expected" ]; then
      box=$(others | grep -E '^[0-9]+ (Double Commander|Error.*)$' || true)
      [ -z "$box" ] && box=$(others | grep -F '[Waiting for user response]' || true)
      [ -z "$box" ] || { sleep 0.5; fail "a box came up while waiting for $what: $box"; }
    fi
    (($(date +%s) < deadline)) || fail "no $what after $limit s"
    sleep 0.25
  done
}

window_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
has_window() { [ -n "$(window_named "$1")" ]; }
no_window() { [ -z "$(window_named "$1")" ]; }

# Visible windows other than the main one: dialogs, progress windows, boxes.
others() { windows | grep -v "^$main " || true; }
has_other() { [ -n "$(others)" ]; }
no_other() { [ -z "$(others)" ]; }
# Only the main window may be visible between steps: anything else is a box the step raised.
only_main_window() {
  local extra
  extra=$(others)
  [ -z "$extra" ] || fail "unexpected window(s) after $1: $(tr '\n' ';' <<<"$extra")"
}

count_files() { find "$1" -maxdepth 1 -type f | wc -l; }
has_count() { [ "$(count_files "$1")" -eq "$2" ]; }
list_count() { wcxhost --plugin "$2" list "$1" | grep -c . || true; }
# The TR-DOS names and types of an archive's files, without size, date and number.
list_names() {
  wcxhost --plugin "$2" list "$1" | sed -E 's/^ *[0-9]+  [^ ]+ [^ ]+  //; s/^[0-9A-F]+! *//'
}
listed() { [ "$(list_count "$1" "$2")" -eq "$3" ]; }

# shot NAME [WINDOW]: the window (the main one by default) as BUILD/dc-test/NAME.
shot() {
  import -window "${2:-$main}" "$work/$1" || fail "no screenshot $1"
  say "screenshot $work/$1"
}

# --- the display and the host ---------------------------------------------------------------------
display_file=$work/display
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_for 20 "virtual display" test -s "$display_file"
export DISPLAY=":$(head -1 "$display_file")"
wait_for 20 "answer from display $DISPLAY" xdpyinfo
say "display $DISPLAY"

# start_host LEFT RIGHT: the folders of the two panels, below the home folder.
start_host() {
  if ((${#in_namespace[@]})); then
    # unshare and sh hand their process on (exec), so dc_pid ends up as the host's own.
    HOME=$dc_home "${in_namespace[@]}" sh -c "$bind_home" sh \
      "$work/home" doublecmd --config-dir="$dc_home/.config/doublecmd" --no-splash \
      -L "$dc_home/$1" -R "$dc_home/$2" >>"$log" 2>&1 &
  else
    say "no mount namespace here: the host sees the build folder, unfit for the README's pictures"
    HOME=$dc_home doublecmd --config-dir="$dc_home/.config/doublecmd" --no-splash \
      -L "$dc_home/$1" -R "$dc_home/$2" >>"$log" 2>&1 &
  fi
  dc_pid=$!
  wait_for "$start_limit" "Double Commander main window" has_window "^Double Commander"
  main=$(window_named "^Double Commander")
  # A known size and place, so that the panels are where the clicks below expect them.
  xdotool windowmove "$main" 0 0 windowsize --sync "$main" 1200 700
  sleep 1
  say "Double Commander is up"
}

# Keyboard focus follows the pointer: the points are empty spots of the two file lists.
focus_left() { xdotool mousemove 250 550 click 1; sleep 0.3; }
focus_right() { xdotool mousemove 850 550 click 1; sleep 0.3; }
keys() { xdotool key --delay 80 "$@"; }
# Types a command into the host's command line (below the panels) and runs it in the panel
# that had the focus last.
command_line() {
  xdotool mousemove 500 661 click 1
  sleep 0.3
  xdotool type --delay 20 "$1"
  keys Return
  sleep 0.7
}

# open_archive ARCHIVE: the archive is alone in the folder shown in the focused panel. The host
# logs each archive listing it reads.
log_count() { grep -c "$1" "$log" || true; }
log_grew() { [ "$(log_count "$1")" -gt "$2" ]; }
open_archive() {
  local before
  before=$(log_count "Get File List")
  keys End Return
  wait_for "$step_limit" "listing of $(basename "$1")" log_grew "Get File List" "$before"
  sleep 1.5
  only_main_window "opening $(basename "$1")"
}

# copy_out ARCHIVE PLUGIN TARGET: F5 on every file of the open archive.
copy_out() {
  local expected
  expected=$(list_count "$1" "$2")
  keys ctrl+a F5
  wait_for "$step_limit" "copy dialog" has_window "^Copy"
  keys Return
  wait_for "$step_limit" "$expected files copied out of $(basename "$1")" has_count "$3" "$expected"
  wait_for "$step_limit" "end of the copy" no_window "^Copy"
  sleep 1
  only_main_window "copying out of $(basename "$1")"
}

# compare_with_wcxhost ARCHIVE PLUGIN HOSTCOPY REFERENCE
compare_with_wcxhost() {
  wcxhost --plugin "$2" extract -d "$4" "$1" >/dev/null || fail "wcxhost extract $1"
  local name count=0
  while IFS= read -r -d '' name; do
    name=${name##*/}
    [ -f "$3/$name" ] || fail "Double Commander did not write \"$name\""
    cmp -s "$3/$name" "$4/$name" || fail "\"$name\" differs from wcxhost's copy"
    count=$((count + 1))
  done < <(find "$4" -maxdepth 1 -type f -print0)
  [ "$count" -eq "$(count_files "$3")" ] || fail "Double Commander wrote other files than wcxhost"
  ((count > 0)) || fail "wcxhost extracted nothing from $1"
  say "$count files of $(basename "$1") are byte for byte as wcxhost extracts them"
}

# pack_two ARCHIVE PLUGIN: the left panel shows the archive; the right one the two new files.
pack_two() {
  local before
  before=$(list_count "$1" "$2")
  focus_right
  command_line "cd $dc_home/new"
  keys ctrl+a F5
  wait_for "$step_limit" "copy dialog for packing" has_window "^Copy"
  keys Return
  wait_for "$step_limit" "two files packed into $(basename "$1")" listed "$1" "$2" $((before + 2))
  wait_for "$step_limit" "end of packing" no_window "^Copy"
  sleep 1
  only_main_window "packing into $(basename "$1")"
  list_names "$1" "$2" | grep -qx 'packed1.C' || fail "packed1.C is not in $1: $(list_names "$1" "$2" | tr '\n' ' ')"
  say "packed two files into $(basename "$1")"
}

# delete_first ARCHIVE PLUGIN: F8 on the first file of the archive in the left panel.
delete_first() {
  local before first
  before=$(list_count "$1" "$2")
  first=$(list_names "$1" "$2" | head -1)
  focus_left
  keys Home Down F8
  boxes_expected=1
  wait_for "$step_limit" "delete question" has_other
  boxes_expected=""
  sleep 0.5
  keys Return
  wait_for "$step_limit" "one file deleted from $(basename "$1")" listed "$1" "$2" $((before - 1))
  sleep 1
  only_main_window "deleting from $(basename "$1")"
  list_names "$1" "$2" | grep -qxF "$first" && fail "\"$first\" is still in $1"
  wcxhost --plugin "$2" test "$1" >/dev/null || fail "wcxhost test $1 after deleting"
  say "deleted one file from $(basename "$1")"
}

# overwrite_out ARCHIVE PLUGIN TARGET REFERENCE: F5 once more onto the copies already there, one
# of them spoilt first: the host asks, the answer is Overwrite for all, and every file is the
# archive's again, written over the one that was there.
overwrite_out() {
  local spoilt
  spoilt=$(find "$3" -maxdepth 1 -type f | sort | head -1)
  printf 'spoilt' >"$spoilt"
  focus_left
  keys ctrl+a F5
  wait_for "$step_limit" "copy dialog" has_window "^Copy"
  keys Return
  boxes_expected=1
  wait_for "$step_limit" "the host's question to overwrite" has_window "^Double Commander$"
  local question
  question=$(window_named "^Double Commander$")
  # "Overwrite All", the first button of the second row.
  xdotool mousemove --window "$question" 108 169 click 1
  wait_for "$step_limit" "the end of copying over the files" no_window "Extracting"
  boxes_expected=""
  sleep 1
  only_main_window "copying over the files of $(basename "$1")"
  local name count=0
  while IFS= read -r -d '' name; do
    name=${name##*/}
    cmp -s "$3/$name" "$4/$name" || fail "\"$name\" is not the archive's after Overwrite"
    count=$((count + 1))
  done < <(find "$4" -maxdepth 1 -type f -print0)
  [ "$(find "$3" -maxdepth 1 -type f | wc -l)" -eq "$count" ] || fail "copying over left other files in $3"
  say "Overwrite: $count files of $(basename "$1") written over the copies there, the spoilt one too"
}

# one_box_for_too_large ARCHIVE PLUGIN: packing a file too large even for a chain of large-file
# parts (209 parts of 65280 bytes) gives the plug-in's box and nothing after it: Double Commander
# adds no box of its own to a failure already shown.
one_box_for_too_large() {
  local before
  before=$(list_count "$1" "$2")
  mkdir -p "$home/big"
  head -c $((209 * 65280 + 1)) /dev/zero >"$home/big/big.C"
  focus_right
  command_line "cd $dc_home/big"
  keys End F5
  wait_for "$step_limit" "copy dialog for packing" has_window "^Copy"
  keys Return
  boxes_expected=1
  wait_for "$step_limit" "the plug-in's box for a file too large" has_window "error$"
  boxes_expected=""
  sleep 0.5
  keys Return
  sleep 3
  only_main_window "the plug-in's box for a file too large"
  listed "$1" "$2" "$before" || fail "$(basename "$1") changed although packing failed"
  say "a file too large for $(basename "$1") gave one box"
}

# --- SCL ------------------------------------------------------------------------------------------
start_host scl from-scl
focus_left
open_archive "$scl"
shot listing.png
copy_out "$scl" "$plugins/Kavro.wcx" "$home/from-scl"
compare_with_wcxhost "$scl" "$plugins/Kavro.wcx" "$home/from-scl" "$work/wcxhost-scl"
overwrite_out "$scl" "$plugins/Kavro.wcx" "$home/from-scl" "$work/wcxhost-scl"
pack_two "$scl" "$plugins/Kavro.wcx"
delete_first "$scl" "$plugins/Kavro.wcx"
one_box_for_too_large "$scl" "$plugins/Kavro.wcx"

# --- TRD, in the same session ---------------------------------------------------------------------
focus_right
command_line "cd $dc_home/from-trd"
focus_left
# Out of the archive first: inside it the command line changes folders of the archive.
keys Home Return
sleep 1
command_line "cd $dc_home/trd"
open_archive "$trd"
copy_out "$trd" "$plugins/Pelmo.wcx" "$home/from-trd"
compare_with_wcxhost "$trd" "$plugins/Pelmo.wcx" "$home/from-trd" "$work/wcxhost-trd"
pack_two "$trd" "$plugins/Pelmo.wcx"
delete_first "$trd" "$plugins/Pelmo.wcx"

# --- opening by content -------------------------------------------------------------------------
# An SCL archive named .dat: no plug-in's extension matches, so Ctrl+PgDn asks the plug-ins
# that can tell by content (Flags 95).
focus_left
keys Home Return
sleep 1
command_line "cd $dc_home/dat"
before_dat=$(log_count "Get File List")
keys End ctrl+Next
wait_for "$step_limit" "listing of storm.dat by its content" log_grew "Get File List" "$before_dat"
sleep 1.5
grep -q "plugin $dc_home/.local/lib/kavro-pelmo-1/Kavro.wcx for archive $dc_home/dat/storm.dat" "$log" ||
  fail "storm.dat was not opened through Kavro"
only_main_window "opening storm.dat by its content"
say "Ctrl+PgDn opened storm.dat, an SCL archive by its content"
keys Home Return
sleep 1
command_line "cd $dc_home/scl"

# --- Kavro's options dialog ------------------------------------------------------------------------
# Configure in the pack dialog (Alt+F5) calls the packer's ConfigurePacker; the first packer,
# scl, is picked. The places clicked below are those of the dialog's form text.
focus_left
keys Home Return
sleep 1
keys End alt+F5
wait_for "$step_limit" "pack dialog" has_window "^Pack files"
pack=$(window_named "^Pack files")
eval "$(xdotool getwindowgeometry --shell "$pack")"
xdotool mousemove --window "$pack" $((WIDTH - 91)) 132 click 1
wait_for "$step_limit" "Kavro options dialog" has_window "^Kavro options"
options=$(window_named "^Kavro options")
sleep 1
xdotool mousemove --window "$options" 58 227 click 1
sleep 1
shot options.png "$options"
# The separator field is read-only: what is typed there never reaches the settings file.
xdotool mousemove --window "$options" 560 228 click 1
sleep 0.3
xdotool type --delay 50 'zz'
sleep 0.5
xdotool mousemove --window "$options" 268 556 click 1
wait_for "$step_limit" "the options dialog to close" no_window "^Kavro options"
keys Escape
wait_for "$step_limit" "the pack dialog to close" no_window "^Pack files"
settings_file=$config/Kavro.cfg
grep -qx 'QuorbCompatible=1' <(tr -d '\r' <"$settings_file") ||
  fail "the settings file $settings_file does not hold QuorbCompatible=1: $(cat "$settings_file")"
[ "$(grep -c '=' "$settings_file")" -eq 10 ] || fail "$settings_file does not hold the ten keys"
# "!" and three spaces, five NULs, in hexadecimal, then their sum.
grep -qx 'FileNameNumberingSeparator=21202020000000000081' <(tr -d '\r' <"$settings_file") ||
  fail "the separator typed into its read-only field was saved: $(grep Separator "$settings_file")"
[ ! -e "$plugins/Kavro.cfg" ] || fail "the settings went beside the plug-in, not to the file in use"
say "the options dialog saved Quorb compatible names to $settings_file"
only_main_window "the options dialog"
# wcxhost, told the host's configuration folder, names the file the host wrote and its values.
shown=$(wcxhost --plugin "$plugins/Kavro.wcx" config) || fail "wcxhost config"
grep -qxF "Settings file: $settings_file" <<<"$shown" || fail "wcxhost config names another file: $shown"
grep -qx 'QuorbCompatible=1' <<<"$shown" || fail "wcxhost config does not show the host's change: $shown"
say "wcxhost config shows the file and the setting the host saved"

# quit_host: Alt+X, and the host's end.
quit_host() {
  focus_left
  keys alt+x
  for _ in $(seq 40); do kill -0 "$dc_pid" 2>/dev/null || break; sleep 0.25; done
  if kill -0 "$dc_pid" 2>/dev/null; then
    say "Double Commander did not quit on Alt+X; ended it"
    kill "$dc_pid" 2>/dev/null || true
    sleep 1
  fi
  dc_pid=""
}
quit_host

# --- the next release -----------------------------------------------------------------------------
# Installed beside the first as the README says, and registered instead of it: the setting made
# with the first release holds, in the host and in the new release's wcxhost alike.
plugins=$home/.local/lib/kavro-pelmo-2
cp "$bin/Kavro.wcx" "$bin/Pelmo.wcx" "$plugins/"
register 2
start_host scl upgraded
focus_left
open_archive "$scl"
copy_out "$scl" "$plugins/Kavro.wcx" "$home/upgraded"
compare_with_wcxhost "$scl" "$plugins/Kavro.wcx" "$home/upgraded" "$work/wcxhost-upgraded"
find "$home/upgraded" -maxdepth 1 -type f -name '000!*' | grep -q . &&
  fail "the next release lists numbered names: the Quorb setting was lost"
[ ! -e "$plugins/Kavro.cfg" ] || fail "the next release wrote a settings file of its own"
say "the next release kept the setting: Quorb names in the host and in wcxhost"
quit_host
say "passed"
