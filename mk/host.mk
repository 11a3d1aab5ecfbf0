# SPDX-License-Identifier: MIT
# The host side: a static library per folder of tools/ (build/lib/libNAME.a), the programs
# linked over them by name, and the test programs and the bench that link them too.
#
# tools/ is in layers: base (no emulator), then emu (what faces mGBA), then the programs. A
# folder's files are compiled with an include directory of their own, build/include/NAME/,
# that holds links to the folders below it and itself only, so an include from a folder above
# fails to compile. The platform's headers (the console and its font, gba.h) are below them all.
# Tests, the bench and the fuzz targets sit above everything and see all of tools/.

HCXX      := g++
HCXXFLAGS := -std=c++20 -O2 -Wall -Wextra -Werror -MMD -MP $(VERSION_FLAG)

TOOL_FOLDERS     := base emu cartheader cartrun cartplay busdiagram
LAYER_base       := base
LAYER_emu        := base emu
LAYER_cartheader := base cartheader
LAYER_cartrun    := base emu cartrun
LAYER_cartplay   := base emu cartplay
LAYER_busdiagram := base emu busdiagram
layer_dir         = $(BUILD)/include/$(1)
# The cartridge's address map (source/cartridge_map.h) is, with gba.h, the one description of
# the hardware: all host code but the platform's sees it, and nothing else of source/.
HARDWARE_DIR     := $(BUILD)/include/hardware
LAYER_DIRS       := $(foreach f,$(TOOL_FOLDERS),$(call layer_dir,$(f))/.links) $(HARDWARE_DIR)/.links

# Relative links, so a copy of build/ beside another tree points into that tree.
$(HARDWARE_DIR)/.links: mk/host.mk
	@rm -rf $(@D) && mkdir -p $(@D)
	@ln -srn source/cartridge_map.h $(@D)/cartridge_map.h && touch $@
$(BUILD)/include/%/.links: mk/host.mk
	@rm -rf $(@D) && mkdir -p $(@D)
	@$(foreach f,$(LAYER_$*),ln -srn tools/$(f) $(@D)/$(f) &&) touch $@

# A file's include path by its folder: the platform sees only itself; a tools/ folder its layer.
host_includes = -Iplatform $(if $(filter platform/%,$(1)),,-I$(HARDWARE_DIR)) $(if $(filter tools/%,$(1)),-I$(call \
                  layer_dir,$(word 2,$(subst /, ,$(1)))),$(if $(filter platform/%,$(1)),,-Itools))
# Host code builds without debug information (add -g by hand to debug a tool). Only the code
# that runs the emulator and the file layer (tools/emu, tools/base, and the console the tests
# share) gains from -O2; the tools' front ends and the bench build at -O1. The tests' own files,
# the slowest to compile (gtest, the JSON library, SDL), build at -O0 with their precompiled
# header, but for the two that step the emulated CPU from test code (the soak test, the image
# fixture), which run seconds longer unoptimised. host_cxxflags gives a file's flags by its
# name, for the compile rule and the compile database alike.
HOST_O1_SRC   := tests/% bench/% tools/cartrun/% tools/cartplay/% tools/cartheader/% tools/busdiagram/%
HOST_O0_SRC   := tests/support/precompiled.h \
                 $(filter-out tests/demo/soak_test.cpp tests/demo/image_fixture.cpp,$(wildcard tests/*/*.cpp))
host_level     = $(if $(filter $(HOST_O0_SRC),$(1)),-O0,$(if $(filter $(HOST_O1_SRC),$(1)),-O1,-O2))
host_optimise  = $(filter-out -O2,$(HCXXFLAGS)) $(call host_level,$(1))
host_cxxflags  = $(call host_optimise,$(1)) $(call host_includes,$(1)) $(if $(filter tests/%,$(1)),-include $(TEST_PCH))
host_obj       = $(patsubst %,$(BUILD)/host/%.o,$(1))

$(BUILD)/host/%.cpp.o: %.cpp | $(LAYER_DIRS)
	@mkdir -p $(@D)
	$(HCXX) $(call host_cxxflags,$<) -c $< -o $@

# ---------------------------------------------------------------- the libraries
# One a folder of tools/ (its main.cpp is the program's own), and the platform's code the host
# builds too: the text console and its font, and the interrupt table the host tests check.
CONSOLE_SRC       := platform/console/text_console.iwram.cpp platform/console/font.cpp
LIB_SRC_platform  := $(CONSOLE_SRC) platform/interrupt.cpp
$(foreach f,$(TOOL_FOLDERS),$(eval LIB_SRC_$(f) := $(filter-out %/main.cpp,$(wildcard tools/$(f)/*.cpp))))
HOST_LIBRARIES    := platform $(filter-out busdiagram,$(TOOL_FOLDERS))

# lib_rule DIR,OBJ,NAME: the rule for DIR/libNAME.a from its sources' objects as function OBJ names them.
define lib_rule
$(1)/lib$(3).a: $(call $(2),$(LIB_SRC_$(3)))
	@mkdir -p $$(@D)
	rm -f $$@ && ar rcs $$@ $$^
endef
$(foreach l,$(HOST_LIBRARIES),$(eval $(call lib_rule,$(BUILD)/lib,host_obj,$(l))))

# A program's prerequisites are its objects, then its libraries from the highest layer down,
# linked by name in that order, then LINK_LIBS: what it needs from Debian (private: a program
# built for another, the header tool for the image, must not inherit that one's).
libs = $(foreach l,$(1),$(BUILD)/lib/lib$(l).a)
define link_program
	@mkdir -p $(@D)
	$(HCXX) $(filter %.o,$^) -L$(BUILD)/lib $(patsubst lib%.a,-l%,$(notdir $(filter %.a,$^))) $(LINK_LIBS) -o $@
endef
MGBA_LIBS  := -lmgba -lpng
SDL_LIBS   := -lSDL2
GTEST_LIBS := -lgtest -lgtest_main -pthread

# ---------------------------------------------------------------- the programs
CARTHEADER := $(BUILD)/tools/cartheader
CARTRUN    := $(BUILD)/tools/cartrun
BUSDIAGRAM := $(BUILD)/tools/busdiagram
CARTPLAY   := $(BUILD)/tools/cartplay
BENCH      := $(BUILD)/bench/bench

# The header tool links without libmgba: make test checks (tests/build/cartheader_links_test.sh).
$(CARTHEADER): $(call host_obj,tools/cartheader/main.cpp) $(call libs,cartheader base)
	$(link_program)
$(CARTRUN): private LINK_LIBS := $(MGBA_LIBS)
$(CARTRUN): $(call host_obj,tools/cartrun/main.cpp) $(call libs,cartrun emu base)
	$(link_program)
$(BUSDIAGRAM): private LINK_LIBS := $(MGBA_LIBS)
$(BUSDIAGRAM): $(call host_obj,tools/busdiagram/main.cpp) $(call libs,emu base)
	$(link_program)
$(CARTPLAY): private LINK_LIBS := $(MGBA_LIBS) $(SDL_LIBS)
$(CARTPLAY): $(call host_obj,tools/cartplay/main.cpp) $(call libs,cartplay emu base platform)
	$(link_program)
# The bench checks the image's font tiles against the font, so it links the platform's too.
$(BENCH): private LINK_LIBS := $(MGBA_LIBS) $(SDL_LIBS)
$(BENCH): $(call host_obj,$(wildcard bench/*.cpp)) $(call libs,cartplay emu base platform)
	$(link_program)

# ---------------------------------------------------------------- the test programs
# By what they need, their tests by subject (tests/<subject>/). Host tests: pure logic of the
# tools (file layer, options, ELF reader, header tool) and the platform's console and interrupt
# table, run under the sanitizers (mk/fuzz.mk). What they all share: how they start programs.
TEST_SUPPORT    := tests/support/child_process.cpp
HOST_TEST_SRC   := $(wildcard tests/base/*_test.cpp tests/platform/*.cpp tests/cartheader/*.cpp) \
                   tests/cartrun/options_test.cpp tests/cartrun/progress_test.cpp
HOST_TEST_LIBS  := cartheader cartrun base platform
IMAGE_TEST_SRC  := $(wildcard tests/demo/*.cpp tests/emu/*.cpp tests/tools/*.cpp) tests/support/child_process_test.cpp \
                   tests/cartrun/runner_test.cpp tests/cartrun/cartrun_process.cpp
PLAYER_TEST_SRC := $(wildcard tests/cartplay/*.cpp)
HOST_TESTS   := $(BUILD)/tests/host_tests
IMAGE_TESTS  := $(BUILD)/tests/image_tests
PLAYER_TESTS := $(BUILD)/tests/player_tests

$(HOST_TESTS): private LINK_LIBS := $(GTEST_LIBS)
$(HOST_TESTS): $(call host_obj,$(TEST_SUPPORT) $(HOST_TEST_SRC)) $(call libs,$(HOST_TEST_LIBS))
	$(link_program)
$(IMAGE_TESTS): private LINK_LIBS := $(MGBA_LIBS) $(GTEST_LIBS)
$(IMAGE_TESTS): $(call host_obj,$(TEST_SUPPORT) $(IMAGE_TEST_SRC)) $(call libs,emu base platform)
	$(link_program)
$(PLAYER_TESTS): private LINK_LIBS := $(MGBA_LIBS) $(SDL_LIBS) $(GTEST_LIBS)
$(PLAYER_TESTS): $(call host_obj,$(TEST_SUPPORT) $(PLAYER_TEST_SRC)) $(call libs,cartplay emu base platform)
	$(link_program)

# The test files' common headers, precompiled once with those same flags; a copy of the header
# sits beside its .gch, where the compiler looks for it. The copy is what is compiled, so the
# dependency file names no path in the tree that a later move could leave dangling.
TEST_PCH := $(BUILD)/host/tests/precompiled.h
$(call host_obj,$(TEST_SUPPORT) $(wildcard tests/*/*.cpp)): $(TEST_PCH).gch
$(TEST_PCH).gch: tests/support/precompiled.h | $(LAYER_DIRS)
	@mkdir -p $(@D)
	cp $< $(TEST_PCH)
	$(HCXX) $(call host_optimise,$<) $(call host_includes,$<) -x c++-header $(TEST_PCH) -o $@

# Every file the host compiles, for the package step (mk/deps.mk).
HOST_OBJ := $(call host_obj,$(LIB_SRC_platform) $(wildcard tools/*/*.cpp bench/*.cpp tests/*/*.cpp)) $(TEST_PCH).gch
