# SPDX-License-Identifier: MIT
# make compile_commands.json: the compile database for editors, written from the lists and
# flags of the other fragments (no build needed): each C++ file once, with the flags it is built
# with; files built for both sides get the host's. For the target's files, clangd needs
# --query-driver=/usr/bin/arm-none-eabi-g++ to find that compiler's headers; -mthumb-interwork
# is left out, as clang knows no such option (GCC has it on for the ARM7TDMI anyway). The
# layers' include directories are made with it, so the host files' paths resolve.
DB_HOST_SRC   := $(sort $(LINT_HOST_SRC) tests/fuzz/console_fuzz.cpp)
DB_TARGET_SRC := $(filter-out $(DB_HOST_SRC),$(filter %.cpp,$(TARGET_SRC)))
# The command is a shell command line in a JSON string: quotes and backslashes escaped for JSON,
# then the whole quoted for printf's shell (the version macro carries both kinds of quote).
json_escape = $(subst ",\",$(subst \,\\,$(1)))
sh_quote    = '$(subst ','\'',$(1))'
db_entry = printf '  {"directory": "%s", "file": "%s", "command": "%s -c %s"},\n' \
             $(call sh_quote,$(call json_escape,$(CURDIR))) '$(1)' $(call sh_quote,$(call json_escape,$(2))) '$(1)';

compile_commands.json: Makefile mk/host.mk mk/image.mk $(DB_HOST_SRC) $(DB_TARGET_SRC) | $(LAYER_DIRS)
	@{ echo '['; \
	   $(foreach f,$(DB_HOST_SRC),$(call db_entry,$(f),$(HCXX) $(filter-out -MMD -MP,$(call host_cxxflags,$(f))))) \
	   $(foreach f,$(DB_TARGET_SRC),$(call db_entry,$(f),$(TCXX) \
	     $(filter-out -mthumb-interwork,$(call target_cxxflags,$(f))))) \
	 } | sed '$$ s/},$$/}/' >$@.tmp && echo ']' >>$@.tmp && mv $@.tmp $@
	@echo "$@: $$(grep -c '"file"' $@) files"
