# Korvantide demo: one entry point for the image, the host tools and the tests.
#   make          the image: build/korvantide.{elf,gba,map}
#   make run      the image in the headless runner; prints the screen, writes build/screen.png
#   make test     every host and image test, the sanitizer build, a short run of each fuzz
#                 target, and lint
#   make fuzz     every fuzz target (console, header check, options, ELF reader, image loading)
#                 for FUZZ_SECONDS each (default 60)
#   make lint     clang-tidy and cppcheck over our C++ (make test runs it)
#   make bench    cycle-count benchmarks of the image
#   make play     the image in mGBA's own window (needs a display; installs mgba-sdl if missing)
#   make deps     installs missing Debian packages (every other target runs it first)

BUILD := build
NAME  := korvantide

# Independent steps build in parallel, one job per core; each recipe that runs tests is one
# sequence of commands, so test output keeps its order. A -j given to make wins; sub-makes
# share the top level's jobs.
ifeq ($(MAKELEVEL),0)
MAKEFLAGS += -j$(shell nproc)
endif

# ---------------------------------------------------------------- target (ARM7TDMI)
TARGET_PREFIX := arm-none-eabi-
TCXX    := $(TARGET_PREFIX)g++
TOBJCOPY:= $(TARGET_PREFIX)objcopy
TSIZE   := $(TARGET_PREFIX)size
TARCH   := -mcpu=arm7tdmi -mthumb -mthumb-interwork
TCXXFLAGS := $(TARCH) -std=gnu++20 -O2 -fno-exceptions -fno-rtti -fno-threadsafe-statics \
             -ffunction-sections -fdata-sections -Wall -Wextra -Werror -Iplatform -Isource
TASFLAGS  := $(TARCH) -x assembler-with-cpp -Wall -Werror -Iplatform
# The link takes the C library's ARM build (no -mthumb): its formatting path runs from IWRAM
# (platform/gba.ld). printf is the library's integer-only iprintf: nothing prints a float, and
# %X prints alike, without 18 KB of float formatting.
TLDFLAGS  := -mcpu=arm7tdmi -mthumb-interwork -nostartfiles -T platform/gba.ld -Wl,--gc-sections \
             -Wl,--defsym=printf=iprintf \
             -Wl,-Map=$(BUILD)/$(NAME).map -Wl,--no-warn-rwx-segments

TARGET_SRC := $(wildcard platform/*.s platform/*/*.s platform/*.cpp platform/*/*.cpp source/*.cpp)
TARGET_OBJ := $(patsubst %,$(BUILD)/target/%.o,$(TARGET_SRC))
# Our files the linker script runs from IWRAM are ARM code, which does more an instruction.
IWRAM_SRC  := platform/console/console.cpp platform/console/text_console.cpp platform/syscalls.cpp
$(patsubst %,$(BUILD)/target/%.o,$(IWRAM_SRC)): TCXXFLAGS += -marm

# ---------------------------------------------------------------- host
# The host tools print this with --version.
VERSION   := $(shell cat VERSION)
VERSION_FLAG := -DKORVANTIDE_VERSION='"$(VERSION)"'

HCXX      := g++
HCXXFLAGS := -std=c++20 -O2 -g -Wall -Wextra -Werror -Iplatform -Itools -MMD -MP $(VERSION_FLAG)

CONSOLE_SRC := platform/console/text_console.cpp platform/console/font.cpp
# The file layer every host tool reads and writes through; the header check every tool shares.
FILES_LIB   := tools/emu/files.cpp
HEADER_CHECK:= tools/cartheader/cartridge_header.cpp
HEADER_LIB  := $(filter-out %/main.cpp,$(wildcard tools/cartheader/*.cpp)) $(FILES_LIB)
EMU_LIB     := $(wildcard tools/emu/*.cpp) $(HEADER_CHECK)
EMU_LIBS    := -lmgba -lpng
RUNNER_LIB  := tools/runner/options.cpp
# Host tests: pure logic of the tools (file layer, options, ELF reader, header tool), run
# under the sanitizers.
HOST_TEST_LIB := $(CONSOLE_SRC) $(HEADER_LIB) tools/emu/elf_file.cpp $(RUNNER_LIB)

host_obj = $(patsubst %,$(BUILD)/host/%.o,$(1))

CARTHEADER := $(BUILD)/tools/cartheader
CARTRUN    := $(BUILD)/tools/cartrun
HOST_TESTS := $(BUILD)/tests/host_tests
IMAGE_TESTS:= $(BUILD)/tests/image_tests
BENCH      := $(BUILD)/bench/bench

.PHONY: all run test bench deps clean fuzz fuzz-smoke lint
all: $(BUILD)/$(NAME).gba

# ---------------------------------------------------------------- dependencies
DEB_PACKAGES := gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib \
                g++ make libmgba-dev libpng-dev libgtest-dev \
                clang libclang-rt-14-dev clang-tidy cppcheck nlohmann-json3-dev
deps:
	@missing=$$(for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  if [ "$$(id -u)" = 0 ]; then sudo=; else sudo=sudo; fi; \
	  $$sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y -qq $$missing; \
	fi

# ---------------------------------------------------------------- the image
$(BUILD)/target/%.s.o: %.s | deps
	@mkdir -p $(@D)
	$(TCXX) $(TASFLAGS) -MMD -MP -c $< -o $@

$(BUILD)/target/%.cpp.o: %.cpp | deps
	@mkdir -p $(@D)
	$(TCXX) $(TCXXFLAGS) -MMD -MP -c $< -o $@

$(BUILD)/$(NAME).elf: $(TARGET_OBJ) platform/gba.ld
	$(TCXX) $(TLDFLAGS) $(TARGET_OBJ) -o $@
	@$(TSIZE) $@

$(BUILD)/$(NAME).gba: $(BUILD)/$(NAME).elf $(CARTHEADER)
	$(TOBJCOPY) -O binary $< $@
	$(CARTHEADER) $@

# ---------------------------------------------------------------- test fixtures
# Tiny hand-written images the emulator wrapper's self-tests run (tests/image/fixtures/*.s).
FIXTURES := $(patsubst tests/image/fixtures/%.s,$(BUILD)/fixtures/%.gba,$(wildcard tests/image/fixtures/*.s))

$(BUILD)/fixtures/%.gba: tests/image/fixtures/%.s | deps
	@mkdir -p $(@D)
	$(TARGET_PREFIX)as -mcpu=arm7tdmi --fatal-warnings $< -o $(@:.gba=.o)
	$(TARGET_PREFIX)ld -Ttext=0x08000000 $(@:.gba=.o) -o $(@:.gba=.elf)
	$(TOBJCOPY) -O binary $(@:.gba=.elf) $@

# ---------------------------------------------------------------- host programs
$(BUILD)/host/%.cpp.o: %.cpp | deps
	@mkdir -p $(@D)
	$(HCXX) $(HCXXFLAGS) -c $< -o $@

$(CARTHEADER): $(call host_obj,$(HEADER_LIB) tools/cartheader/main.cpp)
	@mkdir -p $(@D)
	$(HCXX) $^ -o $@

$(CARTRUN): $(call host_obj,$(EMU_LIB) $(wildcard tools/runner/*.cpp))
	@mkdir -p $(@D)
	$(HCXX) $^ $(EMU_LIBS) -o $@

$(HOST_TESTS): $(call host_obj,$(HOST_TEST_LIB) $(wildcard tests/host/*.cpp))
	@mkdir -p $(@D)
	$(HCXX) $^ -lgtest -lgtest_main -pthread -o $@

$(IMAGE_TESTS): $(call host_obj,$(EMU_LIB) platform/console/font.cpp $(wildcard tests/image/*.cpp)) | $(FIXTURES)
	@mkdir -p $(@D)
	$(HCXX) $^ $(EMU_LIBS) -lgtest -lgtest_main -pthread -o $@

# The bench checks the image's font tiles against the font, so it links the font too.
$(BENCH): $(call host_obj,$(EMU_LIB) platform/console/font.cpp $(wildcard bench/*.cpp))
	@mkdir -p $(@D)
	$(HCXX) $^ $(EMU_LIBS) -o $@

# ---------------------------------------------------------------- sanitizer build
# The host tests once more, built by clang under AddressSanitizer and UndefinedBehaviorSanitizer:
# an out-of-bounds access, a leak or undefined behaviour in the console or the header tool
# stops the run. -O0: the sanitizers need no optimiser, and the gtest files compile fastest.
SAN_CXX        := clang++
SANITIZE       := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
SAN_CXXFLAGS   := -std=c++20 -O0 -g $(SANITIZE) -Wall -Wextra -Werror -Iplatform -Itools -MMD -MP \
                  $(VERSION_FLAG)
HOST_TESTS_SAN := $(BUILD)/tests/host_tests_asan

san_obj = $(patsubst %,$(BUILD)/asan/%.o,$(1))

$(BUILD)/asan/%.cpp.o: %.cpp | deps
	@mkdir -p $(@D)
	$(SAN_CXX) $(SAN_CXXFLAGS) -c $< -o $@

$(HOST_TESTS_SAN): $(call san_obj,$(HOST_TEST_LIB) $(wildcard tests/host/*.cpp))
	@mkdir -p $(@D)
	$(SAN_CXX) $(SANITIZE) $^ -lgtest -lgtest_main -pthread -o $@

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
FUZZ_OPTIONS    := -max_len=4096 -artifact_prefix=$(BUILD)/fuzz/
FUZZ_FLAGS      := -std=c++20 -O1 -g -fsanitize=fuzzer $(SANITIZE) -Wall -Wextra -Werror -Iplatform -Itools
fuzzer = $(BUILD)/tests/$(1)_fuzz
FUZZERS         := $(foreach t,$(FUZZ_TARGETS),$(call fuzzer,$(t)))

FUZZ_SRC_console := platform/console/text_console.cpp
FUZZ_SRC_header  := $(HEADER_CHECK)
FUZZ_SRC_options := $(RUNNER_LIB)
FUZZ_SRC_elf     := tools/emu/elf_file.cpp $(FILES_LIB)
FUZZ_SRC_image   := $(EMU_LIB)
FUZZ_LIBS_image  := $(EMU_LIBS)

# The code under test is compiled once for all targets (and in parallel); each target links
# its own entry point with what it needs.
fuzz_obj = $(patsubst %,$(BUILD)/fuzzobj/%.o,$(1))

$(BUILD)/fuzzobj/%.cpp.o: %.cpp | deps
	@mkdir -p $(@D)
	$(SAN_CXX) $(patsubst -fsanitize=fuzzer,-fsanitize=fuzzer-no-link,$(FUZZ_FLAGS)) -MMD -MP -c $< -o $@

define fuzz_rule
$(call fuzzer,$(1)): $(call fuzz_obj,tests/fuzz/$(1)_fuzz.cpp $(FUZZ_SRC_$(1)))
	@mkdir -p $$(@D) $(BUILD)/fuzz
	$(SAN_CXX) -fsanitize=fuzzer $(SANITIZE) $$^ $(FUZZ_LIBS_$(1)) -o $$@
endef
$(foreach t,$(FUZZ_TARGETS),$(eval $(call fuzz_rule,$(t))))

fuzz: $(FUZZERS)
	@for t in $(FUZZ_TARGETS); do mkdir -p $(BUILD)/fuzz/corpus/$$t; done
	@set -e; for t in $(FUZZ_TARGETS); do echo "fuzz $$t for $(FUZZ_SECONDS) s"; \
	  $(BUILD)/tests/$${t}_fuzz $(FUZZ_OPTIONS) -max_total_time=$(FUZZ_SECONDS) \
	    $(BUILD)/fuzz/corpus/$$t tests/fuzz/corpus/$$t; done

# The smoke run make test does: each target from its seeds, its log kept in build/fuzz.
fuzz-smoke: $(FUZZERS)
	@set -e; for t in $(FUZZ_TARGETS); do \
	  runs="-runs=$(FUZZ_SMOKE_RUNS)"; \
	  [ $$t = image ] && runs="-runs=$(FUZZ_IMAGE_SMOKE_RUNS) -max_total_time=$(FUZZ_IMAGE_SMOKE_SECONDS) -timeout=10"; \
	  rm -rf $(BUILD)/fuzz/smoke-$$t && mkdir -p $(BUILD)/fuzz/smoke-$$t; \
	  $(BUILD)/tests/$${t}_fuzz $(FUZZ_OPTIONS) $$runs $(BUILD)/fuzz/smoke-$$t tests/fuzz/corpus/$$t \
	    >$(BUILD)/fuzz/smoke-$$t.log 2>&1 || { tail -n 40 $(BUILD)/fuzz/smoke-$$t.log; exit 1; }; \
	  printf '%s fuzz: ' $$t; grep '^Done' $(BUILD)/fuzz/smoke-$$t.log; done

# ---------------------------------------------------------------- lint
# clang-tidy (checks in .clang-tidy, refined per directory) on each of our C++ files, a stamp per
# file so a second run looks only at what changed, then cppcheck over them all; any finding
# fails. Host files get the host flags. The target's own files are parsed as the ARM compiler
# sees them: for arm-none-eabi, with that compiler's C and C++ library headers.
# LINT_GTEST=no (what make test passes) leaves the gtest files, and the files that parse
# nlohmann-json's headers (cartrun's main: ~11 s of clang-tidy), to cppcheck alone: clang-tidy
# spends 3-4 s a file parsing gtest, some 20 s of make test on two cores.
LINT_GTEST      ?= yes
LINT_HOST_SRC   := $(CONSOLE_SRC) $(wildcard tools/*/*.cpp tests/*/*.cpp bench/*.cpp)
GTEST_SRC       := $(wildcard tests/host/*.cpp tests/image/*.cpp) tools/runner/main.cpp
LINT_TARGET_SRC := $(filter-out $(LINT_HOST_SRC),$(filter %.cpp,$(TARGET_SRC)))
LINT_HEADERS    := $(wildcard platform/*.h platform/*/*.h source/*.h tools/*/*.h tests/*.h tests/*/*.h bench/*.h)
LINT_CONFIG     := $(wildcard .clang-tidy */.clang-tidy)
TIDY_SRC        := $(filter-out $(if $(filter no,$(LINT_GTEST)),$(GTEST_SRC)),$(LINT_HOST_SRC)) \
                   $(LINT_TARGET_SRC)
LINT_STAMPS     := $(patsubst %,$(BUILD)/lint/%.tidy,$(TIDY_SRC))

# Recursive (=): asks the ARM compiler for its include directories only when lint runs.
TARGET_INCLUDES = $(shell $(TCXX) $(TARCH) -x c++ -E -v /dev/null 2>&1 | \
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
CPPCHECK_FLAGS := --quiet --error-exitcode=1 --std=c++20 --language=c++ --library=googletest \
                  --enable=warning,performance,portability,style --inline-suppr \
                  --suppress=missingIncludeSystem --suppress=useStlAlgorithm \
                  --suppress=shadowFunction --suppress='unusedStructMember:tests/*' \
                  -Iplatform -Itools -Isource

lint: $(LINT_STAMPS) | deps
	cppcheck $(CPPCHECK_FLAGS) $(LINT_HOST_SRC) $(LINT_TARGET_SRC)

# ---------------------------------------------------------------- entry points
run: $(BUILD)/$(NAME).gba $(CARTRUN)
	$(CARTRUN) --frames 120 --png $(BUILD)/screen.png $(BUILD)/$(NAME).gba

# The host tests run in their sanitizer build only: the plain one adds nothing it would catch.
test: $(HOST_TESTS_SAN) $(FUZZERS) $(IMAGE_TESTS) $(CARTHEADER) $(CARTRUN) $(BUILD)/$(NAME).gba
	UBSAN_OPTIONS=print_stacktrace=1 $(HOST_TESTS_SAN)
	@$(MAKE) --no-print-directory fuzz-smoke
	KORVANTIDE_IMAGE=$(BUILD)/$(NAME).gba CARTHEADER=$(CARTHEADER) CARTRUN=$(CARTRUN) \
	  HARNESS_FIXTURES=$(BUILD)/fixtures $(IMAGE_TESTS)
	@$(MAKE) --no-print-directory lint LINT_GTEST=no

bench: $(BUILD)/$(NAME).gba $(BENCH)
	$(BENCH) $(BUILD)/$(NAME).gba $(BUILD)/$(NAME).elf $(BUILD)/bench.json

# The player reads its settings through XDG_CONFIG_HOME: it gets a directory of its own under
# build/ with the cartridge overrides, so the user's mGBA settings are neither read nor changed.
# The demo is silent, and without a sound device the player stalls on a black window: it gets
# SDL's silent audio driver unless SDL_AUDIODRIVER names another.
PLAY_HOME := $(abspath $(BUILD)/play)

.PHONY: play
play:
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make play: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so mGBA's"; \
	  echo "window cannot open. Use 'make run' instead: it runs the image headless, prints the screen"; \
	  echo "as text and writes build/screen.png (build/tools/cartrun --help for keys and options)."; \
	  echo "To open the window on a virtual display anyway, run 'xvfb-run make play' (package xvfb)."; \
	  exit 1; \
	fi
	@$(MAKE) --no-print-directory $(BUILD)/$(NAME).gba
	@$(MAKE) --no-print-directory deps DEB_PACKAGES=mgba-sdl
	@mkdir -p $(PLAY_HOME)/mgba
	cp tools/runner/mgba-play.ini $(PLAY_HOME)/mgba/config.ini
	XDG_CONFIG_HOME=$(PLAY_HOME) SDL_AUDIODRIVER=$${SDL_AUDIODRIVER:-dummy} /usr/games/mgba $(BUILD)/$(NAME).gba

clean:
	rm -rf $(BUILD)

-include $(shell find $(BUILD) -name '*.d' 2>/dev/null)
