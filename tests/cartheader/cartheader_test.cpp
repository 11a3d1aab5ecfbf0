// SPDX-License-Identifier: MIT
#include "base/cartridge_header.h"
#include "cartheader/tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../support/child_process.h"
#include "../support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Stores the low byte first, as the ARM image needs: 0xEA00002E becomes 2E 00 00 EA. The condition
// and opcode therefore sit in the fourth byte, which is why tests break a branch by overwriting
// byte 3. The vector must already reach at + 4, as the index is not checked.
void putWord(Bytes& bytes, std::size_t at, std::uint32_t word) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(word >> (8 * i));
}

// Copies only the characters, adding neither a terminator nor padding, so bytes after the text
// keep what they held. The caller must leave room for the whole text.
void putText(Bytes& bytes, std::size_t at, std::string_view text) {
    for (char c : text) bytes[at++] = static_cast<std::uint8_t>(c);
}

// The project's image: b 0xC0 at 0, maker "01", fixed 0x96, check 0xF0, a
// second branch at 0xC0 to 0xE0, then some code bytes.
Bytes projectImage() {
    // Zero filling leaves the title, game code, version and logo area empty, so the tests can
    // expect "" as the old value and a blank-logo warning. The size is already a power of two, so
    // padding has nothing to add.
    Bytes image(0x100, 0);
    // An ARM branch counts words from its own address plus 8, so 0x2E words lead to 8 + 4 * 0x2E =
    // 0xC0, the first byte after the header.
    putWord(image, 0x00, 0xEA00002E);  // (0xC0 - 8) / 4
    putText(image, 0xB0, "01");
    image[0xB2] = 0x96;
    image[0xBD] = 0xF0;
    putWord(image, 0xC0, 0xEA000006);  // (0xE0 - 0xC8) / 4
    // The bytes change with their position (0x20 at 0xE0, 0x27 at 0xE1), so moved or overwritten
    // code shows up when whole images are compared.
    for (std::size_t i = 0xE0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
    return image;
}

// ---------------------------------------------------------------- complement check

struct CheckCase {
    const char* name;
    // Each pair is an offset and the text to put there, over an image of zeros; places not listed
    // stay 0.
    std::vector<std::pair<std::size_t, std::string_view>> fields;
    std::uint8_t expected;  // worked out by hand from (-(sum 0xA0..0xBC) - 0x19) mod 256
};

TEST(ComplementCheck, MatchesHandComputedValues) {
    const CheckCase cases[] = {
        // sum 0
        {"all zero", {}, 0xE7},
        // '0' + '1' + 0x96 = 0x30 + 0x31 + 0x96 = 0xF7; -0xF7 - 0x19 = 0xF0
        {"project fields", {{0xB0, "01"}, {0xB2, "\x96"}}, 0xF0},
        // 0xF7 + 'A' + 'B' + 'C' = 0xF7 + 0xC6 = 0x1BD -> 0xBD; -0xBD - 0x19 = 0x2A
        {"title ABC", {{0xA0, "ABC"}, {0xB0, "01"}, {0xB2, "\x96"}}, 0x2A},
        // 0xF7 + 'A' + 'X' + 'V' + 'E' = 0xF7 + 0x134 = 0x22B -> 0x2B; -0x2B - 0x19 = 0xBC
        {"game code AXVE", {{0xAC, "AXVE"}, {0xB0, "01"}, {0xB2, "\x96"}}, 0xBC},
        // the last covered byte, 0xBC: 0x96 + 0xFF = 0x195 -> 0x95; -0x95 - 0x19 = 0x52
        {"software version FF", {{0xB2, "\x96"}, {0xBC, "\xFF"}}, 0x52},
        // bytes just outside 0xA0..0xBC, and the check byte itself, do not count
        {"neighbours ignored",
         {{0x9F, "\xFF"}, {0xB0, "01"}, {0xB2, "\x96"}, {0xBD, "\x55"}, {0xBE, "\xFF\xFF"}},
         0xF0},
    };
    for (const CheckCase& c : cases) {
        // Just the 0xC0 header bytes, with no code after them: the sum needs nothing beyond. The
        // furthest write in the table, two bytes at 0xBE, ends exactly at the last byte.
        Bytes image(0xC0, 0);
        for (auto [at, text] : c.fields) putText(image, at, text);
        EXPECT_EQ(base::complementCheck(image), c.expected) << c.name;
    }
}

// ---------------------------------------------------------------- header validation

struct EntryCase {
    const char* name;
    std::uint32_t entry;
    // Whether the entry word passes. The target is 8 plus four times the signed low 24 bits:
    // 0xEA00003D gives 8 + 0xF4 = 0xFC, the last word of the image, while 0xEAFFFFFE gives 8 - 8 =
    // 0, a branch to itself.
    bool accepted;
};

// Covers both edges of the allowed range, 0xC0 up to the last word of the image, and then the
// instruction itself: a conditional branch or a branch with link is refused even when its target
// is right.
TEST(HeaderProblem, EntryBranchMustBeUnconditionalAndLandInTheCode) {
    const EntryCase cases[] = {
        {"b 0xC0", 0xEA00002E, true},
        {"b to the last word", 0xEA00003D, true},   // 0xFC in a 0x100 image
        {"b one past the end", 0xEA00003E, false},  // 0x100
        {"b into the header", 0xEA00002D, false},   // 0xBC
        {"b . (loops on the header)", 0xEAFFFFFE, false},
        {"b before the image", 0xEAFFFFF0, false},  // 8 - 64
        {"b far forward", 0xEA7FFFFF, false},
        {"beq 0xC0", 0x0A00002E, false},
        {"bl 0xC0", 0xEB00002E, false},
        {"zero word", 0x00000000, false},
    };
    for (const EntryCase& c : cases) {
        // A fresh image for each case, so the entry word is the only thing that can make the
        // verdict differ.
        Bytes image = projectImage();
        putWord(image, 0, c.entry);
        // The function answers with a text saying what is wrong, and an empty text means the
        // header is accepted.
        EXPECT_EQ(base::headerProblem(image).empty(), c.accepted) << c.name;
    }
}

TEST(HeaderProblem, NeedsFullHeaderAndFixedValue) {
    EXPECT_EQ(base::headerProblem(projectImage()), "");
    Bytes shortImage = projectImage();
    // One byte less than the 0xC0 header, the largest size that must still be refused as too
    // short.
    shortImage.resize(0xBF);
    EXPECT_NE(base::headerProblem(shortImage), "");
    Bytes badFixed = projectImage();
    badFixed[0xB2] = 0x97;
    EXPECT_NE(base::headerProblem(badFixed), "");
    Bytes largest = projectImage();
    // 32 << 20 is 33,554,432 bytes. The limit is inclusive: this size passes, and the single byte
    // pushed below turns it into an error.
    largest.resize(32u << 20);
    EXPECT_EQ(base::headerProblem(largest), "") << "32 MiB: the most the cartridge bus maps";
    largest.push_back(0);
    EXPECT_NE(base::headerProblem(largest).find("more than the 32 MiB"), std::string::npos);
    Bytes elf = projectImage();
    // The literal is split because a hex escape takes every hex digit that follows: written as one
    // piece, the E and F of ELF would be drawn into the escape. The magic also destroys the entry
    // branch, yet the message must point at the file type.
    putText(elf, 0,
            "\x7F"
            "ELF");
    EXPECT_NE(base::headerProblem(elf).find("give the .gba"), std::string::npos);
}

// ---------------------------------------------------------------- the command line

class CartheaderTool : public ::testing::Test {
protected:
    // Only sets up paths; neither file exists until a test writes it. A failed assertion here
    // makes GoogleTest skip the test body, so nothing runs with an empty directory path.
    void SetUp() override {
        ASSERT_TRUE(scratch.made());
        dir = scratch.path();
        image = (dir / "image.gba").string();
        logo = (dir / "logo.bin").string();
    }

    struct Result {
        int status;
        std::string out, err;
    };

    // Takes the arguments by value because argv needs writable strings that live until the call
    // returns. Tests call this repeatedly in one process, so they rely on the tool parsing each
    // command line from the start.
    Result run(std::vector<std::string> args) {
        // The program name must go in before any pointer is taken: a later insert would shift or
        // reallocate the strings and leave argv pointing at the wrong place.
        args.insert(args.begin(), "cartheader");
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (std::string& arg : args) argv.push_back(arg.data());
        // The closing null follows the argv convention and is not counted: argc comes from args,
        // which holds the program name and the arguments only.
        argv.push_back(nullptr);
        std::ostringstream out, err;
        int status = cartheader::runCartheader(static_cast<int>(args.size()), argv.data(), out, err);
        return {status, out.str(), err.str()};
    }

    // Opening truncates an existing file but keeps its inode, mode and links. The stream is a
    // temporary, so it is flushed and closed by the end of the statement, before the tool opens
    // the same path.
    static void write(const std::string& path, const Bytes& bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // A missing file gives nullopt and an empty one gives an empty vector, so a comparison can
    // tell them apart. The stream buffer iterators take the bytes raw, without skipping whitespace
    // values.
    static std::optional<Bytes> read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Used to show that the tool leaves no temporary or stray file behind. Sorted because
    // directory iteration has no defined order.
    std::vector<std::string> filesInDir() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Since 13 is odd, i * 13 gives a different low byte for each i below 256, so no value repeats
    // within a logo of 156 bytes. A copy that is shifted, cut or blank can't match. The size is
    // free so that tests can also make logos of the wrong length.
    static Bytes logoPattern(std::size_t size) {
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 13));
        return bytes;
    }

    ScratchDir scratch{"cartheader_test"};
    fs::path dir;
    std::string image, logo;
};

TEST_F(CartheaderTool, FixesWrongCheckInPlaceWithOneLine) {
    Bytes wrong = projectImage();
    wrong[0xBD] = 0x00;
    write(image, wrong);
    // A mode that differs from the usual defaults, so an image replaced by a newly created file
    // would be noticed. chmod also sidesteps the umask.
    chmod(image.c_str(), 0640);
    struct stat before {};
    ASSERT_EQ(stat(image.c_str(), &before), 0);

    Result result = run({image});

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, image + ": complement check 0x00 -> 0xF0\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read(image), projectImage());
    struct stat after {};
    ASSERT_EQ(stat(image.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u) << "the edit must keep the image's mode";
    EXPECT_EQ(after.st_ino, before.st_ino) << "edited in place, not replaced";
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"image.gba"});

    // The first run corrected the check, so the second finds nothing to do: it succeeds and stays
    // silent.
    Result again = run({image});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "") << "nothing to change, nothing said";
}

// The image is edited in the file itself: links, owner and mode stay; a read-only file is refused.
TEST_F(CartheaderTool, EditKeepsLinksOwnerAndRefusesReadOnlyFiles) {
    Bytes wrong = projectImage();
    wrong[0xBD] = 0x00;
    const std::string hard = (dir / "hard.gba").string(), link = (dir / "link.gba").string();
    struct Case {
        const char* what;
        std::string target;  // what the tool is given
        mode_t mode;
        // 0 means leave the owner as it is; any other value is used as both user and group id.
        uid_t owner;
        int status;
        const char* error;
    };
    const Case cases[] = {
        {"regular 0600", image, 0600, 0, 0, ""},
        {"symlink", link, 0644, 0, 0, ""},
        {"hard link", hard, 0644, 0, 0, ""},
        {"another user's file (root edits it)", image, 0664, 4321, 0, ""},
        {"read-only 0444", image, 0444, 0, 1, "read-only file (mode 0444)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case from new files, since creating a link fails if its name is taken.
        // Removing a name that isn't there is no error, which the first round relies on, and
        // removing the symlink leaves its target alone.
        fs::remove(image), fs::remove(hard), fs::remove(link);
        write(image, wrong);
        // The image must exist before it can get a second name. The symlink below holds a relative
        // target, which is resolved from the directory the link is in.
        fs::create_hard_link(image, hard);
        fs::create_symlink("image.gba", link);
        ASSERT_EQ(chmod(image.c_str(), c.mode), 0);
        // Only root can give a file away. Without root the case still runs, on a file owned by the
        // user running the test, and checks everything else.
        if (c.owner && geteuid() == 0) {
            ASSERT_EQ(chown(image.c_str(), c.owner, c.owner), 0);
        }
        struct stat before {};
        ASSERT_EQ(stat(image.c_str(), &before), 0);

        Result result = run({c.target});

        EXPECT_EQ(result.status, c.status) << result.err;
        // Always read through the image's own name, whichever name the tool was given: an edit
        // through either link must arrive in the one shared file.
        EXPECT_EQ(read(image), c.status == 0 ? projectImage() : wrong);
        EXPECT_EQ(read(hard), read(image)) << "both names still share one file";
        // Looks at the link without following it. A tool that wrote a new file over the given path
        // would have turned the link into a regular file.
        EXPECT_TRUE(fs::is_symlink(link));
        struct stat after {};
        ASSERT_EQ(stat(image.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        // Root may write to a 0444 file regardless of its mode, so when the test runs as root the
        // refusal has to come from the tool looking at the mode, not from a failed open.
        if (c.status != 0) {
            EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
        }
    }
}

TEST_F(CartheaderTool, CheckReportsWithoutWriting) {
    struct Case {
        const char* what;
        // One byte to overwrite in an otherwise right image. The first row writes 0xF0 over 0xF0,
        // so it tests the unchanged image, whose zeroed logo area brings a warning but still
        // status 0.
        std::size_t at;
        std::uint8_t value;
        int status;
        const char* message;  // on stderr
    };
    const Case cases[] = {
        {"right check, blank logo", 0xBD, 0xF0, 0, "warning: the logo area is blank"},
        {"check one off", 0xBD, 0xF1, 1, "should be 0xF0"},
        {"check zero", 0xBD, 0x00, 1, "should be 0xF0"},
        {"fixed byte wrong", 0xB2, 0x00, 1, "the fixed value must be 0x96"},
        {"entry not a branch", 0x03, 0x00, 1, "not an ARM branch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes before = projectImage();
        before[c.at] = c.value;
        write(image, before);

        Result result = run({"--check", image});

        EXPECT_EQ(result.status, c.status);
        // --check must leave even a wrong check byte as it found it; the same byte would be
        // corrected by a run without the option.
        EXPECT_EQ(read(image), before);
        EXPECT_NE(result.err.find(image + ": "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    Bytes withLogo = projectImage();
    // The logo area is 156 bytes from 0x04 to 0x9F (4 + 156 = 0xA0). It ends just before the
    // summed range, so filling it leaves 0xF0 the right check.
    std::fill_n(withLogo.begin() + 4, 156, 0x24);
    write(image, withLogo);
    Result quiet = run({"-k", image});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "") << "a filled logo area: nothing to warn about";
}

// Real hardware will not boot a logo area left zero or erased to 0xFF (a blank flash cart): both
// are blank, to --check (a warning, exit 0) and to --info; one byte otherwise makes it a logo.
TEST_F(CartheaderTool, LogoAreaAllZeroOrAllFFIsBlank) {
    const struct Case {
        const char* what;
        std::uint8_t fill;
        // The offset counts from the start of the logo, not of the image: 155 is the last logo
        // byte, at 4 + 155 = 0x9F.
        std::optional<std::pair<std::size_t, std::uint8_t>> except;  // one logo byte set apart
        bool blank;
    } cases[] = {
        {"all zero", 0x00, std::nullopt, true},
        {"all 0xFF", 0xFF, std::nullopt, true},
        {"all 0xFF but the last byte", 0xFF, std::pair{155, 0xFE}, false},
        {"all 0xFF but the first byte zero", 0xFF, std::pair{0, 0x00}, false},
        {"all zero but the last byte 0xFF", 0x00, std::pair{155, 0xFF}, false},
        {"all 0x24", 0x24, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes header = projectImage();
        std::fill_n(header.begin() + 4, 156, c.fill);
        // Applied after the fill, so a single byte breaks the uniform area. Mixing 0x00 and 0xFF
        // also counts as a logo, although each alone is blank.
        if (c.except) header[4 + c.except->first] = c.except->second;
        EXPECT_EQ(base::logoBlank(header), c.blank);
        write(image, header);

        const Result check = run({"--check", image});
        EXPECT_EQ(check.status, 0) << check.err;
        // Compared as a whole, so any additional message fails too. The header is otherwise right,
        // which leaves the blank logo as the only thing to report.
        EXPECT_EQ(check.err, c.blank
                                 ? "cartheader: " + image +
                                       ": warning: the logo area is blank; real hardware will not boot it\n"
                                 : "");
        const Result info = run({"--info", image});
        EXPECT_NE(info.out.find(c.blank ? "logo:         blank" : "logo:         present"), std::string::npos)
            << info.out;
    }
}

// --check with --info does both: every field on stdout, then the check's verdict on stderr
// and in the exit status, whichever order they come in.
TEST_F(CartheaderTool, CheckWithInfoPrintsTheFieldsThenChecks) {
    Bytes wrongCheck = projectImage();
    wrongCheck[0xBD] = 0x12;
    Bytes badBranch = projectImage();
    // Clears the top byte of the entry word, which turns 0xEA00002E into 0x0000002E, no longer an
    // unconditional branch.
    badBranch[3] = 0x00;
    const struct Case {
        const char* what;
        std::vector<std::string> options;
        Bytes bytes;
        int status;
        const char* err;  // what stderr must hold
    } cases[] = {
        {"right header", {"--check", "--info"}, projectImage(), 0, "warning: the logo area is blank"},
        {"options the other way",
         {"--info", "--check"},
         projectImage(),
         0,
         "warning: the logo area is blank"},
        {"short options together", {"-ki"}, projectImage(), 0, "warning: the logo area is blank"},
        {"wrong complement check", {"--check", "--info"}, wrongCheck, 1, "complement check at 0xBD is 0x12"},
        {"no branch at 0", {"-i", "-k"}, badBranch, 1, "not an ARM branch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(image, c.bytes);
        std::vector<std::string> args = c.options;
        args.push_back(image);

        const Result result = run(args);

        EXPECT_EQ(result.status, c.status) << result.err;
        // Compared with the library's own description of the same bytes, so stdout must hold all
        // the fields and nothing else, even when the check then fails with status 1.
        EXPECT_EQ(result.out, base::describeHeader(c.bytes)) << "every field, as --info prints them";
        EXPECT_TRUE(result.err.starts_with("cartheader: " + image + ": ")) << result.err;
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("warning: word at"), std::string::npos)
            << "the check speaks, not --info's warning";
        EXPECT_EQ(read(image), c.bytes);
    }
}

TEST_F(CartheaderTool, FieldOptionsWriteTheirFieldAndTheCheckWithOneLineEach) {
    struct Case {
        std::vector<std::string> args;
        // std::string carries its length, so a zero byte can be an expected value: the
        // --revision=0 row builds one by count, as the literal "\0" would give an empty string.
        std::vector<std::pair<std::size_t, std::string>> fields;  // expected bytes at offsets
        // Each entry is the start of a line, after the image path. An empty list means the option
        // set what was already there, so the tool must print nothing.
        std::vector<std::string> lines;                           // what stdout says, in order
    };
    const Case cases[] = {
        {{"-t", "KORVANTIDE"},
         {{0xA0, "KORVANTIDE\0\0"}},
         {"title \"\" -> \"KORVANTIDE\"", "complement check"}},
        {{"--title=ABCDEFGHIJKL"},
         {{0xA0, "ABCDEFGHIJKL"}},
         {"title \"\" -> \"ABCDEFGHIJKL\"", "complement check"}},
        {{"-c", "AXVE"}, {{0xAC, "AXVE"}}, {"game code \"\" -> \"AXVE\"", "complement check"}},
        {{"--maker", "01"}, {{0xB0, "01"}}, {}},  // already "01": no change at all
        {{"-m", "8J"}, {{0xB0, "8J"}}, {"maker code \"01\" -> \"8J\"", "complement check"}},
        {{"-r", "0x12"}, {{0xBC, "\x12"}}, {"version 0x00 -> 0x12", "complement check"}},
        {{"--revision=0"}, {{0xBC, std::string(1, '\0')}}, {}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& arg : c.args) shown += arg + ' ';
        SCOPED_TRACE(shown);
        // Restores the starting values for each case, since the expected lines quote the old value
        // as well as the new one.
        write(image, projectImage());
        std::vector<std::string> args = c.args;
        args.push_back(image);

        Result result = run(args);

        ASSERT_EQ(result.status, 0) << result.err;
        Bytes after = *read(image);
        for (const auto& [at, bytes] : c.fields)
            EXPECT_EQ(std::string(after.begin() + at, after.begin() + at + bytes.size()), bytes);
        // Setting the version to 0x12, for example, raises the sum from 0xF7 to 0x109, so the
        // check drops by the same 0x12, from 0xF0 to 0xDE.
        EXPECT_EQ(after[0xBD], base::complementCheck(after)) << "the check follows the fields";
        std::istringstream out(result.out);
        std::size_t count = 0;
        for (std::string line; std::getline(out, line); ++count) {
            // Must stop the test rather than just record a failure, because the next line indexes
            // the list with count. Too few lines are caught after the loop.
            ASSERT_LT(count, c.lines.size()) << result.out;
            // Searching backwards from position 0 can only match at the very start, so this is a
            // prefix test: the rest of the line is left open, such as the new check value.
            EXPECT_EQ(line.rfind(image + ": " + c.lines[count], 0), 0u) << line;
        }
        EXPECT_EQ(count, c.lines.size()) << result.out;
    }
}

TEST_F(CartheaderTool, PadGrowsToAPowerOfTwoWithFF) {
    struct Case {
        std::size_t size, padded;
    };
    // An exact power of two stays as it is, and anything above one goes to the next: 0x1FF needs a
    // single byte to reach 0x200, but 0x201 has to go to 0x400.
    for (Case c : {Case{0x100, 0x100}, Case{0x104, 0x200}, Case{0x1FF, 0x200}, Case{0x201, 0x400}}) {
        SCOPED_TRACE(c.size);
        Bytes before = projectImage();
        // The added bytes are 0x11, unlike the 0xFF of the padding, so the end of the old image
        // can be told from what the tool appended.
        before.resize(c.size, 0x11);
        write(image, before);
        Result result = run({"--pad", image});
        ASSERT_EQ(result.status, 0) << result.err;
        Bytes after = *read(image);
        ASSERT_EQ(after.size(), c.padded);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
        EXPECT_TRUE(
            std::all_of(after.begin() + c.size, after.end(), [](std::uint8_t b) { return b == 0xFF; }));
        EXPECT_EQ(result.out.empty(), c.size == c.padded) << result.out;
    }
}

TEST_F(CartheaderTool, InfoPrintsEveryField) {
    Bytes named = projectImage();
    // Ends the title with an unprintable byte, which must appear as the escape \x01. The check
    // byte isn't updated for the new title and code, so the complement is now wrong, and --info
    // still has to succeed.
    putText(named, 0xA0, "DEMO\x01");
    putText(named, 0xAC, "AXVE");
    write(image, named);
    Result result = run({"--info", image});
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char* line :
         {"size:         256 bytes\n", "entry:        0xEA00002E (branch to 0xC0)\n", "logo:         blank",
          "title:        \"DEMO\\x01\"\n", "game code:    \"AXVE\"\n", "maker code:   \"01\"\n",
          "fixed value:  0x96\n", "unit code:    0x00\n", "device type:  0x00\n", "version:      0x00\n",
          "complement:   0xF0 (should be 0x"})
        EXPECT_NE(result.out.find(line), std::string::npos) << line << " in\n" << result.out;
    EXPECT_EQ(read(image), named) << "--info changes nothing";
}

TEST_F(CartheaderTool, LogoCopiesExactly156BytesToTheLogoArea) {
    Bytes before = projectImage();
    // Makes the check wrong on purpose, so the run has two changes to report and their order can
    // be tested: the logo first, then the check.
    before[0xBD] = 0x12;
    write(image, before);
    write(logo, logoPattern(156));

    Result result = run({"--logo", logo, image});

    ASSERT_EQ(result.status, 0) << result.err;
    // Built from the image with check 0xF0, although the logo is copied in afterwards: the logo
    // area lies outside the summed bytes and can't alter the check.
    Bytes expected = projectImage();
    Bytes pattern = logoPattern(156);
    std::copy(pattern.begin(), pattern.end(), expected.begin() + 0x04);
    EXPECT_EQ(read(image), expected);
    EXPECT_EQ(result.out,
              image + ": logo area from " + logo + "\n" + image + ": complement check 0x12 -> 0xF0\n");
}

TEST_F(CartheaderTool, LogoFromADumpTakesItsLogoOnlyFromAGoodHeader) {
    const std::string dump = (dir / "dump.gba").string();
    Bytes good = projectImage();
    Bytes pattern = logoPattern(156);
    std::copy(pattern.begin(), pattern.end(), good.begin() + 0x04);
    putText(good, 0xA0, "OWNCART");
    // Has to follow the title, which is part of the sum; otherwise the good dump would itself be
    // refused for a wrong complement.
    good[0xBD] = base::complementCheck(good);
    Bytes badCheck = good;
    // Flipping one bit makes a value that is sure to differ from the right one, whatever that was.
    badCheck[0xBD] ^= 1;
    Bytes badBranch = good;
    badBranch[3] = 0;
    const struct Case {
        const char* what;
        Bytes dump;
        const char* error;  // empty: taken
    } cases[] = {
        {"good dump", good, ""},
        {"wrong complement", badCheck, "complement check is wrong"},
        {"not a cartridge", badBranch, "not a cartridge dump"},
        {"blank logo", projectImage(), "logo area is blank"},
        {"too short", Bytes(0x40, 0), "not a cartridge dump"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(image, projectImage());
        write(dump, c.dump);
        Result result = run({"--logo-from=" + dump, image});
        Bytes after = *read(image);
        if (std::string(c.error).empty()) {
            ASSERT_EQ(result.status, 0) << result.err;
            EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), after.begin() + 0x04));
            // The dump's title has 7 characters, at 0xA0 to 0xA6. The image had zeros there and
            // must still have them.
            EXPECT_EQ(std::string(after.begin() + 0xA0, after.begin() + 0xA7), std::string(7, '\0'))
                << "only the logo comes from the dump";
        } else {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(after, projectImage());
            // The message has to name the dump, not the image, as the dump is the file at fault.
            EXPECT_NE(result.err.find(dump + ": "), std::string::npos) << result.err;
            EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
        }
    }
}

struct BadInput {
    const char* name;
    std::optional<Bytes> image;  // nullopt: no image file at all
    enum { noLogo, missingLogo, logoFile } logoKind;
    // Used only with logoFile; the other kinds write no logo, so their rows carry 0.
    std::size_t kLogoSize;
    const char* blamedFile;  // "image" or "logo": the path the message must name
    const char* reason;      // what the message must say is wrong
};

// The check byte is zeroed first and the chosen byte set after it, so a call for 0xBD itself has
// the last word. The stale check matters: an image the tool wrongly went on to process would
// change, and the comparison would show it.
Bytes withByte(std::size_t at, std::uint8_t value) {
    Bytes image = projectImage();
    image[0xBD] = 0x00;  // a check the tool would otherwise fix
    image[at] = value;
    return image;
}

// Shrinking to 0xBF keeps the zeroed check at 0xBD, so only the missing last header byte stands in
// the way of an edit.
Bytes truncated(std::size_t size) {
    Bytes image = withByte(0xBD, 0x00);
    image.resize(size);
    return image;
}

Bytes elfFile() {
    Bytes image = withByte(0xBD, 0x00);
    putText(image, 0,
            "\x7F"
            "ELF");
    return image;
}

TEST_F(CartheaderTool, BadInputsFailAndLeaveTheImageAlone) {
    const BadInput cases[] = {
        {"missing image", std::nullopt, BadInput::noLogo, 0, "image", "No such file"},
        {"empty image", Bytes{}, BadInput::noLogo, 0, "image", "is 0 bytes"},
        {"image a byte short", truncated(0xBF), BadInput::noLogo, 0, "image", "is 191 bytes"},
        {"no branch at 0", withByte(0x03, 0x00), BadInput::noLogo, 0, "image", "not an ARM branch"},
        {"fixed value wrong", withByte(0xB2, 0x69), BadInput::noLogo, 0, "image", "0x96"},
        {"an ELF file", elfFile(), BadInput::noLogo, 0, "image", "give the .gba"},
        {"logo missing", withByte(0xBD, 0x00), BadInput::missingLogo, 0, "logo", "No such file"},
        {"logo empty", withByte(0xBD, 0x00), BadInput::logoFile, 0, "logo", "is 0 bytes"},
        {"logo one short", withByte(0xBD, 0x00), BadInput::logoFile, 155, "logo", "is 155 bytes"},
        {"logo one long", withByte(0xBD, 0x00), BadInput::logoFile, 157, "logo", "is 157 bytes"},
        {"good logo, bad image", withByte(0xB2, 0x00), BadInput::logoFile, 156, "image", "0x96"},
    };
    for (const BadInput& c : cases) {
        // Both files go before each case, so a row that wants one missing doesn't find what the
        // previous row left.
        fs::remove(image);
        fs::remove(logo);
        if (c.image) write(image, *c.image);
        if (c.logoKind == BadInput::logoFile) write(logo, logoPattern(c.kLogoSize));
        std::vector<std::string> args{image};
        if (c.logoKind != BadInput::noLogo) args = {"--logo", logo, image};
        auto filesBefore = filesInDir();

        Result result = run(args);

        EXPECT_EQ(result.status, 1) << c.name;
        // Compares optionals, so the row without an image also requires that the tool did not
        // create one.
        EXPECT_EQ(read(image), c.image) << c.name << ": image changed";
        EXPECT_EQ(filesInDir(), filesBefore) << c.name << ": stray files";
        const std::string& blamed = std::string_view(c.blamedFile) == "logo" ? logo : image;
        EXPECT_NE(result.err.find(blamed + ": "), std::string::npos) << c.name << ": " << result.err;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << c.name << ": " << result.err;
        // The first newline must be the last character, which allows exactly one complete line of
        // error text.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << c.name << ": one line: " << result.err;
    }
    fs::remove(logo);
    // mkfifo fails if the name exists, hence the removal before it. Opening a FIFO for reading
    // normally blocks until a writer comes, and none ever does here.
    ASSERT_EQ(mkfifo(logo.c_str(), 0600), 0);
    write(image, withByte(0xBD, 0x00));
    Result fifo = run({"--logo", logo, image});  // refused before it is opened: no hang
    EXPECT_EQ(fifo.status, 1);
    EXPECT_NE(fifo.err.find("not a regular file"), std::string::npos) << fifo.err;
}

// Padding that runs out of room half way (a file size limit below the padded size) must leave
// the old image whole: its size and its header.
TEST_F(CartheaderTool, FailedWriteLeavesTheOldImage) {
    Bytes before = withByte(0xBD, 0x00);
    // From 0x104 bytes the padding goes to 0x200. The limit of 0x180 lies between the two, so the
    // file can start to grow but can't reach its full size.
    before.resize(0x104);
    write(image, before);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered, so the process can raise it again afterwards without
    // privileges.
    small.rlim_cur = 0x180;
    // By default this signal would end the whole test process. With it ignored, the write fails
    // with an error that the tool can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);

    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Result result = run({"--pad", image});
    // The limit and the signal handling belong to the whole process, so both are restored before
    // any expectation that might return or write output.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(image + ": File too large"), std::string::npos) << result.err;
    // The zeroed check byte is part of the comparison: the failed padding must not leave the
    // header corrected either.
    EXPECT_EQ(read(image), before);
    EXPECT_EQ(result.out, "") << "no change reported";
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"image.gba"});
}

// Edits of one image at once, each of another field, all started together: each must see the
// others' changes (the image is locked from its read to its write), so none is lost. 40 rounds
// of 4 editors; without the lock about a quarter of the changes were lost. Each editor is a
// child of its own with default signal dispositions and a time bound.
TEST_F(CartheaderTool, ConcurrentEditsOfOneImageLoseNoChange) {
    constexpr int kRounds = 40;
    int lost = 0;
    for (int round = 0; round < kRounds && !HasFatalFailure(); ++round) {
        write(image, projectImage());
        // One digit keeps the values at the lengths the options demand: C, digit, X, Y for the
        // code and M, digit for the maker.
        const std::string n = std::to_string(round % 10);
        const std::vector<std::vector<std::string>> editors = {{"--title=TITLE" + std::to_string(round)},
                                                               {"--code=C" + n + "XY"},
                                                               {"--maker=M" + n},
                                                               {"--revision=" + std::to_string(round + 1)}};
        // A starting gate: the editors wait on the read end, and closing the last write end lets
        // them all go at once.
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        std::vector<std::unique_ptr<Child>> children;
        for (std::vector<std::string> args : editors) {
            args.push_back(image);
            const auto edit = [this, args, start] {
                // The child has its own copy of the write end. If it kept that open, its read
                // would never see the end of the pipe and it would wait until its time ran out.
                close(start[1]);
                char go;
                (void)!::read(start[0], &go, 1);  // returns when the parent closes its end
                return run(args).status;
            };
            children.push_back(std::make_unique<Child>(edit, std::chrono::seconds(20)));
        }
        // Only after all the editors exist does the parent let go. Closing the write end next
        // releases them, without a byte being sent.
        close(start[0]);
        close(start[1]);
        for (const auto& child : children) {
            const ChildResult ended = child->wait();
            EXPECT_EQ(ended.status, 0) << "editor ended with " << ended.status << "\n" << ended.err;
        }
        const Bytes after = *read(image);
        // Each comparison adds 1 when a field doesn't hold this round's value. The new values all
        // differ from the starting image (the revision, for instance, is round + 1 and so never
        // 0), so a lost edit can't pass unnoticed.
        lost += base::fieldText(after, 0xA0, 12) != "TITLE" + std::to_string(round);
        lost += base::fieldText(after, 0xAC, 4) != "C" + n + "XY";
        lost += base::fieldText(after, 0xB0, 2) != "M" + n;
        lost += after[0xBC] != round + 1;
        // Whichever editor finishes last, the check must match all four fields together, not just
        // the ones that editor knew of.
        EXPECT_EQ(after[0xBD], base::complementCheck(after)) << "round " << round;
    }
    EXPECT_EQ(lost, 0) << "changes lost out of " << 4 * kRounds;
}

TEST_F(CartheaderTool, UsageErrorsExitTwoWithoutTouchingTheImage) {
    // The wrong check is something an ordinary run would correct, so an unchanged file shows that
    // the tool stopped at the command line. The logo written below is valid, leaving the usage as
    // the only possible complaint.
    Bytes before = withByte(0xBD, 0x00);
    write(image, before);
    write(logo, logoPattern(156));
    const std::vector<std::pair<std::vector<std::string>, const char*>> cases = {
        {{}, "no IMAGE given"},
        {{"--bogus", image}, "unknown option '--bogus'"},
        {{"-x", image}, "unknown option '-x'"},
        {{image, "--logo"}, "--logo needs a value"},
        {{"--logo"}, "--logo needs a value"},
        {{image, image}, "one IMAGE only"},
        {{"--check", "--logo", logo, image}, "--check changes nothing"},
        {{"--info", "-t", "X", image}, "--info changes nothing"},
        {{"-t", "THIRTEEN CHAR", image}, "bad --title 'THIRTEEN CHAR': at most 12 characters"},
        {{"-t", "caf\xC3\xA9", image}, "printable ASCII only"},
        {{"-c", "ABC", image}, "bad --code 'ABC': exactly 4 characters"},
        {{"-m", "1", image}, "bad --maker '1': exactly 2 characters"},
        {{"-r", "256", image}, "bad --revision '256'"},
        {{"--logo", logo, "--logo-from", logo, image}, "give one"},
    };
    for (const auto& [args, message] : cases) {
        std::string shown;
        for (const auto& arg : args) shown += arg + ' ';
        SCOPED_TRACE(shown);

        Result result = run(args);

        // Status 2 stands for a mistake in the command line, while a file the tool refuses gives
        // 1.
        EXPECT_EQ(result.status, 2);
        EXPECT_TRUE(result.err.starts_with("cartheader: ")) << result.err;
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
        EXPECT_TRUE(result.err.ends_with("\ncartheader: try 'cartheader --help'\n")) << result.err;
        // Exactly two lines: the complaint, then the hint to use --help.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;
        EXPECT_EQ(read(image), before);
    }
}

// What getopt_long refused, said as it is: an abbreviation of more than one option, a value
// for an option that takes none, a bad short option beside a good long one.
TEST_F(CartheaderTool, RefusedOptionsAreNamedAsGetoptLongSawThem) {
    write(image, withByte(0xBD, 0x00));
    // The expected text leaves out any attached value, so --lo=PATH is reported as '--lo'. A
    // prefix that fits just one option is reported by its full name: --ch as --check, --ti as
    // --title.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--log", logo, image}, "ambiguous option '--log': could be --logo or --logo-from"},
        {{"--lo=" + logo, image}, "ambiguous option '--lo': could be --logo or --logo-from"},
        {{"--c", image}, "ambiguous option '--c': could be --code or --check"},
        {{"--pad=1", image}, "--pad takes no value"},
        {{"--ch=yes", image}, "--check takes no value"},
        {{image, "--ti"}, "--title needs a value"},
        {{image, "-pt"}, "-t needs a value"},
        {{"--pad", "-qp", image}, "unknown option '-q'"},
        {{"--title=X", "-zp", image}, "unknown option '-z'"},
    };
    for (const auto& [args, message] : cases) {
        std::string shown;
        for (const auto& arg : args) shown += arg + ' ';
        SCOPED_TRACE(shown);
        const Result result = run(args);
        EXPECT_EQ(result.status, 2);
        // The whole of stderr is compared, so a message printed by getopt_long itself would fail
        // the test if it reached this stream, as would a second complaint.
        EXPECT_EQ(result.err, "cartheader: " + message + "\ncartheader: try 'cartheader --help'\n");
    }
}

// Both options work without an image and answer on stdout with status 0.
TEST_F(CartheaderTool, HelpAndVersionSucceed) {
    Result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: cartheader"), std::string::npos);
    EXPECT_EQ(help.err, "");
    Result version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "cartheader 1.0.0\n") << "the VERSION file's version";
}

}  // namespace
