#!/usr/bin/env bash
# Writes samples/demo.scl, the small SCL archive that demo.sh lists: three TR-DOS files laid
# out byte by byte here, so that the sample owes nothing to any other tool.
set -euo pipefail
cd "$(dirname "$0")/.."
out=samples/demo.scl
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT

bytes() { printf "$(printf '\\x%02x' "$@")"; }
le16() { bytes $(($1 & 255)) $(($1 >> 8)); }
zeros() { head -c "$1" /dev/zero; }
# A descriptor: 8-byte name (space-padded), type, start, length, sectors.
descriptor() { printf '%-8.8s%s' "$1" "$2"; le16 "$3"; le16 "$4"; bytes "$5"; }

# hello <B>: 10 PRINT "HELLO", then the 0x80 0xAA marker and autostart line 10.
program=(0 10 9 0 0xF5 0x22 0x48 0x45 0x4C 0x4C 0x4F 0x22 0x0D)
# readme <T>: a line of text.
text='Kavro lists, tests and extracts the files of SCL archives.'
{
  printf 'SINCLAIR'; bytes 3
  descriptor hello B 13 13 1
  descriptor data C 32768 300 2
  descriptor readme T 0 ${#text} 1
  bytes "${program[@]}" 0x80 0xAA 10 0; zeros $((256 - 17))
  for ((i = 0; i < 300; i++)); do bytes $((i * 7 & 255)); done; zeros $((512 - 300))
  printf '%s' "$text"; zeros $((256 - ${#text}))
} >"$tmp"
# The checksum: the sum of every byte before it, 32-bit little-endian.
sum=$(od -An -v -tu1 "$tmp" | tr -s ' ' '\n' | awk 'NF {s += $1} END {print s}')
{ cat "$tmp"; bytes $((sum & 255)) $((sum >> 8 & 255)) $((sum >> 16 & 255)) $((sum >> 24 & 255)); } >"$out"
echo "wrote $out ($(wc -c <"$out") bytes)"
