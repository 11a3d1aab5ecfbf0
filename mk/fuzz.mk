# SPDX-License-Identifier: MIT
# The sanitizer build, by clang under AddressSanitizer and UndefinedBehaviorSanitizer: the host
# tests once more (build/tests/host_tests_asan), and the libFuzzer targets (build/tests/*_fuzz)
# with make fuzz and make test's smoke run of them.
#
# An out-of-bounds access, a leak or undefined behaviour in the console, the header tool, the
# file layer, the options or the ELF reader stops the run. The libraries have copies of their
# own here (build/asan/lib), compiled once with libFuzzer's coverage for the tests and the fuzz
# targets alike; the gtest files at -O0, which compiles them fastest. Line tables only: enough
# for the sanitizers' reports.
SAN_CXX        := clang++
SANITIZE       := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
SAN_CXXFLAGS   := -std=c++20 -O1 -gline-tables-only -fsanitize=fuzzer-no-link $(SANITIZE) \
                  -Wall -Wextra -Werror -MMD -MP $(VERSION_FLAG)
HOST_TESTS_SAN := $(BUILD)/tests/host_tests_asan
SAN_LIB        := $(BUILD)/asan/lib

san_obj  = $(patsubst %,$(BUILD)/asan/%.o,$(1))
san_libs = $(foreach l,$(1),$(SAN_LIB)/lib$(l).a)
# Links with clang as link_program does with g++; $(1) is -fsanitize=fuzzer for a fuzz target.
define san_link
	@mkdir -p $(@D) $(BUILD)/fuzz
	$(SAN_CXX) $(SANITIZE) $(1) $(filter %.o,$^) -L$(SAN_LIB) $(patsubst lib%.a,-l%,$(notdir $(filter %.a,$^))) \
	  $(LINK_LIBS) -o $@
endef

$(BUILD)/asan/%.cpp.o: %.cpp | $(LAYER_DIRS)
	@mkdir -p $(@D)
	$(SAN_CXX) $(SAN_CXXFLAGS) $(call host_includes,$<) -c $< -o $@
# The gtest files at -O0 over a precompiled header of their own (clang's), as the plain build's.
SAN_TEST_CXXFLAGS := $(filter-out -O1 -fsanitize=fuzzer-no-link,$(SAN_CXXFLAGS)) -O0
SAN_PCH           := $(BUILD)/asan/tests/precompiled.h
$(call san_obj,$(TEST_SUPPORT) $(HOST_TEST_SRC)): SAN_CXXFLAGS := $(SAN_TEST_CXXFLAGS) -include $(SAN_PCH)
$(call san_obj,$(TEST_SUPPORT) $(HOST_TEST_SRC)): $(SAN_PCH).pch
$(SAN_PCH).pch: tests/support/precompiled.h | $(LAYER_DIRS)
	@mkdir -p $(@D)
	cp $< $(SAN_PCH)
	$(SAN_CXX) $(SAN_TEST_CXXFLAGS) $(call host_includes,$<) -x c++-header $(SAN_PCH) -o $@

$(foreach l,$(HOST_LIBRARIES),$(eval $(call lib_rule,$(SAN_LIB),san_obj,$(l))))

$(HOST_TESTS_SAN): private LINK_LIBS := $(GTEST_LIBS)
$(HOST_TESTS_SAN): $(call san_obj,$(TEST_SUPPORT) $(HOST_TEST_SRC)) $(call san_libs,$(HOST_TEST_LIBS))
	$(call san_link,-fsanitize=fuzzer-no-link)

# libFuzzer targets (each file in tests/fuzz says what it checks): the console, the cartridge
# header check, cartrun's options, the ELF reader, and image loading through the emulator
# wrapper. `make fuzz` runs each for FUZZ_SECONDS and keeps what it learns in
# build/fuzz/corpus/NAME; make test runs a short smoke from the committed seeds
# (tests/fuzz/corpus/NAME). New inputs go under build/, never into the seeds; an input that
# fails is saved as build/fuzz/crash-* (run the fuzzer on it to reproduce).
FUZZ_TARGETS    := console header options elf image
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

# Each target's entry point and the libraries it needs; the linker takes only what it calls.
FUZZ_LIBS_console := platform
FUZZ_LIBS_header  := base
FUZZ_LIBS_options := cartrun base
FUZZ_LIBS_elf     := base
FUZZ_LIBS_image   := emu base
$(call fuzzer,image): private LINK_LIBS := $(MGBA_LIBS)
$(foreach t,$(FUZZ_TARGETS),$(eval $(call fuzzer,$(t)): $(call san_obj,tests/fuzz/$(t)_fuzz.cpp) \
  $(call san_libs,$(FUZZ_LIBS_$(t)))))
$(FUZZERS):
	$(call san_link,-fsanitize=fuzzer)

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

# Every file the sanitizer build compiles, for the package step (mk/deps.mk).
SAN_OBJ := $(call san_obj,$(foreach l,$(HOST_LIBRARIES),$(LIB_SRC_$(l))) $(TEST_SUPPORT) $(HOST_TEST_SRC) \
             $(wildcard tests/fuzz/*.cpp)) $(SAN_PCH).pch
