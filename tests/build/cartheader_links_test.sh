#!/bin/sh
# SPDX-License-Identifier: MIT
# The header tool stands below the emulator: its ELF must need no libmgba (nor libpng or SDL,
# which come with the emulator's layer), so a cartridge maker's machine runs it without them.
#
#   cartheader_links_test.sh CARTHEADER
set -eu

needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
[ -n "$needed" ] || { echo "cartheader links: FAIL: no NEEDED entries read from $1"; exit 1; }
if printf '%s\n' "$needed" | grep -E '^lib(mgba|png|SDL2)'; then
    echo "cartheader links: FAIL: $1 needs the libraries above"; exit 1
fi
echo "cartheader links: ok: $1 needs only $(printf '%s\n' "$needed" | tr '\n' ' ')"
