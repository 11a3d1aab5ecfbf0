#!/bin/sh
# SPDX-License-Identifier: MIT
# Every command the docs show is run as shown, and must exit as documented (0; a window that
# runs until it is closed must still be running after a few seconds: timeout's 124).
#
# The commands are read from the docs at test time: README.md's indented blocks (a line ending
# in \ continues on the next), its "(Made by ...: `COMMAND`.)" lines, the backticked `make ...`
# in its tables, and each line of `make help`; the release README's indented blocks. They run:
#
# - README.md's and make help's in a copy of the tracked files: the release's source archive
#   (the tracked files as they are in the working tree, uncommitted changes included), with the
#   tree's built image, tools and test programs copied into its build/, newer than the sources,
#   so a command that builds only finds its work done. In README order, then make help's rest;
#   make clean last. MY_CARTRIDGE.gba and LOGO_FILE, which the reader brings, are made first.
# - The release README's in the unpacked release zip. Its `tar ... && make` is the one build
#   from scratch, a bare make (it runs beside the rest); its image must be make's here, byte for
#   byte, and the release image's first bytes. Its mGBA command must leave a 64 KiB flash save.
#
# Window commands run under xvfb-run with SDL's silent audio; each is stopped after a few
# seconds by SIGINT, as Ctrl+C would (mGBA catches SIGTERM and may not end on it). The CPU time
# of the run, the X server's included, is printed, not gated (it grows when the machine is
# busy): a player at the handheld's rate needs about a third of a core, mGBA unpaced three.
# The pacing itself is checked in image_tests (PlayConfig). The left-out list below says which
# commands are not run, and why.
#
#   commands_test.sh ZIP VERSION_FILE      (from the top of the tree, after make test's builds)
set -eu

zip=$1 name=korvantide-$(cat "$2")
tree=$PWD
scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvantide-commands.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# Each command as a newcomer types it: a make of its own, not a sub-make of make test.
unset MAKEFLAGS MFLAGS MAKELEVEL MAKEOVERRIDES GNUMAKEFLAGS
export SDL_AUDIODRIVER=dummy
# make bench times one pair of wrapper and bare runs, as make test's own bench does, not five:
# the ratio is printed, never gated, so the other four add ~6 s of CPU and check nothing more.
export BENCH_SPEED_PAIRS=1
window_seconds=3
failures=0
log=$scratch/log

fail() { echo "docs commands: FAIL: $*"; failures=$((failures + 1)); }

# Not run, each with the reason (a trailing comment on the command's line is not part of it).
left_out() {
    case $(printf '%s' "$1" | sed 's/[[:space:]]*#.*$//') in
        "make test") echo "it is what runs this test" ;;
        "make debug"* | "xvfb-run make debug"* | "gdb-multiarch "* | "(gdb) "*)
            echo "a debugger session: the player waits for gdb to attach" ;;
        "make lint") echo "make test runs it (alone it adds ~100 s of clang-tidy over the slowest files)" ;;
        "make fuzz") echo "a minute a target; make test runs each from its seeds (fuzz-smoke)" ;;
        "make") echo "the bare make runs once, as the release README's tar ... && make" ;;
        "make build/tests/host_tests_asan && "* | "make build/korvantide.gba build/tools/cartrun build/tests/image_tests && "* | \
            "make build/tools/cartplay build/tests/player_tests && "* | "make dist && sh tests/dist/dist_test.sh "*)
            echo "one of make test's own suites (test-host, test-image, test-player, test-dist)" ;;
        *) return 1 ;;
    esac
}

needs_window() {
    case $1 in "make play" | "make play-mgba" | *"/usr/games/mgba "*) return 0 ;; esac
    return 1
}

# The documents' commands, one a line, in order.
indented_blocks() {
    awk 'function emit(s) { sub(/^[ \t]+/, "", s); if (s != "" && s !~ /^#/) print s }
         /^    / { l = substr($0, 5)
                   if (cont != "") { sub(/^[ \t]+/, "", l); l = cont l }
                   if (l ~ /\\$/) { cont = substr(l, 1, length(l) - 1); next }
                   cont = ""; emit(l); next }
         { cont = "" }' "$1"
}
readme_commands() {
    indented_blocks "$1"
    sed -n 's/^(Made by [^:]*: `\([^`]*\)`\.)$/\1/p' "$1"
    grep '^|' "$1" | grep -o '`make[^`]*`' | tr -d '`'
}
help_commands() {  # "make   what" is the bare make; else the target is the second word
    sed -n 's/^make  .*/make/p; s/^make \([^ ]*\) .*/make \1/p' "$1"
}

# The CPU time in a `times` listing: its second line, the children's user and system time.
cpu_seconds() {
    awk 'NR == 2 { split($1, u, "m"); split($2, s, "m"); printf "%.1f", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$1"
}

# run DIR COMMAND: runs it there with a time bound and default signal dispositions; checks
# the status; keeps the output in $scratch/log.
run() {
    dir=$1 command=$2
    reason=$(left_out "$command") && { echo "docs commands: left out: $command -- $reason"; return; }
    if needs_window "$command"; then
        status=0
        rm -f "$log.status"
        # A shell of its own around the run, so that its `times` counts this run alone. The
        # command's status is taken inside the display, so that xvfb-run's own clean-up (which
        # fails now and then when the machine is busy) does not count.
        (cd "$dir" && env --default-signal timeout -s KILL 120 sh -c '
            xvfb-run -a -s "-screen 0 1024x768x24" sh -c "
                timeout -k 5 -s INT \"\$1\" sh -c \"\$2\"; echo \$? >\"\$3\"" sh "$1" "$2" "$3.status"
            xvfb_status=$?
            times >"$3.times"
            [ -s "$3.status" ] || exit "$xvfb_status"' sh "$window_seconds" "$command" "$log") >"$log" 2>&1 ||
            status=$?
        [ -s "$log.status" ] && status=$(cat "$log.status")
        cpu=$(cpu_seconds "$log.times")
        if [ "$status" -ne 124 ]; then
            fail "$command: exit $status, expected it still running after $window_seconds s (124)"
            tail -n 20 "$log"
        else
            echo "docs commands: ok: $command (ran for $window_seconds s under Xvfb: $cpu s of CPU)"
        fi
        return
    fi
    status=0
    (cd "$dir" && env --default-signal timeout -s KILL 600 sh -c "$command") >"$log" 2>&1 || status=$?
    if [ "$status" -eq 0 ]; then echo "docs commands: ok: $command"
    else fail "$command: exit $status"; tail -n 20 "$log"; fi
}

# The release, unpacked; its source archive once more as the copy of the tree.
mkdir "$scratch/release" "$scratch/tree"
unzip -q "$zip" -d "$scratch/release"
release=$scratch/release/$name
tar xzf "$release/$name-src.tar.gz" -C "$scratch/tree"
copy=$scratch/tree/$name-src
mkdir "$copy/build"
# The built tools and their objects, times kept (the test programs' objects and their 100 MB
# precompiled header are not needed: no command here builds a test program).
tar -cf - -C build --exclude=host/tests tools lib include host target bench fixtures tests/image_tests \
    korvantide.gba korvantide.elf korvantide.map | tar -xpf - -C "$copy/build"
head -c 156 /dev/zero | tr '\0' 'Z' >"$copy/LOGO_FILE"
cp build/korvantide.gba "$copy/MY_CARTRIDGE.gba"
build/tools/cartheader --logo "$copy/LOGO_FILE" "$copy/MY_CARTRIDGE.gba" >/dev/null

indented_blocks "$release/README.md" | awk '!seen[$0]++' >"$scratch/release-commands"
[ -s "$scratch/release-commands" ] || fail "no commands found in the release README"
# The release's builds run in the background beside the rest; its windows wait their turn.
(
    failures=0 log=$scratch/release-log
    while IFS= read -r command; do
        needs_window "$command" || run "$release" "$command"
    done <"$scratch/release-commands"
    exit "$failures"
) >"$scratch/release.out" 2>&1 &
release_job=$!

while IFS= read -r command; do
    needs_window "$command" && run "$release" "$command"
done <"$scratch/release-commands"

# Started as the release README says, mGBA's own player keeps a flash save: 65,536 bytes
# (without the release's settings it makes a 32 KiB SRAM file).
if grep -q '/usr/games/mgba' "$scratch/release-commands"; then
    saved=$(wc -c <"$release/korvantide.sav" 2>/dev/null || echo none)
    [ "$saved" = 65536 ] && echo "docs commands: ok: mGBA's player kept the release's save as 64 KiB of flash" \
        || fail "mGBA's player, run as the release README says, kept a save of $saved bytes, not 65536"
fi

readme_commands README.md >"$scratch/commands"
(cd "$copy" && make --no-print-directory help) >"$scratch/help" || fail "make help"
help_commands "$scratch/help" >>"$scratch/commands"
[ "$(grep -c . "$scratch/commands")" -gt 20 ] || fail "too few commands found: $(tr '\n' ';' <"$scratch/commands")"
awk '!seen[$0]++' "$scratch/commands" | grep -vx 'make clean' >"$scratch/unique"
echo "make clean" >>"$scratch/unique"
while IFS= read -r command; do run "$copy" "$command"; done <"$scratch/unique"

release_status=0
wait "$release_job" || release_status=$?
cat "$scratch/release.out"
failures=$((failures + release_status))

# The release README's build: make's image, byte for byte, and the release image's first bytes.
built=$(echo "$release"/"$name"-src/build/korvantide.gba)
if cmp -s "$built" "$tree/build/korvantide.gba" &&
    head -c "$(wc -c <"$built")" "$release/korvantide.gba" | cmp -s - "$built"; then
    echo "docs commands: ok: the source archive's bare make builds the release image, byte for byte"
else
    fail "the image the source archive builds ($built) is not the release's"
fi

[ "$failures" -eq 0 ] || { echo "docs commands: $failures failed"; exit 1; }
