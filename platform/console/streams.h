// SPDX-License-Identifier: MIT
// Standard output and standard error: one unbuffered stream on the console.
#pragma once

// Opens the stream for writing (consoleInit, once the console has its map).
void openStandardStreams();
