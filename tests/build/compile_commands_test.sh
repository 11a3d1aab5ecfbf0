#!/bin/sh
# SPDX-License-Identifier: MIT
# Each entry of the compile database must carry the flags make compiles that file with: the
# same words, in the same order, as the command `make -n -B` prints for the file's object
# (build/target/ for the ARM compiler's files, build/host/ for the host's), but for the words
# the database leaves out on purpose: -MMD -MP (make's dependency files) and, for the target,
# -mthumb-interwork (clang has no such option). Both sides are split into words by the shell,
# so quoting counts as well.
#
#   compile_commands_test.sh DB MAKE
set -eu

db=$1 make=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvantide-compile-db.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0

# One entry a line, as the build writes them (mk/compile_db.mk): file TAB command, the JSON string decoded.
sed -n 's/^  {"directory": "[^"]*", "file": "\([^"]*\)", "command": "\(.*\)"},\{0,1\}$/\1\t\2/p' "$db" |
    sed 's/\\"/"/g; s/\\\\/\\/g' >"$scratch/entries"
entries=$(wc -l <"$scratch/entries")
[ "$entries" -gt 0 ] && [ "$entries" -eq "$(grep -c '"file"' "$db")" ] ||
    { echo "compile database: FAIL: cannot read $db ($entries entries)"; exit 1; }

object_of() {  # FILE COMPILER
    case $2 in *arm-none-eabi-*) echo "build/target/$1.o" ;; *) echo "build/host/$1.o" ;; esac
}

# make's commands for every object at once: one parse of the Makefile.
objects=$(while IFS="$(printf '\t')" read -r file command; do
    object_of "$file" "${command%% *}"; done <"$scratch/entries")
# shellcheck disable=SC2086
MAKEFLAGS= timeout 60 "$make" --no-print-directory -n -B $objects >"$scratch/make-n" 2>&1 ||
    { cat "$scratch/make-n"; echo "compile database: FAIL: make -n"; exit 1; }

words() { eval "set -- $1"; for word; do printf '%s\n' "$word"; done; }

while IFS="$(printf '\t')" read -r file command; do
    object=$(object_of "$file" "${command%% *}")
    made=$(grep -F -- "-c $file -o $object" "$scratch/make-n" | head -n 1)
    if [ -z "$made" ]; then
        echo "compile database: FAIL: make has no command for $object"; failures=$((failures + 1)); continue
    fi
    words "$command" | sed '$d' | sed '$d' >"$scratch/db-words"                     # drop -c FILE
    words "$made" | grep -vx -e -MMD -e -MP -e -mthumb-interwork | head -n -4 >"$scratch/make-words"  # -c FILE -o OBJ
    if cmp -s "$scratch/db-words" "$scratch/make-words"; then :; else
        echo "compile database: FAIL: $file: the database's flags (-) differ from make's (+):"
        diff "$scratch/db-words" "$scratch/make-words" | grep '^[<>]' | sed 's/^</-/; s/^>/+/'
        failures=$((failures + 1))
    fi
done <"$scratch/entries"

[ "$failures" -eq 0 ] || { echo "compile database: $failures of $entries entries wrong"; exit 1; }
echo "compile database: ok: each of the $entries entries has make's flags for its file"
