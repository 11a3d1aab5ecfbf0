// SPDX-License-Identifier: MIT
#include "cartplay/storage.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

#include "base/files.h"
#include "base/save_file.h"

namespace cartplay {

bool SaveFile::read(std::vector<std::uint8_t>& bytes, std::string& error) {
    struct stat info {};
    if (::stat(path_.c_str(), &info) != 0 && errno == ENOENT) {
        bytes.clear();
        return true;
    }
    if (!base::readSaveFile(path_, bytes, error)) return false;
    onDisk_ = bytes;
    return true;
}

bool SaveFile::update(std::span<const std::uint8_t> chip, bool& written, std::string& error) {
    written = false;
    if (std::equal(chip.begin(), chip.end(), onDisk_.begin(), onDisk_.end())) return true;
    // Replaced by a FIFO or a device while the player runs: opening it could block the window,
    // and it is no save file any more. The write is refused like any other failed one.
    struct stat info {};
    if (::stat(path_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        error = path_ + ": not a regular file; the save is kept only in a regular file";
        return false;
    }
    if (!base::writeFile(path_, chip, error)) return false;
    onDisk_.assign(chip.begin(), chip.end());
    written = true;
    return true;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool directoryExists(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return true;  // the current directory
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    struct stat info {};
    return ::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace cartplay
