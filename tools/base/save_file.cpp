// SPDX-License-Identifier: MIT
#include "base/save_file.h"

#include <sys/stat.h>

namespace base {

namespace {

constexpr const char* kExpected =
    "a save file holds 65536 bytes (the 64 KiB flash chip), or is empty for an erased chip";

bool rightSize(std::uintmax_t size) { return size == 0 || size == kSaveFileSize; }

}  // namespace

bool readSaveFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error, FileId* id) {
    // The size first: readFile would read (and hold) all of a file up to its limit.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        !rightSize(static_cast<std::uintmax_t>(info.st_size))) {
        error = path + ": " + std::to_string(info.st_size) + " bytes; " + kExpected;
        return false;
    }
    if (!readFile(path, bytes, error, kSaveFileSize, id)) return false;
    if (rightSize(bytes.size())) return true;
    error = path + ": " + std::to_string(bytes.size()) + " bytes; " + kExpected;  // it changed meanwhile
    return false;
}

}  // namespace base
