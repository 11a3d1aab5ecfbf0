#!/bin/sh
# SPDX-License-Identifier: MIT
# docs/hardware.md quotes cycle figures of the cartridge sequences that involve no printing
# (busy waits and stores only). Each must still be what the image does: busdiagram traces the
# image in mGBA, and every figure below must appear in its listing at the access named and in
# the document, in a table row naming the same access, as a cell of its own beginning with the
# figure (thousands separated by commas). A figure that moved fails here, saying
# which, so the document is refreshed with the code (make diagram lists them all).
#
#   hardware_figures_test.sh BUSDIAGRAM IMAGE DOC
set -eu

busdiagram=$1 image=$2 doc=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvantide-figures.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
"$busdiagram" "$image" "$scratch/bus.svg" >"$scratch/listing"
failures=0

# panel title start | access as listed | cycles from the panel's first access
while IFS='|' read -r panel access cycles; do
    found=$(awk -v panel="$panel" -v access="$access" '
        index($0, panel) == 1 { inside = 1; next }
        /^[^ ]/ { inside = 0 }
        inside && index($0, access) { print $1; exit }' "$scratch/listing")
    quoted=$(printf '%s' "$cycles" | sed ':a; s/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/; ta')
    if [ "$found" != "$cycles" ]; then
        echo "hardware figures: FAIL: $panel / $access: the document says $quoted cycles, the trace ${found:-has no such access}"
        failures=$((failures + 1))
    elif ! awk -v access="$access" -v cell="| $quoted " '
            index($0, access) && index($0 " ", cell) { found = 1 } END { exit !found }' "$doc"; then
        echo "hardware figures: FAIL: $doc no longer quotes $quoted ($panel / $access)"
        failures=$((failures + 1))
    else
        echo "hardware figures: ok: $panel / $access at $quoted cycles"
    fi
done <<'FIGURES'
The light-sensor window|R8 0x08000000|6
The light-sensor window|W16 0x08000000 = 0x0000|413
Byte program|W8 0x0E002AAA = 0x55|24
Byte program|W8 0x0E005555 = 0xA0|37
Byte program|W8 0x0E000000 = 0x19|56
Sector erase|W8 0x0E002AAA = 0x55|10
Sector erase|W8 0x0E005555 = 0x80|20
Sector erase|W8 0x0E000000 = 0x30|59
A rumble pulse|W16 0x080000C4 = 0x0000|1851572
FIGURES

[ "$failures" -eq 0 ] || { echo "hardware figures: $failures failed; make diagram lists the trace"; exit 1; }
