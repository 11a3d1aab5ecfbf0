# SPDX-License-Identifier: MIT
# Korvantide demo: one entry point for the image, the host tools and the tests.
#   make          the image: build/korvantide.{elf,gba,map}
#   make run      the image in the headless runner; prints the screen, writes build/screen.png
#   make test     every host and image test, the sanitizer build, a short run of each fuzz
#                 target, the bench's gated figures, and lint (all but its slowest clang-tidy runs)
#   make fuzz     every fuzz target (console, header check, options, ELF reader, image loading)
#                 for FUZZ_SECONDS each (default 60)
#   make lint     clang-tidy, cppcheck and the clang-format layout over all our C++
#   make format   lays out our C++ as .clang-format says
#   make bench    cycle-count benchmarks of the image; fails when a figure passes its target
#   make play     the image in our player's window: light sensor, rumble and save flash live
#   make play-mgba the image in mGBA's own window (installs mgba-sdl if missing; no light sensor)
#   make dist     the release: build/dist/korvantide-VERSION/ and its .zip (image padded, header checked)
#   make diagram  docs/bus-pass.svg, the bus timing of each cartridge sequence, from an mGBA trace
#   make debug    the image in our player with a GDB stub on 127.0.0.1:2345 (needs a display; README says how to attach)
#   make compile_commands.json   the compile database for editors (clangd and the like)
#   make deps     installs missing Debian packages (every other build step checks them first)
#   make clean    removes build/ and compile_commands.json
#   make help     this list

# What a user may set on the command line:
BUILD        := build
FUZZ_SECONDS ?= 60
PLAY_FLAGS   ?=
# the player's options for make play and make debug, e.g. PLAY_FLAGS='--light 0x20'

NAME    := korvantide
# The host tools print it with --version; the release is named after it.
VERSION := $(shell cat VERSION)
VERSION_FLAG := -DKORVANTIDE_VERSION='"$(VERSION)"'

# Independent steps build and run in parallel, one job per core; -Otarget prints each step's
# output in one piece when it ends, so the suites of make test do not interleave. A -j given to
# make wins; sub-makes share the top level's jobs.
ifeq ($(MAKELEVEL),0)
MAKEFLAGS += -j$(shell nproc) -Otarget
endif

.DEFAULT_GOAL := $(BUILD)/$(NAME).gba
.PHONY: all run test bench deps clean fuzz fuzz-smoke lint format dist play play-mgba debug diagram help

# By purpose, each with its rules; deps.mk last, as it names the steps of the others.
include mk/host.mk mk/image.mk mk/fuzz.mk mk/lint.mk mk/dist.mk mk/play.mk mk/tests.mk \
        mk/compile_db.mk mk/deps.mk

all: $(IMAGE)

run: $(IMAGE) $(CARTRUN)
	$(CARTRUN) --frames 120 --png $(BUILD)/screen.png $(IMAGE)

# The target list at the top of this file, one line a target.
help:
	@sed -n 's/^#   make/make/p' $(firstword $(MAKEFILE_LIST))

clean:
	rm -rf $(BUILD) compile_commands.json

-include $(shell find $(BUILD) -name '*.d' 2>/dev/null)
