#!/bin/sh
# SPDX-License-Identifier: MIT
# The release archive as a user gets it: unpacked into a scratch directory, it must hold
# exactly the release's files under korvantide-VERSION/, each data file mode 0644, its
# checksums must hold, its image must be make's image byte for byte, padded with 0xFF to a
# power of two, header intact; its mGBA settings, loaded the way mGBA loads them, must give a
# 64 KiB flash save (image_tests' PlayConfig cases, on the release's own files); and its source
# archive must hold the tracked files as they are in the tree. That the archive builds the
# same image is checked where the release README's commands are run (tests/docs/commands_test.sh).
#
#   dist_test.sh ZIP IMAGE CARTHEADER VERSION_FILE OBJCOPY IMAGE_TESTS
set -eu

zip=$1 image=$2 cartheader=$3 version_file=$4 objcopy=$5 image_tests=$6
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
cat >"$scratch/expected" <<LIST
LICENSE
README.md
SHA256SUMS
docs/bus-pass.svg
docs/hardware.md
$name-src.tar.gz
korvantide.elf
korvantide.gba
korvantide.map
mgba/config.ini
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

# Nothing in the release is a program: every file mode 0644 (zipinfo's -rw-r--r--).
unzip -Z "$zip" | awk '$1 ~ /^-/ && $1 != "-rw-r--r--" { print $1, $NF }' >"$scratch/modes"
[ -s "$scratch/modes" ] && fail "files not mode 0644: $(tr '\n' ' ' <"$scratch/modes")" || pass "every file is mode 0644"

# The documents and settings are the tree's.
for pair in README.md=docs/release/README.md LICENSE=LICENSE docs/hardware.md=docs/hardware.md \
    docs/bus-pass.svg=docs/bus-pass.svg mgba/config.ini=tools/mgba/config.ini; do
    cmp -s "$dir/${pair%%=*}" "${pair#*=}" && pass "${pair%%=*} is the tree's ${pair#*=}" \
        || fail "${pair%%=*} differs from the tree's ${pair#*=}"
done

# The release's mGBA settings, put where the release README says, on the release's image:
# flash, 65,536 bytes, Up writes 0x19 and Select erases it to 0xFF, rumble wired; without them
# mGBA takes the save for 32 KiB of SRAM (the control case); its SDL player paced.
PLAY_CONFIG=$dir/mgba/config.ini KORVANTIDE_IMAGE=$dir/korvantide.gba timeout 120 "$image_tests" \
    --gtest_filter='PlayConfig.*' >"$scratch/play-config.log" 2>&1 \
    && pass "mGBA reads flash, rumble and its pacing from the release's mgba/config.ini" \
    || { cat "$scratch/play-config.log"; fail "the release's mGBA settings (PlayConfig tests)"; }

# The source archive: one folder, the tracked files of the tree, each as it is in the tree.
mkdir "$scratch/src"
tar xzf "$dir/$name-src.tar.gz" -C "$scratch/src"
[ "$(ls "$scratch/src")" = "$name-src" ] && pass "the source archive unpacks into $name-src/" \
    || fail "the source archive unpacks into: $(ls "$scratch/src" | tr '\n' ' ')"
(cd "$scratch/src/$name-src" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$scratch/src-files"
git ls-files | LC_ALL=C sort >"$scratch/tracked"
if cmp -s "$scratch/tracked" "$scratch/src-files"; then pass "the source archive holds the $(wc -l <"$scratch/tracked") tracked files"
else fail "the source archive's files (+) differ from the tracked ones (-):"; diff "$scratch/tracked" "$scratch/src-files" || true
fi
differing=0
while IFS= read -r file; do
    cmp -s "$file" "$scratch/src/$name-src/$file" || { echo "  differs: $file"; differing=$((differing + 1)); }
done <"$scratch/tracked"
[ "$differing" -eq 0 ] && pass "each file in the source archive is the tree's" \
    || fail "$differing files in the source archive differ from the tree's"

[ "$failures" -eq 0 ] || { echo "dist test: $failures failed"; exit 1; }
