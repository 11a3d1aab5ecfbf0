# SPDX-License-Identifier: MIT
# The image in a window and its picture: make play (our player), make play-mgba (mGBA's own),
# make debug (our player with a GDB stub), make diagram (the bus-timing picture).
#
# make play: our player (tools/cartplay), at 3x; PLAY_FLAGS adds its options, e.g.
# PLAY_FLAGS='--light 0x20 --flash-fault never-finishes'. Without a display the player says so
# and stops at once (and suggests make run). Paths are quoted: the clone may sit in a directory
# with a space in its name.
play: $(IMAGE) $(CARTPLAY)
	"$(CARTPLAY)" $(PLAY_FLAGS) "$(IMAGE)"

# make play-mgba: mGBA's own player, which has no light sensor (row 7 shows 2E). It reads its
# settings through XDG_CONFIG_HOME: a directory of its own under build/ with the cartridge
# overrides and the pacing (tools/mgba/config.ini), so the user's mGBA settings are neither
# read nor changed. With no sound device mGBA stalls on a black window: SDL's silent audio
# driver unless SDL_AUDIODRIVER names another. With a DISPLAY that no server answers mGBA spins
# with no window: the player checks first.
PLAY_HOME := $(CURDIR)/$(BUILD)/play
play-mgba: $(IMAGE) $(CARTPLAY)
	@"$(CARTPLAY)" --check-display
	$(call install_missing,$(PLAY_MGBA_PACKAGES))
	@mkdir -p "$(PLAY_HOME)/mgba"
	cp tools/mgba/config.ini "$(PLAY_HOME)/mgba/config.ini"
	XDG_CONFIG_HOME="$(PLAY_HOME)" SDL_AUDIODRIVER="$${SDL_AUDIODRIVER:-dummy}" \
	  /usr/games/mgba -3 "$(IMAGE)"

# The image in our player with mGBA's GDB stub on 127.0.0.1:2345 (loopback only): the player
# waits for the debugger before the first instruction, and the light sensor, rumble and save
# work as in make play. Attach from another terminal with
#   gdb-multiarch build/korvantide.elf -ex 'target remote :2345'
# PLAY_FLAGS adds the player's options, as for make play. Without a display it stops first.
debug: $(IMAGE) $(CARTPLAY)
	@"$(CARTPLAY)" --check-display
	$(call install_missing,$(DEBUG_PACKAGES))
	@echo "make debug: attach with: gdb-multiarch $(ELF) -ex 'target remote :2345'"
	"$(CARTPLAY)" --gdb=2345 $(PLAY_FLAGS) "$(IMAGE)"

# The bus-timing picture of docs/hardware.md, from mGBA's trace of the image; the timings it
# lists on stdout are the figures that document quotes. Run by hand when the image changes:
# the picture is kept in git, and dist packs the one committed.
diagram: $(IMAGE) $(BUSDIAGRAM)
	$(BUSDIAGRAM) $(IMAGE) docs/bus-pass.svg | tee $(BUILD)/bus-pass.txt
