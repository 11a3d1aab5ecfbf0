# SPDX-License-Identifier: MIT
# The Debian packages: what each kind of target needs, and the one step that installs what is
# missing. Included last: its prerequisite line names the other fragments' steps.
#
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
# What make deps and every build step install; play-mgba and debug add theirs when they run.
DEB_PACKAGES   := $(BUILD_PACKAGES) $(TEST_PACKAGES) $(LINT_PACKAGES) $(DIST_PACKAGES) $(PLAY_PACKAGES)

# Installs those of the packages $(1) that dpkg does not list as installed, saying which (with
# apt-get, through sudo when not root).
define install_missing
@missing=$$(for p in $(1); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -z "$$missing" ]; then echo "deps: all $(words $(1)) packages installed"; else \
	  echo "deps: installing what is missing:" $$missing; \
	  if [ "$$(id -u)" = 0 ]; then sudo=; else sudo=sudo; fi; \
	  $$sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y -qq $$missing || \
	  { echo "deps: apt-get could not install:" $$missing >&2; exit 1; }; fi
endef

# The lists are checked once, by a stamp named after them: a package added to a list checks
# again; make deps (phony) always does.
DEPS_STAMP := $(BUILD)/.deps-$(shell echo '$(DEB_PACKAGES)' | md5sum | cut -c1-12)
deps $(DEPS_STAMP):
	$(call install_missing,$(DEB_PACKAGES))
	@mkdir -p $(dir $(DEPS_STAMP)) && touch $(DEPS_STAMP)

# Every step that runs a compiler, linter or packer from those lists waits for the stamp.
$(TARGET_OBJ) $(FIXTURES) $(HOST_OBJ) $(SAN_OBJ) $(LINT_STAMPS) $(LAYER_CHECKS) $(DIST_ZIP) \
  format lint-format lint-cppcheck $(TEST_SUITES): | $(DEPS_STAMP)
