# SPDX-License-Identifier: MIT
# make lint and make format: clang-tidy, cppcheck and the clang-format layout over our C++.
#
# clang-tidy (checks in .clang-tidy, refined per directory) on each of our C++ files, a stamp per
# file so a second run looks only at what changed, then cppcheck over them all; any finding
# fails. Host files get the host flags. The target's own files are parsed as the ARM compiler
# sees them: for arm-none-eabi, with that compiler's C and C++ library headers.
LINT_HOST_SRC   := $(CONSOLE_SRC) $(TEST_SUPPORT) $(wildcard tools/*/*.cpp tests/*/*.cpp bench/*.cpp)
LINT_TARGET_SRC := $(filter-out $(LINT_HOST_SRC),$(filter %.cpp,$(TARGET_SRC)))
LINT_HEADERS    := $(wildcard platform/*.h platform/*/*.h source/*.h tools/*/*.h tests/*.h tests/*/*.h bench/*.h)
LINT_CONFIG     := $(wildcard .clang-tidy */.clang-tidy)
# The files slowest to parse, which make test leaves to cppcheck alone (its lint-quick): the
# gtest files (3-4 s of clang-tidy each), cartrun's main (nlohmann-json, ~11 s), the player
# (SDL, ~5 s a file) and the bench (~4 s a file): together some 100 s of clang-tidy, most of
# make test's time on two cores. make lint adds their clang-tidy runs.
TIDY_SLOW_SRC   := $(HOST_TEST_SRC) $(IMAGE_TEST_SRC) $(PLAYER_TEST_SRC) $(wildcard tools/cartplay/*.cpp \
                     bench/*.cpp) tools/cartrun/main.cpp $(TEST_SUPPORT)
TIDY_QUICK_SRC  := $(filter-out $(TIDY_SLOW_SRC),$(LINT_HOST_SRC)) $(LINT_TARGET_SRC)
tidy_stamps      = $(patsubst %,$(BUILD)/lint/%.tidy,$(1))
LINT_STAMPS     := $(call tidy_stamps,$(sort $(LINT_HOST_SRC) $(LINT_TARGET_SRC)))

# Recursive (=): asks the ARM compiler for its include directories only when lint runs.
TARGET_INCLUDES = $(shell $(TCXX) $(TARCH) $(PICOLIBC) -x c++ -E -v /dev/null 2>&1 | \
                    sed -n '/search starts here/,/End of search/s/^ \(\/.*\)/-isystem \1/p')
# A host file sees what it is compiled with (its layer's include directory, mk/host.mk).
TIDY_FLAGS      = -std=c++20 $(call host_includes,$<) -Isource
$(call tidy_stamps,$(LINT_TARGET_SRC)): TIDY_FLAGS = --target=arm-none-eabi \
  -mcpu=arm7tdmi -mthumb -std=gnu++20 -fno-exceptions -fno-rtti -nostdinc -nostdinc++ \
  $(TARGET_INCLUDES) -Iplatform -Isource

$(BUILD)/lint/%.tidy: % $(LINT_CONFIG) $(LINT_HEADERS) | $(LAYER_DIRS)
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
format:
	clang-format -i $(FORMAT_SRC)

# lint-quick is make test's: the layout and cppcheck over every file, clang-tidy over all but
# TIDY_SLOW_SRC. The layout and cppcheck are jobs of their own, listed first: they run beside
# the clang-tidy runs instead of after the last of them.
.PHONY: lint-quick lint-format lint-cppcheck
lint-quick: lint-format lint-cppcheck $(call tidy_stamps,$(TIDY_QUICK_SRC))
lint: lint-quick $(LINT_STAMPS)
	@echo "lint: make test's lint-quick, and clang-tidy over its $(words $(sort $(TIDY_SLOW_SRC))) slowest files (TIDY_SLOW_SRC)"
lint-format:
	clang-format --dry-run -Werror $(FORMAT_SRC)
lint-cppcheck:
	cppcheck $(CPPCHECK_FLAGS) $(LINT_HOST_SRC) $(LINT_TARGET_SRC)
