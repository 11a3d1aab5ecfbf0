# SPDX-License-Identifier: MIT
# make test and its suites, and make bench.
#
# Each suite is a target of its own, so make runs them side by side with clang-tidy (one job a
# core); the output of each stays together (-Otarget). The host tests run in their sanitizer
# build only: the plain one adds nothing it would catch. The bench is a suite: a figure past its
# target (bench/targets.h) fails make test. The longest-running suites come first, and the image
# tests, the longest, run in shards.
# make test builds what the suites run first, then runs the suites and lint-quick, each step a
# make of its own. With nothing left to build, make starts the jobs in the order listed here,
# and clang-tidy fills the cores around the suites. In a single make, a suite that became ready
# while make was starting other jobs would wait behind every clang-tidy run ready with it.
# (An input missing from TEST_INPUTS is still built, by the second make, only later.)
TEST_SUITES := test-image test-player test-doc-commands fuzz-smoke test-host test-bench test-dist test-docs \
               test-compile-db test-debug-info test-layers
TEST_INPUTS := $(IMAGE_TESTS) $(PLAYER_TESTS) $(HOST_TESTS_SAN) $(FUZZERS) $(BENCH) $(CARTHEADER) \
               $(CARTRUN) $(CARTPLAY) $(BUSDIAGRAM) $(IMAGE) $(DIST_ZIP) $(FIXTURES) \
               compile_commands.json
.PHONY: $(TEST_SUITES) test-inputs
test:
	@$(MAKE) --no-print-directory test-inputs
	@$(MAKE) --no-print-directory $(TEST_SUITES) lint-quick

test-inputs: $(TEST_INPUTS)
	@:

test-host: $(HOST_TESTS_SAN)
	UBSAN_OPTIONS=print_stacktrace=1 $(HOST_TESTS_SAN)

# The wrapper's self-tests run the fixture images.
$(IMAGE_TESTS): | $(FIXTURES)
# gtest's own sharding: test-image-N runs every IMAGE_SHARDS-th test from the Nth on.
IMAGE_SHARD_TARGETS := test-image-0 test-image-1 test-image-2
IMAGE_SHARDS := $(words $(IMAGE_SHARD_TARGETS))
.PHONY: $(IMAGE_SHARD_TARGETS)
test-image: $(IMAGE_SHARD_TARGETS)
$(IMAGE_SHARD_TARGETS): test-image-%: $(IMAGE_TESTS) $(CARTHEADER) $(CARTRUN) $(BUSDIAGRAM) $(BENCH) $(IMAGE)
	GTEST_TOTAL_SHARDS=$(IMAGE_SHARDS) GTEST_SHARD_INDEX=$* KORVANTIDE_IMAGE=$(IMAGE) \
	  KORVANTIDE_ELF=$(ELF) CARTHEADER=$(CARTHEADER) CARTRUN=$(CARTRUN) BUSDIAGRAM=$(BUSDIAGRAM) \
	  BENCH=$(BENCH) HARNESS_FIXTURES=$(BUILD)/fixtures $(IMAGE_TESTS)

test-player: $(PLAYER_TESTS) $(CARTPLAY) $(IMAGE)
	SDL_VIDEODRIVER=dummy KORVANTIDE_IMAGE=$(IMAGE) CARTPLAY=$(CARTPLAY) $(PLAYER_TESTS)

test-dist: $(DIST_ZIP) $(CARTHEADER) $(IMAGE_TESTS)
	sh tests/dist/dist_test.sh $(DIST_ZIP) $(IMAGE) $(CARTHEADER) VERSION $(TOBJCOPY) $(IMAGE_TESTS)

test-docs: $(BUSDIAGRAM) $(IMAGE)
	sh tests/docs/hardware_figures_test.sh $(BUSDIAGRAM) $(IMAGE) docs/hardware.md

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
test-debug-info: $(IMAGE)
	@$(MAKE) --no-print-directory BUILD=$(NODEBUG_BUILD) TDEBUG= $(NODEBUG_BUILD)/$(NAME).elf
	sh tests/build/debug_info_test.sh $(IMAGE) $(ELF) $(NODEBUG_BUILD)/$(NAME).elf \
	  $(TOBJCOPY) $(TARGET_PREFIX)nm gdb-multiarch

# The layers of tools/: every header of a folder preprocessed with that folder's include path
# alone (its sources are compiled so already), so an include from a folder above fails here even
# where no source of the folder includes that header; and the header tool links without libmgba.
LAYER_CHECKS := $(patsubst %,$(BUILD)/layers/%.ok,$(wildcard $(foreach f,$(TOOL_FOLDERS),tools/$(f)/*.h)))
$(BUILD)/layers/%.h.ok: %.h | $(LAYER_DIRS)
	@mkdir -p $(@D)
	$(HCXX) -std=c++20 -E $(call host_includes,$<) -x c++ $< -o /dev/null
	@touch $@
test-layers: $(LAYER_CHECKS) $(CARTHEADER)
	sh tests/build/cartheader_links_test.sh $(CARTHEADER) $(MAKE)

# Cycle-count figures of the image, and the wrapper's wall time against bare libmgba. make
# test's run times one pair of wrapper and bare runs, not make bench's five: the ratio is
# printed, never gated, and a pair is enough to see it run.
BENCH_RUN := $(BENCH) $(IMAGE) $(ELF) $(BUILD)/bench.json
bench: $(IMAGE) $(BENCH)
	$(BENCH_RUN)
test-bench: $(IMAGE) $(BENCH)
	BENCH_SPEED_PAIRS=1 $(BENCH_RUN)
