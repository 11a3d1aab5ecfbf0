/*
 * Checks a GBA cartridge image in memory, then corrects its complement check and, on request, its
 * logo area on disk. runCartheader parses the options, reads the image and passes it to
 * headerProblem, which has to come first because the later code indexes header bytes without
 * testing the length. complementCheck then gives the wanted byte, which --check compares and the
 * normal path stores in a copy. That copy reaches replaceFile only when it differs from what was
 * read. Problems travel back as text, where empty means none, and end up on err with a status of 1
 * or 2.
 */
#include "cartheader/cartridge_header.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <ostream>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cartheader {

namespace {

constexpr std::uint32_t armBranchAlways = 0xEA;  // top byte: condition AL, B (no link)

std::string hex(std::size_t value, int digits = 1) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*zX", digits, value);
    return text;
}

// Little-endian: the bytes 2E 00 00 EA read as 0xEA00002E. The caller must have made sure that
// four bytes exist at offset. The top byte is made unsigned before its shift because 0xEA << 24
// does not fit a signed 32-bit int.
std::uint32_t readWord(std::span<const std::uint8_t> image, std::size_t offset) {
    return image[offset] | image[offset + 1] << 8 | image[offset + 2] << 16 |
           std::uint32_t{image[offset + 3]} << 24;
}

// Where an ARM branch at `at` goes: the 24-bit signed word offset is relative
// to the instruction address plus 8 (the pipeline).
long branchTarget(std::uint32_t instruction, std::size_t at) {
    // The left shift drops the condition and opcode byte and brings the offset's sign bit to the
    // top; the signed shift back extends it. 0xEA00002E at 0 gives 46 words, so 0 + 8 + 184 = 192
    // (0xC0), the first byte after the header. 0xEAFFFFFE gives -2 and lands on itself.
    std::int32_t offset = static_cast<std::int32_t>(instruction << 8) >> 8;
    return static_cast<long>(at) + 8 + offset * 4L;
}

}  // namespace

std::uint8_t complementCheck(std::span<const std::uint8_t> image) {
    // checkedLast is inclusive, hence the + 1: 29 bytes. The complement byte lies outside the
    // range, so storing the result does not change it.
    auto checked = image.subspan(checkedFirst, checkedLast - checkedFirst + 1);
    unsigned sum = std::accumulate(checked.begin(), checked.end(), 0u);
    // Unsigned arithmetic wraps and the cast keeps the low eight bits: a sum of 0x296 gives 0x51,
    // since 0x96 + 0x19 + 0x51 = 0x100.
    return static_cast<std::uint8_t>(0u - sum - 0x19u);
}

std::string headerProblem(std::span<const std::uint8_t> image) {
    if (image.size() < headerSize)
        return "image is " + std::to_string(image.size()) + " bytes, a cartridge header needs " +
               std::to_string(headerSize) + " (" + hex(headerSize) + ")";
    std::uint32_t entry = readWord(image, entryOffset);
    if (entry >> 24 != armBranchAlways)
        return "word at 0x00 is " + hex(entry, 8) + ", not an ARM branch (0xEAxxxxxx)";
    long target = branchTarget(entry, entryOffset);
    // The comparison is signed so that a backward branch to below 0 is caught instead of wrapping
    // to a huge offset. An image of exactly 192 bytes fails here whatever its branch, as no target
    // is both at least 192 and below 192.
    if (target < static_cast<long>(headerSize) || target >= static_cast<long>(image.size()))
        return "entry branch goes to " + (target < 0 ? "-" + hex(-target) : hex(target)) +
               ", outside the code after the header (" + hex(headerSize) + ".." +
               hex(image.size() - 1) + ")";
    if (image[fixedValueOffset] != fixedValue)
        return "byte at 0xB2 is " + hex(image[fixedValueOffset], 2) + ", the fixed value must be 0x96";
    return {};
}

void applyLogo(std::span<std::uint8_t> image, std::span<const std::uint8_t, logoSize> logo) {
    // The fixed extent settles the logo's length, but the image must already hold at least 4 + 156
    // = 160 bytes.
    std::copy(logo.begin(), logo.end(), image.begin() + logoOffset);
}

namespace {

constexpr std::string_view usage =
    "usage: cartheader [--logo FILE] [--check] IMAGE\n"
    "  Writes the complement check at 0xBD of the GBA cartridge image IMAGE.\n"
    "  --logo FILE  also copy FILE (exactly 156 bytes) to the logo area 0x04..0x9F\n"
    "  --check      only verify the complement check; exit 1 if it is wrong\n"
    "  --help       show this text\n";

struct Options {
    std::string imagePath;
    std::string logoPath;
    bool check = false;
    bool help = false;
};

// Empty on success, otherwise what is wrong with the command line.
std::string parseOptions(int argc, char** argv, Options& options) {
    // Kept apart from imagePath so that an empty argument still counts as the one IMAGE.
    bool haveImage = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--check") {
            options.check = true;
        } else if (arg == "--logo") {
            if (i + 1 == argc) return "--logo needs a FILE";
            options.logoPath = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            return "unknown option '" + std::string(arg) + "'";
        } else if (haveImage) {
            return "one IMAGE only, got '" + options.imagePath + "' and '" + std::string(arg) + "'";
        } else {
            // A lone dash also arrives here, since only longer arguments are taken as options.
            options.imagePath = arg;
            haveImage = true;
        }
    }
    // Tested after the loop, so --help excuses a missing IMAGE but not an unknown option.
    if (options.help) return {};
    if (!haveImage) return "no IMAGE given";
    if (options.check && !options.logoPath.empty())
        return "--check writes nothing, so --logo has no place";
    return {};
}

// Whole file into `bytes`; on failure the reason goes to `problem`.
bool readFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& problem) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    // Turned away before the open, which could block on a pipe.
    if (!S_ISREG(info.st_mode)) {
        problem = "not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problem = std::strerror(errno);
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        problem = "read failed";
        return false;
    }
    return true;
}

// write may take fewer bytes than offered, so the loop moves on by what was taken and offers the
// rest; an interrupted call is simply repeated.
bool writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes a sibling temporary file and renames it over `path`, so the image is
// either the old bytes or the new ones, never a mix. Keeps the file's mode.
bool replaceFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                 std::string& problem) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    // The same directory keeps the rename within one file system. mkstemp fills in the X's in
    // place, so this string then holds the real name.
    std::string temporary = path + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        problem = "cannot create a temporary file beside it: " + std::string(std::strerror(errno));
        return false;
    }
    int error = 0;
    // mkstemp creates the file for its owner only, so the old mode is copied over. fsync comes
    // before the rename so that the name does not move to data still waiting to be written. errno
    // is saved before close can overwrite it.
    if (fchmod(fd, info.st_mode & 07777) != 0 || !writeAll(fd, bytes) || fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temporary.c_str(), path.c_str()) == 0) return true;
    if (error == 0) error = errno;
    problem = "write failed: " + std::string(std::strerror(error));
    unlink(temporary.c_str());
    return false;
}

bool loadLogo(const std::string& path, std::vector<std::uint8_t>& logo, std::string& problem) {
    if (!readFile(path, logo, problem)) return false;
    if (logo.size() == logoSize) return true;
    problem = "logo is " + std::to_string(logo.size()) + " bytes, it must be exactly " +
              std::to_string(logoSize);
    return false;
}

int fail(std::ostream& err, const std::string& path, const std::string& problem) {
    err << "cartheader: " << path << ": " << problem << '\n';
    return 1;
}

}  // namespace

int runCartheader(int argc, char** argv, std::ostream& out, std::ostream& err) {
    Options options;
    if (std::string problem = parseOptions(argc, argv, options); !problem.empty()) {
        err << "cartheader: " << problem << '\n' << usage;
        return 2;
    }
    if (options.help) {
        out << usage;
        return 0;
    }

    std::vector<std::uint8_t> image;
    std::string problem;
    if (!readFile(options.imagePath, image, problem)) return fail(err, options.imagePath, problem);
    if (problem = headerProblem(image); !problem.empty()) return fail(err, options.imagePath, problem);

    // Still right after a new logo is copied in, because the logo ends at 0x9F and the sum starts
    // at 0xA0.
    std::uint8_t wanted = complementCheck(image);
    if (options.check) {
        if (image[complementOffset] == wanted) return 0;
        return fail(err, options.imagePath, "complement check at 0xBD is " +
                                                hex(image[complementOffset], 2) + ", should be " +
                                                hex(wanted, 2));
    }

    std::vector<std::uint8_t> updated = image;
    if (!options.logoPath.empty()) {
        std::vector<std::uint8_t> logo;
        if (!loadLogo(options.logoPath, logo, problem)) return fail(err, options.logoPath, problem);
        applyLogo(updated, std::span<const std::uint8_t, logoSize>(logo.data(), logoSize));
    }
    updated[complementOffset] = wanted;
    if (updated == image) return 0;  // already right: leave the file alone
    if (!replaceFile(options.imagePath, updated, problem))
        return fail(err, options.imagePath, problem);
    return 0;
}

}  // namespace cartheader
