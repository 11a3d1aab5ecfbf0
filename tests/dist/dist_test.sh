#!/bin/sh
# SPDX-License-Identifier: MIT
# The release archive as a user gets it: unpacked into a scratch directory, it must hold
# exactly the release's files under korvantide-VERSION/, its checksums must hold, and its image
# must be make's image byte for byte, padded with 0xFF to a power of two, header intact.
#
#   dist_test.sh ZIP IMAGE CARTHEADER CARTRUN VERSION_FILE OBJCOPY CARTPLAY
set -eu

zip=$1 image=$2 cartheader=$3 cartrun=$4 version_file=$5 objcopy=$6 cartplay=$7
name=korvantide-$(cat "$version_file")
failures=0

fail() { echo "dist test: FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "dist test: ok: $*"; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvantide-dist.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

case $(basename "$zip") in
    "$name.zip") pass "the archive is named after VERSION" ;;
    *) fail "archive $(basename "$zip"), expected $name.zip" ;;
esac

mkdir "$scratch/unpacked"
unzip -q "$zip" -d "$scratch/unpacked"
dir=$scratch/unpacked/$name
[ -d "$dir" ] || { fail "no top directory $name/ in the archive"; exit 1; }

# Exactly these files, no more and no fewer.
cat >"$scratch/expected" <<'LIST'
LICENSE
README.md
SHA256SUMS
cartheader-help.txt
cartplay-help.txt
cartrun-help.txt
docs/bus-pass.svg
docs/cartrun-json.md
docs/hardware.md
docs/player.png
docs/screenshot.png
korvantide.elf
korvantide.gba
korvantide.map
LIST
(cd "$scratch/unpacked" && find . -type f | sed 's|^\./[^/]*/||' | LC_ALL=C sort) >"$scratch/actual"
if cmp -s "$scratch/expected" "$scratch/actual"; then pass "the archive holds the release's files"
else fail "the archive's files (+) differ from the release's (-):"; diff "$scratch/expected" "$scratch/actual" || true
fi

# make's image itself is the ELF's bytes, but for the header complement at 0xBD (offset 190
# counted from 1, as cmp does): packing the release must leave it as it was.
"$objcopy" -O binary "${image%.gba}.elf" "$scratch/from-elf.gba"
differing=$(cmp -l "$scratch/from-elf.gba" "$image" 2>&1 | awk '$1 != 190' | wc -l)
[ "$differing" -eq 0 ] && pass "make's image is still its ELF's bytes" \
    || fail "make's image differs from its ELF in $differing bytes (padded in place?)"

# The release image: make's bytes, then 0xFF up to the next power of two.
size=$(wc -c <"$image")
padded=$(wc -c <"$dir/korvantide.gba")
power=1
while [ "$power" -lt "$size" ]; do power=$((power * 2)); done
[ "$padded" -eq "$power" ] && pass "image padded from $size to $padded bytes" \
    || fail "image is $padded bytes, expected $power (the power of two at or above $size)"
head -c "$size" "$dir/korvantide.gba" | cmp -s - "$image" && pass "image starts with make's image, byte for byte" \
    || fail "the first $size bytes differ from $image"
tail -c "$((padded - size))" "$dir/korvantide.gba" | tr -d '\377' | cmp -s - /dev/null \
    && pass "the $((padded - size)) padding bytes are all 0xFF" || fail "padding holds bytes other than 0xFF"
"$cartheader" --check "$dir/korvantide.gba" >/dev/null && pass "header check passes on the padded image" \
    || fail "cartheader --check refuses the padded image"

# The symbols and the map belong to that image.
cmp -s "$dir/korvantide.elf" "${image%.gba}.elf" && pass "ELF is make's" || fail "ELF differs from make's"
cmp -s "$dir/korvantide.map" "${image%.gba}.map" && pass "map is make's" || fail "map differs from make's"

# Every file but SHA256SUMS is listed there, and the sums hold.
sed 's/^[0-9a-f]*  //' "$dir/SHA256SUMS" | LC_ALL=C sort >"$scratch/summed"
grep -vx SHA256SUMS "$scratch/expected" | cmp -s - "$scratch/summed" && pass "SHA256SUMS lists every other file" \
    || fail "SHA256SUMS lists: $(tr '\n' ' ' <"$scratch/summed")"
(cd "$dir" && sha256sum --quiet -c SHA256SUMS) && pass "the checksums hold" || fail "sha256sum -c SHA256SUMS"

# The documents are the tree's, the help texts the tools' own.
for doc in README.md LICENSE docs/hardware.md docs/bus-pass.svg docs/screenshot.png docs/player.png \
    docs/cartrun-json.md; do
    cmp -s "$dir/$doc" "$doc" && pass "$doc is the tree's" || fail "$doc differs from the tree's"
done
for tool in "$cartheader" "$cartrun" "$cartplay"; do
    help=$dir/$(basename "$tool")-help.txt
    [ -s "$help" ] && "$tool" --help | cmp -s - "$help" && pass "$(basename "$help") is $(basename "$tool") --help" \
        || fail "$(basename "$help") is not $(basename "$tool") --help"
done

[ "$failures" -eq 0 ] || { echo "dist test: $failures failed"; exit 1; }
