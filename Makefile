# SPDX-License-Identifier: MIT
# Korvantide demo: one entry point for the image, the host tools and the tests.
#   make          the image: build/korvantide.{elf,gba,map}
#   make run      the image in the headless runner; prints the screen, writes build/screen.png
#   make test     every host and image test, the sanitizer build, a short run of each fuzz
#                 target, the bench's gated figures, and lint
#   make fuzz     every fuzz target (console, header check, options, ELF reader, image loading)
#                 for FUZZ_SECONDS each (default 60)
#   make lint     clang-tidy, cppcheck and the clang-format layout over our C++ (make test runs it)
#   make format   lays out our C++ as .clang-format says
#   make bench    cycle-count benchmarks of the image; fails when a figure passes its target
#   make play     the image in our player's window: light sensor, rumble and save flash live
#   make play-mgba the image in mGBA's own window (installs mgba-sdl if missing; no light sensor)
#   make dist     the release: build/dist/korvantide-VERSION/ and its .zip (image padded, header checked)
#   make diagram  docs/bus-pass.svg, the bus timing of each cartridge sequence, from an mGBA trace
#   make debug    the image in our player with a GDB stub on 127.0.0.1:2345 (needs a display; README says how to attach)
#   make compile_commands.json   the compile database for editors (clangd and the like)
#   make deps     installs missing Debian packages (every other target runs it first)
#   make clean    removes build/ and compile_commands.json
#   make help     this list

BUILD := build
NAME  := korvantide

# Independent steps build and run in parallel, one job per core; -Otarget prints each step's
# output in one piece when it ends, so the suites of make test do not interleave. A -j given to
# make wins; sub-makes share the top level's jobs.
ifeq ($(MAKELEVEL),0)
MAKEFLAGS += -j$(shell nproc) -Otarget
endif

# ---------------------------------------------------------------- target (ARM7TDMI)
TARGET_PREFIX := arm-none-eabi-
TCC     := $(TARGET_PREFIX)gcc
TCXX    := $(TARGET_PREFIX)g++
TOBJCOPY:= $(TARGET_PREFIX)objcopy
TSIZE   := $(TARGET_PREFIX)size
TCPU    := -mcpu=arm7tdmi -mthumb-interwork
TARCH   := $(TCPU) -mthumb
# The C library is picolibc, its release build (-O3). Its integer-only formatter does all the
# formatting: nothing prints a float, and without the symbol the double formatter links in.
PICOLIBC  := --specs=picolibc.specs --picolibc-buildtype=release
# The ELF carries debug information (DWARF), so a debugger shows the source; the image is the
# same bytes without it, which make test checks (test-debug-info).
TDEBUG    := -g
TCXXFLAGS := $(TCPU) $(PICOLIBC) $(TDEBUG) -std=gnu++20 -O2 -fno-exceptions -fno-rtti \
             -fno-threadsafe-statics -ffunction-sections -fdata-sections -Wall -Wextra -Werror
TASFLAGS  := $(TCPU) $(TDEBUG) -x assembler-with-cpp -Wall -Werror -Iplatform
# The flags each of the image's C++ files is built with, by its name; the compile rule and the
# compile database both use them. Code runs from ROM as Thumb, except files named *.iwram.cpp:
# ARM code, which platform/gba.ld places in IWRAM by that name. The platform sees only itself;
# the program sees the platform and itself.
target_mode     = $(if $(filter %.iwram.cpp,$(1)),-marm,-mthumb)
target_includes = $(if $(filter platform/%,$(1)),-Iplatform,-Iplatform -Isource)
target_cxxflags = $(TCXXFLAGS) $(call target_mode,$(1)) $(call target_includes,$(1))
# Linked by gcc, so no C++ runtime library comes in (the image needs none), and without
# -mthumb, so the C library is its ARM build: platform/gba.ld runs it from IWRAM whole.
TLDFLAGS  := $(TCPU) $(PICOLIBC) -nostartfiles -T platform/gba.ld -Wl,--gc-sections \
             -Wl,--defsym=vfprintf=__i_vfprintf \
             -Wl,-Map=$(BUILD)/$(NAME).map -Wl,--no-warn-rwx-segments

TARGET_SRC := $(wildcard platform/*.s platform/*/*.s platform/*.cpp platform/*/*.cpp source/*.cpp)
TARGET_OBJ := $(patsubst %,$(BUILD)/target/%.o,$(TARGET_SRC))

# ---------------------------------------------------------------- host
# The host tools print this with --version.
VERSION   := $(shell cat VERSION)
VERSION_FLAG := -DKORVANTIDE_VERSION='"$(VERSION)"'

HCXX      := g++
HCXXFLAGS := -std=c++20 -O2 -Wall -Wextra -Werror -Iplatform -Itools -MMD -MP $(VERSION_FLAG)
# Host code builds without debug information (add -g by hand to debug a tool). Only the code
# that runs the emulator and the file layer (tools/emu, and the console the tests share) gains
# from -O2; the tools' front ends, the bench's and the tests' own files, the slowest to compile
# (gtest, the JSON library, SDL), build at -O1. host_cxxflags gives a file's flags by its name,
# for the compile rule and the compile database alike.
HOST_O1_SRC   := tests/% bench/% tools/cartrun/% tools/cartplay/% tools/cartheader/% tools/busdiagram/%
host_optimise  = $(if $(filter $(HOST_O1_SRC),$(1)),$(filter-out -O2,$(HCXXFLAGS)) -O1,$(HCXXFLAGS))
host_cxxflags  = $(call host_optimise,$(1)) $(if $(filter tests/%,$(1)),-include $(TEST_PCH))

CONSOLE_SRC := platform/console/text_console.iwram.cpp platform/console/font.cpp
# What every host tool shares, with no emulator in it (tools/base): the file layer, the
# command line's numbers, keys and holds, the header check, the save-file rule, the ELF reader.
BASE_LIB    := $(wildcard tools/base/*.cpp)
HEADER_CHECK:= tools/base/cartridge_header.cpp
COMMAND_LINE_LIB := tools/base/command_line.cpp
FILES_LIB   := tools/base/files.cpp tools/base/output_files.cpp tools/base/output_paths.cpp tools/base/tool_process.cpp
HEADER_LIB  := $(filter-out %/main.cpp,$(wildcard tools/cartheader/*.cpp)) $(BASE_LIB)
EMU_LIB     := $(wildcard tools/emu/*.cpp) $(BASE_LIB)
EMU_LIBS    := -lmgba -lpng
RUNNER_LIB  := tools/cartrun/options.cpp
# Host tests: pure logic of the tools (file layer, options, ELF reader, header tool) and the
# platform's interrupt table (irqSet and its table compile for the host too), run
# under the sanitizers.
HOST_TEST_LIB := $(CONSOLE_SRC) $(HEADER_LIB) $(RUNNER_LIB) platform/interrupt.cpp
# The test programs by what they need, their tests by subject (tests/<subject>/).
HOST_TEST_SRC   := $(wildcard tests/base/*_test.cpp tests/platform/*.cpp tests/cartheader/*.cpp) \
                   tests/cartrun/options_test.cpp tests/cartrun/progress_test.cpp
IMAGE_TEST_SRC  := $(wildcard tests/demo/*.cpp tests/emu/*.cpp tests/tools/*.cpp) tests/support/child_process_test.cpp \
                   tests/cartrun/runner_test.cpp tests/cartrun/cartrun_process.cpp
PLAYER_TEST_SRC := $(wildcard tests/cartplay/*.cpp)
# The player: everything but its main() is a library the player tests and the bench link too.
PLAYER_LIB  := $(filter-out %/main.cpp,$(wildcard tools/cartplay/*.cpp)) platform/console/font.cpp
SDL_LIBS    := -lSDL2

host_obj = $(patsubst %,$(BUILD)/host/%.o,$(1))
# What the test programs share: how they start programs (tests/support/child_process.h).
TEST_SUPPORT := tests/support/child_process.cpp

# The test files' common headers, precompiled once with those same flags; a copy of the header
# sits beside its .gch, where the compiler looks for it.
TEST_PCH := $(BUILD)/host/tests/precompiled.h
$(call host_obj,$(TEST_SUPPORT) $(wildcard tests/*/*.cpp)): $(TEST_PCH).gch
$(TEST_PCH).gch: tests/support/precompiled.h | deps
	@mkdir -p $(@D)
	cp $< $(TEST_PCH)
	$(HCXX) $(call host_optimise,$<) -x c++-header $< -o $@

CARTHEADER := $(BUILD)/tools/cartheader
CARTRUN    := $(BUILD)/tools/cartrun
BUSDIAGRAM := $(BUILD)/tools/busdiagram
CARTPLAY   := $(BUILD)/tools/cartplay
HOST_TESTS := $(BUILD)/tests/host_tests
IMAGE_TESTS:= $(BUILD)/tests/image_tests
PLAYER_TESTS:= $(BUILD)/tests/player_tests
BENCH      := $(BUILD)/bench/bench

.PHONY: all run test bench deps clean fuzz fuzz-smoke lint format dist debug help
# A bare make builds the image: without this the first rule in the file (the test header's
# precompiled object) would be the goal.
.DEFAULT_GOAL := $(BUILD)/$(NAME).gba
all: $(BUILD)/$(NAME).gba

# The target list at the top of this file, one line a target.
help:
	@sed -n 's/^#   make/make/p' $(firstword $(MAKEFILE_LIST))

# ---------------------------------------------------------------- dependencies
# What each kind of target needs from Debian. `make deps` (which every build step runs first)
# installs the build, test, lint, dist and player lists; play-mgba and debug add theirs when they run.
# The target's C library is picolibc; libstdc++-arm-none-eabi-newlib gives the C++ headers the
# platform uses (header-only: <array>, <span>, <cstdint>), none of its code is linked.
BUILD_PACKAGES := gcc-arm-none-eabi picolibc-arm-none-eabi libstdc++-arm-none-eabi-newlib \
                  g++ make libmgba-dev libpng-dev nlohmann-json3-dev
TEST_PACKAGES  := libgtest-dev clang libclang-rt-14-dev unzip xvfb xauth mgba-sdl gdb-multiarch
LINT_PACKAGES  := clang-tidy cppcheck clang-format
DIST_PACKAGES  := zip
PLAY_PACKAGES  := libsdl2-dev
PLAY_MGBA_PACKAGES := mgba-sdl
DEBUG_PACKAGES := gdb-multiarch
DEB_PACKAGES   := $(BUILD_PACKAGES) $(TEST_PACKAGES) $(LINT_PACKAGES) $(DIST_PACKAGES) \
                  $(PLAY_PACKAGES)
deps:
	@missing=$$(for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  if [ "$$(id -u)" = 0 ]; then sudo=; else sudo=sudo; fi; \
	  $$sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y -qq $$missing; \
	fi

# ---------------------------------------------------------------- the image
# The flags are in this file: a change to it (-g, say) rebuilds the target's objects, all quick.
$(TARGET_OBJ): Makefile

# Any message of the assembler fails the build: it reports a divided-syntax mnemonic in unified
# syntax (stmlsia for stmials) only as deprecated, with a status of success.
$(BUILD)/target/%.s.o: %.s | deps
	@mkdir -p $(@D)
	$(TCXX) $(TASFLAGS) -MMD -MP -c $< -o $@ 2>$@.log; s=$$?; cat $@.log >&2; \
	  [ $$s = 0 ] && [ ! -s $@.log ] || { rm -f $@; exit 1; }

$(BUILD)/target/%.cpp.o: %.cpp | deps
	@mkdir -p $(@D)
	$(TCXX) $(call target_cxxflags,$<) -MMD -MP -c $< -o $@

$(BUILD)/$(NAME).elf: $(TARGET_OBJ) platform/gba.ld
	$(TCC) $(TLDFLAGS) $(TARGET_OBJ) -o $@
	@$(TSIZE) $@

# The header's complement check is the one the start-up assembly computes: the header tool
# only verifies it (a wrong formula fails the build, nothing repairs it), and the image appears
# only once it passes. Writing a logo in is a separate command (README, "On a real cartridge").
$(BUILD)/$(NAME).gba: $(BUILD)/$(NAME).elf $(CARTHEADER)
	$(TOBJCOPY) -O binary $< $@.tmp
	$(CARTHEADER) --check $@.tmp || { rm -f $@.tmp; exit 1; }
	mv $@.tmp $@

# ---------------------------------------------------------------- test fixtures
# Tiny hand-written images the emulator wrapper's self-tests run (tests/emu/fixtures/*.s).
FIXTURES := $(patsubst tests/emu/fixtures/%.s,$(BUILD)/fixtures/%.gba,$(wildcard tests/emu/fixtures/*.s))

$(BUILD)/fixtures/%.gba: tests/emu/fixtures/%.s | deps
	@mkdir -p $(@D)
	$(TARGET_PREFIX)as -mcpu=arm7tdmi --fatal-warnings $< -o $(@:.gba=.o)
	$(TARGET_PREFIX)ld -Ttext=0x08000000 $(@:.gba=.o) -o $(@:.gba=.elf)
	$(TOBJCOPY) -O binary $(@:.gba=.elf) $@

# ---------------------------------------------------------------- host programs
$(BUILD)/host/%.cpp.o: %.cpp | deps
	@mkdir -p $(@D)
	$(HCXX) $(call host_cxxflags,$<) -c $< -o $@

$(CARTHEADER): $(call host_obj,$(HEADER_LIB) tools/cartheader/main.cpp)
	@mkdir -p $(@D)
	$(HCXX) $^ -o $@

$(CARTRUN): $(call host_obj,$(EMU_LIB) $(wildcard tools/cartrun/*.cpp))
	@mkdir -p $(@D)
	$(HCXX) $^ $(EMU_LIBS) -o $@

$(BUSDIAGRAM): $(call host_obj,$(EMU_LIB) tools/busdiagram/main.cpp)
	@mkdir -p $(@D)
	$(HCXX) $^ $(EMU_LIBS) -o $@

$(CARTPLAY): $(call host_obj,$(EMU_LIB) $(PLAYER_LIB) tools/cartplay/main.cpp)
	@mkdir -p $(@D)
	$(HCXX) $^ $(EMU_LIBS) $(SDL_LIBS) -o $@

$(HOST_TESTS): $(call host_obj,$(HOST_TEST_LIB) $(TEST_SUPPORT) $(HOST_TEST_SRC))
	@mkdir -p $(@D)
	$(HCXX) $^ -lgtest -lgtest_main -pthread -o $@

$(IMAGE_TESTS): $(call host_obj,$(EMU_LIB) platform/console/font.cpp $(TEST_SUPPORT) $(IMAGE_TEST_SRC)) | $(FIXTURES)
	@mkdir -p $(@D)
	$(HCXX) $^ $(EMU_LIBS) -lgtest -lgtest_main -pthread -o $@

$(PLAYER_TESTS): $(call host_obj,$(EMU_LIB) $(PLAYER_LIB) $(TEST_SUPPORT) $(PLAYER_TEST_SRC))
	@mkdir -p $(@D)
	$(HCXX) $^ $(EMU_LIBS) $(SDL_LIBS) -lgtest -lgtest_main -pthread -o $@

# The bench checks the image's font tiles against the font, so it links the font too.
$(BENCH): $(call host_obj,$(EMU_LIB) $(PLAYER_LIB) $(wildcard bench/*.cpp))
	@mkdir -p $(@D)
	$(HCXX) $^ $(EMU_LIBS) $(SDL_LIBS) -o $@

# ---------------------------------------------------------------- sanitizer build
# The host tests once more, built by clang under AddressSanitizer and UndefinedBehaviorSanitizer:
# an out-of-bounds access, a leak or undefined behaviour in the console, the header tool, the
# file layer, the options or the ELF reader stops the run. The code under test is compiled once,
# with libFuzzer's coverage, for these tests and the fuzz targets below alike; the gtest files
# at -O0, which compiles them fastest. Line tables only: enough for the sanitizers' reports.
SAN_CXX        := clang++
SANITIZE       := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
SAN_CXXFLAGS   := -std=c++20 -O1 -gline-tables-only -fsanitize=fuzzer-no-link $(SANITIZE) \
                  -Wall -Wextra -Werror -Iplatform -Itools -MMD -MP $(VERSION_FLAG)
HOST_TESTS_SAN := $(BUILD)/tests/host_tests_asan

san_obj = $(patsubst %,$(BUILD)/asan/%.o,$(1))

$(BUILD)/asan/%.cpp.o: %.cpp | deps
	@mkdir -p $(@D)
	$(SAN_CXX) $(SAN_CXXFLAGS) -c $< -o $@
$(call san_obj,$(TEST_SUPPORT) $(HOST_TEST_SRC)): SAN_CXXFLAGS := $(filter-out -O1 -fsanitize=fuzzer-no-link,$(SAN_CXXFLAGS)) -O0

$(HOST_TESTS_SAN): $(call san_obj,$(HOST_TEST_LIB) $(TEST_SUPPORT) $(HOST_TEST_SRC))
	@mkdir -p $(@D)
	$(SAN_CXX) $(SANITIZE) -fsanitize=fuzzer-no-link $^ -lgtest -lgtest_main -pthread -o $@

# ---------------------------------------------------------------- fuzzing
# libFuzzer targets (each file in tests/fuzz says what it checks): the console, the cartridge
# header check, cartrun's options, the ELF reader, and image loading through the emulator
# wrapper. `make fuzz` runs each for FUZZ_SECONDS and keeps what it learns in
# build/fuzz/corpus/NAME; make test runs a short smoke from the committed seeds
# (tests/fuzz/corpus/NAME). New inputs go under build/, never into the seeds; an input that
# fails is saved as build/fuzz/crash-* (run the fuzzer on it to reproduce).
FUZZ_TARGETS    := console header options elf image
FUZZ_SECONDS    ?= 60
FUZZ_SMOKE_RUNS ?= 20000
# Each image input creates an mGBA core and runs a frame of whatever code it holds: far slower
# than the others, so its smoke is capped in time as well.
FUZZ_IMAGE_SMOKE_RUNS ?= 500
FUZZ_IMAGE_SMOKE_SECONDS ?= 3
# An image input over a second (one frame) counts as a failure: the wrapper bounds what a frame
# of any image costs, the BIOS's bulk calls included (tests/fuzz/image_fuzz.cpp).
FUZZ_IMAGE_TIMEOUT ?= 1
FUZZ_OPTIONS    := -artifact_prefix=$(BUILD)/fuzz/
# Inputs up to 4 KiB, but the ELF reader's up to 1 MiB: a few hundred KB of overlapping symbol
# tables once asked it for gigabytes (libFuzzer's 2 GB memory limit catches a reader that keeps them).
FUZZ_MAX_LEN    := 4096
FUZZ_ELF_OPTIONS:= -max_len=1048576
# Sets the shell variable limits for the target in t.
fuzz_limits      = limits="-max_len=$(FUZZ_MAX_LEN)"; [ $$t = elf ] && limits="$(FUZZ_ELF_OPTIONS)"; \
                   [ $$t = image ] && limits="$$limits -timeout=$(FUZZ_IMAGE_TIMEOUT)";
fuzzer = $(BUILD)/tests/$(1)_fuzz
FUZZERS         := $(foreach t,$(FUZZ_TARGETS),$(call fuzzer,$(t)))

FUZZ_SRC_console := platform/console/text_console.iwram.cpp
FUZZ_SRC_header  := $(HEADER_CHECK)
FUZZ_SRC_options := $(RUNNER_LIB) $(COMMAND_LINE_LIB)
FUZZ_SRC_elf     := tools/base/elf_file.cpp $(FILES_LIB)
FUZZ_SRC_image   := $(EMU_LIB)
FUZZ_LIBS_image  := $(EMU_LIBS)

# Each target links its own entry point with the sanitizer build's objects of what it needs.
define fuzz_rule
$(call fuzzer,$(1)): $(call san_obj,tests/fuzz/$(1)_fuzz.cpp $(FUZZ_SRC_$(1)))
	@mkdir -p $$(@D) $(BUILD)/fuzz
	$(SAN_CXX) -fsanitize=fuzzer $(SANITIZE) $$^ $(FUZZ_LIBS_$(1)) -o $$@
endef
$(foreach t,$(FUZZ_TARGETS),$(eval $(call fuzz_rule,$(t))))

fuzz: $(FUZZERS)
	@for t in $(FUZZ_TARGETS); do mkdir -p $(BUILD)/fuzz/corpus/$$t; done
	@set -e; for t in $(FUZZ_TARGETS); do echo "fuzz $$t for $(FUZZ_SECONDS) s"; $(fuzz_limits) \
	  $(BUILD)/tests/$${t}_fuzz $$limits $(FUZZ_OPTIONS) -max_total_time=$(FUZZ_SECONDS) \
	    $(BUILD)/fuzz/corpus/$$t tests/fuzz/corpus/$$t; done

# The smoke run make test does: each target from its seeds, its log kept in build/fuzz. A fixed
# random seed makes it the same run every time: left to the clock, the image target's mutations
# once reached crafted frames that took seconds each, and make test's time swung by 20 s.
# make fuzz explores with fresh seeds.
FUZZ_SMOKE_SEED ?= 1
fuzz-smoke: $(FUZZERS)
	@set -e; for t in $(FUZZ_TARGETS); do \
	  runs="-runs=$(FUZZ_SMOKE_RUNS)"; \
	  [ $$t = image ] && runs="-runs=$(FUZZ_IMAGE_SMOKE_RUNS) -max_total_time=$(FUZZ_IMAGE_SMOKE_SECONDS)"; \
	  $(fuzz_limits) \
	  rm -rf $(BUILD)/fuzz/smoke-$$t && mkdir -p $(BUILD)/fuzz/smoke-$$t; \
	  $(BUILD)/tests/$${t}_fuzz $$limits $(FUZZ_OPTIONS) -seed=$(FUZZ_SMOKE_SEED) $$runs $(BUILD)/fuzz/smoke-$$t \
	    tests/fuzz/corpus/$$t \
	    >$(BUILD)/fuzz/smoke-$$t.log 2>&1 || { tail -n 40 $(BUILD)/fuzz/smoke-$$t.log; exit 1; }; \
	  printf '%s fuzz: ' $$t; grep '^Done' $(BUILD)/fuzz/smoke-$$t.log; done

# ---------------------------------------------------------------- lint
# clang-tidy (checks in .clang-tidy, refined per directory) on each of our C++ files, a stamp per
# file so a second run looks only at what changed, then cppcheck over them all; any finding
# fails. Host files get the host flags. The target's own files are parsed as the ARM compiler
# sees them: for arm-none-eabi, with that compiler's C and C++ library headers.
# LINT_ALL=no (what make test passes) leaves the files slowest to parse to cppcheck alone: the
# gtest files (3-4 s of clang-tidy each), cartrun's main (nlohmann-json, ~11 s), the player
# (SDL, ~5 s a file) and the bench (~4 s a file): together some 100 s of clang-tidy, most of
# make test's time on two cores. Plain make lint covers every file.
LINT_ALL        ?= yes
LINT_HOST_SRC   := $(CONSOLE_SRC) $(TEST_SUPPORT) $(wildcard tools/*/*.cpp tests/*/*.cpp bench/*.cpp)
SLOW_TIDY_SRC   := $(HOST_TEST_SRC) $(IMAGE_TEST_SRC) $(PLAYER_TEST_SRC) $(wildcard tools/cartplay/*.cpp \
                     bench/*.cpp) tools/cartrun/main.cpp $(TEST_SUPPORT)
LINT_TARGET_SRC := $(filter-out $(LINT_HOST_SRC),$(filter %.cpp,$(TARGET_SRC)))
LINT_HEADERS    := $(wildcard platform/*.h platform/*/*.h source/*.h tools/*/*.h tests/*.h tests/*/*.h bench/*.h)
LINT_CONFIG     := $(wildcard .clang-tidy */.clang-tidy)
TIDY_SRC        := $(filter-out $(if $(filter no,$(LINT_ALL)),$(SLOW_TIDY_SRC)),$(LINT_HOST_SRC)) \
                   $(LINT_TARGET_SRC)
LINT_STAMPS     := $(patsubst %,$(BUILD)/lint/%.tidy,$(TIDY_SRC))

# Recursive (=): asks the ARM compiler for its include directories only when lint runs.
TARGET_INCLUDES = $(shell $(TCXX) $(TARCH) $(PICOLIBC) -x c++ -E -v /dev/null 2>&1 | \
                    sed -n '/search starts here/,/End of search/s/^ \(\/.*\)/-isystem \1/p')
TIDY_FLAGS      = -std=c++20 -Iplatform -Itools -Isource
$(patsubst %,$(BUILD)/lint/%.tidy,$(LINT_TARGET_SRC)): TIDY_FLAGS = --target=arm-none-eabi \
  -mcpu=arm7tdmi -mthumb -std=gnu++20 -fno-exceptions -fno-rtti -nostdinc -nostdinc++ \
  $(TARGET_INCLUDES) -Iplatform -Isource

$(BUILD)/lint/%.tidy: % $(LINT_CONFIG) $(LINT_HEADERS) | deps
	@mkdir -p $(@D)
	@echo "clang-tidy $<"
	@clang-tidy --quiet $< -- $(TIDY_FLAGS) >$@.log 2>&1 || { grep -v 'warnings generated' $@.log; exit 1; }
	@touch $@

# Suppressed everywhere, each for a reason: useStlAlgorithm (a plain loop is this code's
# style), shadowFunction (a local row or column beside the console's row() and column()
# accessors), and in the tests unusedStructMember (members read in TEST bodies, which cppcheck
# takes for other classes). Narrower ones sit at the line, as // cppcheck-suppress.
# -U__ASSEMBLER__: gba.h's assembly half is for the assembler, not a C++ configuration.
CPPCHECK_FLAGS := --quiet --error-exitcode=1 --std=c++20 --language=c++ --library=googletest \
                  --enable=warning,performance,portability,style --inline-suppr \
                  --suppress=missingIncludeSystem --suppress=useStlAlgorithm \
                  --suppress=shadowFunction --suppress='unusedStructMember:tests/*' \
                  -U__ASSEMBLER__ -Iplatform -Itools -Isource

FORMAT_SRC := $(sort $(LINT_HOST_SRC) $(filter %.cpp,$(TARGET_SRC)) $(LINT_HEADERS))

# The layout of .clang-format: make format applies it, make lint fails on a file it would change.
format: | deps
	clang-format -i $(FORMAT_SRC)

# Three jobs of their own, the layout and cppcheck first: they run beside the clang-tidy runs
# instead of after the last of them.
.PHONY: lint-format lint-cppcheck
lint: lint-format lint-cppcheck $(LINT_STAMPS)
lint-format: | deps
	clang-format --dry-run -Werror $(FORMAT_SRC)
lint-cppcheck: | deps
	cppcheck $(CPPCHECK_FLAGS) $(LINT_HOST_SRC) $(LINT_TARGET_SRC)

# ---------------------------------------------------------------- release
# build/dist/korvantide-VERSION/ and a .zip of it, for players and cartridge makers: a README of
# its own (docs/release/README.md), the image padded with 0xFF to the next power of two, the
# size cartridge writers expect (its header checked again, never repaired, after the padding),
# the ELF and map, the mGBA settings as mgba/config.ini (so XDG_CONFIG_HOME can point at the
# folder), the hardware document, and the source archive. Data files are mode 0644. The
# version is the one line of VERSION.
VERSION_TEXT := $(shell cat VERSION)
DIST_NAME    := $(NAME)-$(VERSION_TEXT)
DIST_DIR     := $(BUILD)/dist/$(DIST_NAME)
DIST_ZIP     := $(BUILD)/dist/$(DIST_NAME).zip
DIST_DOCS    := docs/release/README.md LICENSE docs/hardware.md docs/bus-pass.svg tools/mgba/config.ini
# The source archive holds the tracked files as they are in the working tree, uncommitted
# changes included: it must build the image the zip carries, and that image is built from the
# working tree (a new file not yet added is left out, and then the release test's build from
# the archive shows the difference). Outside a git checkout (an unpacked source archive) it
# is every file but build/. Names sorted, owner 0, every time the last commit's (or 0), gzip
# without a timestamp: the same tree gives the same bytes.
DIST_SRC     := $(BUILD)/dist/$(DIST_NAME)-src.tar.gz
SOURCE_FILES := $(wildcard $(or $(shell git ls-files 2>/dev/null),$(shell find . -path ./build -prune -o \
                  -path ./compile_commands.json -prune -o -type f -print | sed 's|^\./||')))
SOURCE_TIME  := $(or $(shell git log -1 --format=%ct 2>/dev/null),0)

dist: $(DIST_ZIP)

$(DIST_SRC): $(SOURCE_FILES) | deps
	@mkdir -p $(@D)
	tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@$(SOURCE_TIME) \
	  --transform='s|^|$(DIST_NAME)-src/|' -cf - $(SOURCE_FILES) | gzip -n9 >$@.tmp
	mv $@.tmp $@

$(DIST_ZIP): $(BUILD)/$(NAME).gba $(BUILD)/$(NAME).elf $(CARTHEADER) $(DIST_SRC) $(DIST_DOCS) VERSION | deps
	rm -rf $(DIST_DIR) $@
	@mkdir -p $(DIST_DIR)/docs $(DIST_DIR)/mgba
	install -m 0644 $(BUILD)/$(NAME).gba $(BUILD)/$(NAME).elf $(BUILD)/$(NAME).map $(DIST_SRC) LICENSE $(DIST_DIR)/
	$(CARTHEADER) --pad $(DIST_DIR)/$(NAME).gba
	$(CARTHEADER) --check $(DIST_DIR)/$(NAME).gba
	install -m 0644 docs/release/README.md $(DIST_DIR)/README.md
	install -m 0644 docs/hardware.md docs/bus-pass.svg $(DIST_DIR)/docs/
	install -m 0644 tools/mgba/config.ini $(DIST_DIR)/mgba/config.ini
	cd $(DIST_DIR) && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort | \
	  xargs sha256sum >SHA256SUMS && chmod 0644 SHA256SUMS
	cd $(BUILD)/dist && zip -qrX $(DIST_NAME).zip $(DIST_NAME)
	@echo "$@"

# ---------------------------------------------------------------- entry points
run: $(BUILD)/$(NAME).gba $(CARTRUN)
	$(CARTRUN) --frames 120 --png $(BUILD)/screen.png $(BUILD)/$(NAME).gba

# The host tests run in their sanitizer build only: the plain one adds nothing it would catch.
# make test: each suite is a target of its own, so make runs them side by side with clang-tidy
# (one job a core); the output of each stays together (-Otarget). The bench is one of them: a
# figure past its target (bench/targets.h) fails make test. The longest-running suites come
# first, and the image tests, the longest, run in shards.
# make test builds what the suites run first, then runs the suites and lint, each step a make
# of its own. With nothing left to build, make starts the jobs in the order listed here, and
# clang-tidy fills the cores around the suites. In a single make, a suite that became ready
# while make was starting other jobs would wait behind every clang-tidy run ready with it.
# (An input missing from TEST_INPUTS is still built, by the second make, only later.)
TEST_SUITES := test-image test-player test-doc-commands fuzz-smoke test-host test-bench test-dist test-docs \
               test-compile-db test-debug-info
TEST_INPUTS := $(IMAGE_TESTS) $(PLAYER_TESTS) $(HOST_TESTS_SAN) $(FUZZERS) $(BENCH) $(CARTHEADER) \
               $(CARTRUN) $(CARTPLAY) $(BUSDIAGRAM) $(BUILD)/$(NAME).gba $(DIST_ZIP) $(FIXTURES) \
               compile_commands.json
.PHONY: $(TEST_SUITES) test-inputs
test:
	@$(MAKE) --no-print-directory test-inputs
	@$(MAKE) --no-print-directory $(if $(filter command line environment,$(origin LINT_ALL)),,LINT_ALL=no) \
	  $(TEST_SUITES) lint

test-inputs: $(TEST_INPUTS)
	@:

test-host: $(HOST_TESTS_SAN)
	UBSAN_OPTIONS=print_stacktrace=1 $(HOST_TESTS_SAN)

# gtest's own sharding: test-image-N runs every IMAGE_SHARDS-th test from the Nth on.
IMAGE_SHARD_TARGETS := test-image-0 test-image-1 test-image-2
IMAGE_SHARDS := $(words $(IMAGE_SHARD_TARGETS))
.PHONY: $(IMAGE_SHARD_TARGETS)
test-image: $(IMAGE_SHARD_TARGETS)
$(IMAGE_SHARD_TARGETS): test-image-%: $(IMAGE_TESTS) $(CARTHEADER) $(CARTRUN) $(BUSDIAGRAM) $(BENCH) \
                        $(BUILD)/$(NAME).gba
	GTEST_TOTAL_SHARDS=$(IMAGE_SHARDS) GTEST_SHARD_INDEX=$* KORVANTIDE_IMAGE=$(BUILD)/$(NAME).gba \
	  KORVANTIDE_ELF=$(BUILD)/$(NAME).elf CARTHEADER=$(CARTHEADER) CARTRUN=$(CARTRUN) BUSDIAGRAM=$(BUSDIAGRAM) \
	  BENCH=$(BENCH) HARNESS_FIXTURES=$(BUILD)/fixtures $(IMAGE_TESTS)

test-player: $(PLAYER_TESTS) $(CARTPLAY) $(BUILD)/$(NAME).gba
	SDL_VIDEODRIVER=dummy KORVANTIDE_IMAGE=$(BUILD)/$(NAME).gba CARTPLAY=$(CARTPLAY) $(PLAYER_TESTS)

test-dist: $(DIST_ZIP) $(CARTHEADER) $(IMAGE_TESTS)
	sh tests/dist/dist_test.sh $(DIST_ZIP) $(BUILD)/$(NAME).gba $(CARTHEADER) VERSION $(TOBJCOPY) $(IMAGE_TESTS)

test-docs: $(BUSDIAGRAM) $(BUILD)/$(NAME).gba
	sh tests/docs/hardware_figures_test.sh $(BUSDIAGRAM) $(BUILD)/$(NAME).gba docs/hardware.md

# Every command README.md, the release README and make help show, run as shown
# (tests/docs/commands_test.sh says where and which are left out); it copies the built tools.
test-doc-commands: $(DIST_ZIP) $(CARTRUN) $(CARTPLAY) $(BUSDIAGRAM) $(BENCH) $(IMAGE_TESTS) $(FIXTURES)
	sh tests/docs/commands_test.sh $(DIST_ZIP) VERSION

# The compile database against the commands make itself would run for each file.
test-compile-db: compile_commands.json
	sh tests/build/compile_commands_test.sh compile_commands.json $(MAKE)

# The target's objects again without -g, in a build directory of their own (only the ELF: the
# image is its bytes), for the comparison with make's image.
NODEBUG_BUILD := $(BUILD)/nodebug
test-debug-info: $(BUILD)/$(NAME).gba
	@$(MAKE) --no-print-directory BUILD=$(NODEBUG_BUILD) TDEBUG= $(NODEBUG_BUILD)/$(NAME).elf
	sh tests/build/debug_info_test.sh $(BUILD)/$(NAME).gba $(BUILD)/$(NAME).elf $(NODEBUG_BUILD)/$(NAME).elf \
	  $(TOBJCOPY) $(TARGET_PREFIX)nm gdb-multiarch

# make test's bench times one pair of wrapper and bare runs, not make bench's five: the ratio is
# printed, never gated, and a pair is enough to see it run.
test-bench: $(BUILD)/$(NAME).gba $(BENCH)
	BENCH_SPEED_PAIRS=1 $(BENCH) $(BUILD)/$(NAME).gba $(BUILD)/$(NAME).elf $(BUILD)/bench.json

bench: $(BUILD)/$(NAME).gba $(BENCH)
	$(BENCH) $(BUILD)/$(NAME).gba $(BUILD)/$(NAME).elf $(BUILD)/bench.json

# make play: our player (tools/cartplay), at 3x; PLAY_FLAGS adds its options, e.g.
# PLAY_FLAGS='--light 0x20 --flash-fault never-finishes'. Without a display the player says so
# and stops at once (and suggests make run).
# make play-mgba: mGBA's own player, which has no light sensor (row 7 shows 2E). It reads its
# settings through XDG_CONFIG_HOME: a directory of its own under build/ with the cartridge
# overrides and the pacing (tools/mgba/config.ini), so the user's mGBA settings are
# neither read nor changed. With no sound device
# mGBA stalls on a black window: SDL's silent audio driver unless SDL_AUDIODRIVER names another.
# With a DISPLAY that no server answers mGBA spins with no window: the player checks first.
# Paths are quoted: the clone may sit in a directory with a space in its name.
PLAY_FLAGS ?=
PLAY_HOME  := $(CURDIR)/$(BUILD)/play

.PHONY: play play-mgba
play: $(BUILD)/$(NAME).gba $(CARTPLAY)
	"$(CARTPLAY)" $(PLAY_FLAGS) "$(BUILD)/$(NAME).gba"

play-mgba: $(BUILD)/$(NAME).gba $(CARTPLAY)
	@"$(CARTPLAY)" --check-display
	@$(MAKE) --no-print-directory deps DEB_PACKAGES="$(PLAY_MGBA_PACKAGES)"
	@mkdir -p "$(PLAY_HOME)/mgba"
	cp tools/mgba/config.ini "$(PLAY_HOME)/mgba/config.ini"
	XDG_CONFIG_HOME="$(PLAY_HOME)" SDL_AUDIODRIVER="$${SDL_AUDIODRIVER:-dummy}" \
	  /usr/games/mgba -3 "$(BUILD)/$(NAME).gba"

# The bus-timing picture of docs/hardware.md, from mGBA's trace of the image; the timings it
# lists on stdout are the figures that document quotes. Run by hand when the image changes:
# the picture is kept in git, and dist packs the one committed.
.PHONY: diagram
diagram: $(BUILD)/$(NAME).gba $(BUSDIAGRAM)
	$(BUSDIAGRAM) $(BUILD)/$(NAME).gba docs/bus-pass.svg | tee $(BUILD)/bus-pass.txt

# ---------------------------------------------------------------- debugging
# The image in our player with mGBA's GDB stub on 127.0.0.1:2345 (loopback only): the player
# waits for the debugger before the first instruction, and the light sensor, rumble and save
# work as in make play. Attach from another terminal with
#   gdb-multiarch build/korvantide.elf -ex 'target remote :2345'
# PLAY_FLAGS adds the player's options, as for make play. Without a display it stops first.
debug: $(BUILD)/$(NAME).gba $(CARTPLAY)
	@"$(CARTPLAY)" --check-display
	@$(MAKE) --no-print-directory deps DEB_PACKAGES="$(DEBUG_PACKAGES)"
	@echo "make debug: attach with: gdb-multiarch $(BUILD)/$(NAME).elf -ex 'target remote :2345'"
	"$(CARTPLAY)" --gdb=2345 $(PLAY_FLAGS) "$(BUILD)/$(NAME).gba"

# ---------------------------------------------------------------- editors
# The compile database, written from the lists and flags above (no build needed): each C++
# file once, with the flags it is built with; files built for both sides get the host's.
# For the target's files, clangd needs --query-driver=/usr/bin/arm-none-eabi-g++ to find
# that compiler's headers; -mthumb-interwork is left out, as clang knows no such option (GCC
# has it on for the ARM7TDMI anyway).
DB_HOST_SRC   := $(sort $(LINT_HOST_SRC) $(HEADER_LIB) $(EMU_LIB) tests/fuzz/console_fuzz.cpp)
DB_TARGET_SRC := $(filter-out $(DB_HOST_SRC),$(filter %.cpp,$(TARGET_SRC)))
# The command is a shell command line in a JSON string: quotes and backslashes escaped for JSON,
# then the whole quoted for printf's shell (the version macro carries both kinds of quote).
json_escape = $(subst ",\",$(subst \,\\,$(1)))
sh_quote    = '$(subst ','\'',$(1))'
db_entry = printf '  {"directory": "%s", "file": "%s", "command": "%s -c %s"},\n' \
             $(call sh_quote,$(call json_escape,$(CURDIR))) '$(1)' $(call sh_quote,$(call json_escape,$(2))) '$(1)';

compile_commands.json: Makefile $(DB_HOST_SRC) $(DB_TARGET_SRC)
	@{ echo '['; \
	   $(foreach f,$(DB_HOST_SRC),$(call db_entry,$(f),$(HCXX) $(filter-out -MMD -MP,$(call host_cxxflags,$(f))))) \
	   $(foreach f,$(DB_TARGET_SRC),$(call db_entry,$(f),$(TCXX) \
	     $(filter-out -mthumb-interwork,$(call target_cxxflags,$(f))))) \
	 } | sed '$$ s/},$$/}/' >$@.tmp && echo ']' >>$@.tmp && mv $@.tmp $@
	@echo "$@: $$(grep -c '"file"' $@) files"

clean:
	rm -rf $(BUILD) compile_commands.json

-include $(shell find $(BUILD) -name '*.d' 2>/dev/null)
