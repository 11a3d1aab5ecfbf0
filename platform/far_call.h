// SPDX-License-Identifier: MIT
// FAR_CALL marks a function that runs from the other of ROM and IWRAM than its callers.
#pragma once

// ROM (0x08000000) and IWRAM (0x03000000) lie beyond the reach of a bl, so a call between them
// needs a way across. Left to the linker, each callee gets a veneer, laid out in an order ld
// derives from its own section numbering: a section more in any object (its debug information,
// say) reorders them and changes the image. Marked calls load the callee's address and branch
// with bx instead, which also switches between ARM and Thumb. make test fails on any veneer in
// the ELF. The host has no such gap, and clang (which parses the target's files for lint) no such
// attribute for ARM.
#if defined(__arm__) && !defined(__clang__)
#define FAR_CALL gnu::long_call
#else
#define FAR_CALL
#endif
