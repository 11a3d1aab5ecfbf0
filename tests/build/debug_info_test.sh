#!/bin/sh
# SPDX-License-Identifier: MIT
# make's ELF carries debug information, and the image is the same bytes without it. Checked:
# make's image against the image of the same sources built without -g; no linker veneer in the
# ELF (ld lays its veneers out in an order it derives from its section numbering, which -g
# changes, so a veneer is how debug information reaches the image); and gdb finding the source
# line of a C++ function and of an assembly routine, for `info line` and for `break` as the
# README's debugging session sets one.
#
#   debug_info_test.sh IMAGE ELF NODEBUG_ELF OBJCOPY NM GDB
set -eu

image=$1 elf=$2 nodebug_elf=$3 objcopy=$4 nm=$5 gdb=$6
failures=0

fail() { echo "debug info test: FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "debug info test: ok: $*"; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvantide-debug-info.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

"$objcopy" -O binary "$nodebug_elf" "$scratch/nodebug.gba"
if cmp -s "$image" "$scratch/nodebug.gba"; then pass "the image is the same bytes without -g"
else
    differing=$(cmp -l "$image" "$scratch/nodebug.gba" 2>/dev/null | wc -l)
    fail "the image with -g and without differ ($differing bytes differ; sizes $(wc -c <"$image")" \
        "and $(wc -c <"$scratch/nodebug.gba"))"
fi

"$nm" "$elf" | awk '$3 ~ /^__.*_(from_arm|from_thumb|veneer)$/ { print $3 }' >"$scratch/veneers"
if [ ! -s "$scratch/veneers" ]; then pass "the linker added no veneer"
else fail "the linker added veneers (a call between ROM and IWRAM to a function not marked" \
        "FAR_CALL): $(tr '\n' ' ' <"$scratch/veneers")"
fi

# symbol | the start of the file gdb must name
while IFS='|' read -r symbol file; do
    # Default signal dispositions, a bound in time, and no debuginfod: gdb answers from the ELF.
    answer=$(env --default-signal timeout 60 "$gdb" -nx -batch -iex 'set debuginfod enabled off' -ex "info line $symbol" \
        -ex "break $symbol" "$elf" 2>&1) || true
    line=$(printf '%s\n' "$answer" | grep -E "^Line [0-9]+ of \"$file[^\"]*\" starts at address" || true)
    breakpoint=$(printf '%s\n' "$answer" | grep -E "^Breakpoint 1 at 0x[0-9a-f]+: file $file[^,]*, line [0-9]+\.$" || true)
    if [ -n "$line" ] && [ -n "$breakpoint" ]; then
        pass "gdb shows the source line of $symbol: $(printf '%s' "$line" | cut -d' ' -f1-4)"
    else fail "gdb shows no source line in $file for $symbol: $answer"
    fi
done <<'SYMBOLS'
readSolarSensor|source/
IntrMain|platform/intr_main.s
SYMBOLS

[ "$failures" -eq 0 ] || exit 1
