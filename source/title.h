// SPDX-License-Identifier: MIT
// The title and the key legend, each message with its own cursor placement.
#pragma once

void printTitle();
