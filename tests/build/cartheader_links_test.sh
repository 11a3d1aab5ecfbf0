#!/bin/sh
# SPDX-License-Identifier: MIT
# The header tool stands below the emulator: it must link without libmgba (nor libpng or SDL,
# which come with the emulator's layer, nor the emulator's own library), so a cartridge maker's
# machine runs it without them. Two views: the libraries its ELF needs, and the command make
# links it with (the linker drops a library nothing calls, so -lmgba alone would leave no trace
# in the ELF).
#
#   cartheader_links_test.sh CARTHEADER MAKE
set -eu

program=$1 make=$2
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
[ -n "$needed" ] || { echo "cartheader links: FAIL: no NEEDED entries read from $program"; exit 1; }
if printf '%s\n' "$needed" | grep -E '^lib(mgba|png|SDL2)'; then
    echo "cartheader links: FAIL: $program needs the libraries above"; exit 1
fi
link=$(MAKEFLAGS= timeout 60 "$make" --no-print-directory -n -B "$program" | grep -e "-o $program\$" | tail -n 1)
[ -n "$link" ] || { echo "cartheader links: FAIL: make prints no command linking $program"; exit 1; }
for word in $link; do
    case $word in -lmgba | -lpng | -lSDL2 | -lemu | *libemu.a | *libmgba*)
        echo "cartheader links: FAIL: make links $program with $word: $link"; exit 1 ;;
    esac
done
echo "cartheader links: ok: $program needs only $(printf '%s\n' "$needed" | tr '\n' ' ')and make links it with: $link"
