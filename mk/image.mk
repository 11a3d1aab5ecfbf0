# SPDX-License-Identifier: MIT
# The target (ARM7TDMI): the image build/korvantide.{elf,gba,map} from platform/ and source/,
# and the wrapper's tiny fixture images (tests/emu/fixtures/*.s).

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
IMAGE      := $(BUILD)/$(NAME).gba
ELF        := $(BUILD)/$(NAME).elf

# The flags are in this file: a change to it (-g, say) rebuilds the target's objects, all quick.
$(TARGET_OBJ): mk/image.mk

# Any message of the assembler fails the build: it reports a divided-syntax mnemonic in unified
# syntax (stmlsia for stmials) only as deprecated, with a status of success.
$(BUILD)/target/%.s.o: %.s
	@mkdir -p $(@D)
	$(TCXX) $(TASFLAGS) -MMD -MP -c $< -o $@ 2>$@.log; s=$$?; cat $@.log >&2; \
	  [ $$s = 0 ] && [ ! -s $@.log ] || { rm -f $@; exit 1; }

$(BUILD)/target/%.cpp.o: %.cpp
	@mkdir -p $(@D)
	$(TCXX) $(call target_cxxflags,$<) -MMD -MP -c $< -o $@

$(ELF): $(TARGET_OBJ) platform/gba.ld
	$(TCC) $(TLDFLAGS) $(TARGET_OBJ) -o $@
	@$(TSIZE) $@

# The header's complement check is the one the start-up assembly computes: the header tool
# only verifies it (a wrong formula fails the build, nothing repairs it), and the image appears
# only once it passes. Writing a logo in is a separate command (README, "On a real cartridge").
$(IMAGE): $(ELF) $(CARTHEADER)
	$(TOBJCOPY) -O binary $< $@.tmp
	$(CARTHEADER) --check $@.tmp || { rm -f $@.tmp; exit 1; }
	mv $@.tmp $@

# Tiny hand-written images the emulator wrapper's self-tests run (tests/emu/fixtures/*.s).
FIXTURES := $(patsubst tests/emu/fixtures/%.s,$(BUILD)/fixtures/%.gba,$(wildcard tests/emu/fixtures/*.s))

$(BUILD)/fixtures/%.gba: tests/emu/fixtures/%.s $(wildcard tests/emu/fixtures/*.inc)
	@mkdir -p $(@D)
	$(TARGET_PREFIX)as -mcpu=arm7tdmi --fatal-warnings -I tests/emu/fixtures $< -o $(@:.gba=.o)
	$(TARGET_PREFIX)ld -Ttext=0x08000000 $(@:.gba=.o) -o $(@:.gba=.elf)
	$(TOBJCOPY) -O binary $(@:.gba=.elf) $@
