// SPDX-License-Identifier: MIT
// The player's files: the save flash's file, kept equal to the chip, and the window's PNG.
// Every read and write of the player goes through here, onto the tools' file layer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/save_file.h"

namespace cartplay {

inline constexpr std::size_t kFlashSize = base::kSaveFileSize;

class SaveFile {
public:
    explicit SaveFile(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }

    // The file's bytes; a file that does not exist yet is an erased chip (empty). False, with
    // the reason, for one the runner would refuse too (base::readSaveFile): not a regular file,
    // or neither 64 KiB nor empty, checked before it is read.
    bool read(std::vector<std::uint8_t>& bytes, std::string& error);
    // What the file holds from now on, without writing it (the chip as it powered on).
    void assume(std::vector<std::uint8_t> bytes) { onDisk_ = std::move(bytes); }
    // Writes `chip` atomically if it differs from the file; `written` says whether it did. A
    // path that has become a FIFO, device or directory is refused, never opened.
    bool update(std::span<const std::uint8_t> chip, bool& written, std::string& error);

private:
    std::string path_;
    std::vector<std::uint8_t> onDisk_;
};

// Whether two paths name the same file (device and inode): the save must never be the image.
bool sameFile(const std::string& a, const std::string& b);

// An output's directory must exist before the work starts: outputs are written at the end.
bool directoryExists(const std::string& path);

}  // namespace cartplay
