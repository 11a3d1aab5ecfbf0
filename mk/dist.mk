# SPDX-License-Identifier: MIT
# make dist: the release, build/dist/korvantide-VERSION/ and its .zip, for players and
# cartridge makers: a README of its own (docs/release/README.md), the image padded with 0xFF to
# the next power of two, the size cartridge writers expect (its header checked again, never
# repaired, after the padding), the ELF and map, the mGBA settings as mgba/config.ini (so
# XDG_CONFIG_HOME can point at the folder), the hardware document, and the source archive.
# Data files are mode 0644. The version is the one line of VERSION.
DIST_NAME    := $(NAME)-$(VERSION)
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

$(DIST_SRC): $(SOURCE_FILES)
	@mkdir -p $(@D)
	tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@$(SOURCE_TIME) \
	  --transform='s|^|$(DIST_NAME)-src/|' -cf - $(SOURCE_FILES) | gzip -n9 >$@.tmp
	mv $@.tmp $@

$(DIST_ZIP): $(IMAGE) $(ELF) $(CARTHEADER) $(DIST_SRC) $(DIST_DOCS) VERSION
	rm -rf $(DIST_DIR) $@
	@mkdir -p $(DIST_DIR)/docs $(DIST_DIR)/mgba
	install -m 0644 $(IMAGE) $(ELF) $(BUILD)/$(NAME).map $(DIST_SRC) LICENSE $(DIST_DIR)/
	$(CARTHEADER) --pad $(DIST_DIR)/$(NAME).gba
	$(CARTHEADER) --check $(DIST_DIR)/$(NAME).gba
	install -m 0644 docs/release/README.md $(DIST_DIR)/README.md
	install -m 0644 docs/hardware.md docs/bus-pass.svg $(DIST_DIR)/docs/
	install -m 0644 tools/mgba/config.ini $(DIST_DIR)/mgba/config.ini
	cd $(DIST_DIR) && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort | \
	  xargs sha256sum >SHA256SUMS && chmod 0644 SHA256SUMS
	cd $(BUILD)/dist && zip -qrX $(DIST_NAME).zip $(DIST_NAME)
	@echo "$@"
