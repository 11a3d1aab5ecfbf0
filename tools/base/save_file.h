// SPDX-License-Identifier: MIT
// The save file the runner and the player read: the 64 KiB flash chip's bytes as they are, or an
// empty file for an erased chip. One rule for both tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/files.h"

namespace base {

inline constexpr std::size_t kSaveFileSize = 64 * 1024;

// Reads a save file: a regular file of kSaveFileSize bytes, or empty. Its type and size are
// checked before a byte is read, so a FIFO, a 4 GiB file or a 32 KiB SRAM save is refused at
// once. False, with `error` one line naming the path and the reason.
bool readSaveFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error,
                  FileId* id = nullptr);

}  // namespace base
