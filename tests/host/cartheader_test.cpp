/*
 * Exercises the cartridge header code at two levels. complementCheck() and headerProblem() are
 * called directly on images built in memory, while runCartheader() runs inside this process with a
 * made-up argv, string streams and real files. projectImage() is the known good image, and most
 * cases spoil a few of its bytes and state what must come back. The fixture gives each tool test a
 * new directory and only names the image and logo paths, so a test must write those files before
 * it runs the tool. File tests compare whole contents, and several also list the directory to
 * catch leftovers.
 */
#include "cartheader/cartridge_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Stores the low byte first, so 0xEA00002E lands as 2E 00 00 EA. Nothing checks the range: the
// caller must have at + 4 bytes.
void putWord(Bytes& bytes, std::size_t at, std::uint32_t word) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(word >> (8 * i));
}

// Writes the characters with no terminator and no bounds check. A view made from a literal ends at
// its first NUL, so zero bytes have to come from the image's own fill.
void putText(Bytes& bytes, std::size_t at, std::string_view text) {
    for (char c : text) bytes[at++] = static_cast<std::uint8_t>(c);
}

// The project's image: b 0xC0 at 0, maker "01", fixed 0x96, check 0xF0, a
// second branch at 0xC0 to 0xE0, then some code bytes.
Bytes projectImage() {
    // The entry cases depend on this size: the last word a branch may reach is at 0xFC, and 0x100
    // is already outside.
    Bytes image(0x100, 0);
    putWord(image, 0x00, 0xEA00002E);  // (0xC0 - 8) / 4
    putText(image, 0xB0, "01");
    image[0xB2] = 0x96;
    // Matches the "project fields" case below, because "01" and 0x96 are the only nonzero bytes in
    // 0xA0..0xBC. Changing a byte there means working this value out again.
    image[0xBD] = 0xF0;
    putWord(image, 0xC0, 0xEA000006);  // (0xE0 - 0xC8) / 4
    for (std::size_t i = 0xE0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
    return image;
}

// ---------------------------------------------------------------- complement check

struct CheckCase {
    const char* name;
    // Offset and raw bytes, laid over a zeroed header in the order listed.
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
        // A bare header with a zero entry word is enough here: the check is computed whether or
        // not the image would pass validation.
        Bytes image(0xC0, 0);
        for (auto [at, text] : c.fields) putText(image, at, text);
        EXPECT_EQ(cartheader::complementCheck(image), c.expected) << c.name;
    }
}

// ---------------------------------------------------------------- header validation

struct EntryCase {
    const char* name;
    // An ARM branch goes to 8 + 4 * the signed low 24 bits: 0x3D gives 8 + 0xF4 = 0xFC, and
    // 0xFFFFFE is -2, which gives 0. The top byte must be 0xEA; 0x0A is conditional and 0xEB also
    // links.
    std::uint32_t entry;
    bool accepted;
};

TEST(HeaderProblem, EntryBranchMustBeUnconditionalAndLandInTheCode) {
    const EntryCase cases[] = {
        {"b 0xC0", 0xEA00002E, true},
        {"b to the last word", 0xEA00003D, true},       // 0xFC in a 0x100 image
        {"b one past the end", 0xEA00003E, false},      // 0x100
        {"b into the header", 0xEA00002D, false},       // 0xBC
        {"b . (loops on the header)", 0xEAFFFFFE, false},
        {"b before the image", 0xEAFFFFF0, false},      // 8 - 64
        {"b far forward", 0xEA7FFFFF, false},
        {"beq 0xC0", 0x0A00002E, false},
        {"bl 0xC0", 0xEB00002E, false},
        {"zero word", 0x00000000, false},
    };
    for (const EntryCase& c : cases) {
        Bytes image = projectImage();
        // The entry word lies outside 0xA0..0xBC, so the stored check stays right and the branch
        // is the only thing that varies.
        putWord(image, 0, c.entry);
        EXPECT_EQ(cartheader::headerProblem(image).empty(), c.accepted) << c.name;
    }
}

TEST(HeaderProblem, NeedsFullHeaderAndFixedValue) {
    EXPECT_EQ(cartheader::headerProblem(projectImage()), "");
    Bytes shortImage = projectImage();
    shortImage.resize(0xBF);
    EXPECT_NE(cartheader::headerProblem(shortImage), "");
    Bytes badFixed = projectImage();
    badFixed[0xB2] = 0x97;
    EXPECT_NE(cartheader::headerProblem(badFixed), "");
}

// ---------------------------------------------------------------- the command line

class CartheaderTool : public ::testing::Test {
protected:
    // mkdtemp() replaces the X's in place, hence the writable string. If it fails, the ASSERT
    // returns before dir is set, and TearDown() then gets an empty path, which removes nothing.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "cartheader_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        image = (dir / "image.gba").string();
        logo = (dir / "logo.bin").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    struct Result {
        int status;
        std::string out, err;
    };

    // Takes the arguments by value because the program name is inserted in front and argv needs
    // writable characters. The pointers are collected after that insertion, and args must not
    // change while they are in use. The closing null is not counted: run({image}) passes argc 2.
    Result run(std::vector<std::string> args) {
        args.insert(args.begin(), "cartheader");
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::ostringstream out, err;
        int status = cartheader::runCartheader(static_cast<int>(args.size()), argv.data(), out, err);
        return {status, out.str(), err.str()};
    }

    // Replaces any earlier contents. The temporary stream closes at the end of the statement, so
    // the bytes are in the file before the tool opens it.
    static void write(const std::string& path, const Bytes& bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    // A file that cannot be opened gives nullopt, distinct from the empty Bytes of an empty file,
    // so a test can also assert that an absent image stays absent.
    static std::optional<Bytes> read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::vector<std::string> filesInDir() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        // Directory order is unspecified; sorting makes two listings comparable with ==.
        std::sort(names.begin(), names.end());
        return names;
    }

    static Bytes logoPattern(std::size_t size) {
        Bytes bytes(size);
        // 13 is odd, so the values do not repeat within 256 bytes, and a logo copied from or to
        // the wrong offset shows up as a difference.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 13));
        return bytes;
    }

    fs::path dir;
    std::string image, logo;
};

TEST_F(CartheaderTool, FixesWrongCheckQuietlyAndTouchesNothingElse) {
    Bytes wrong = projectImage();
    wrong[0xBD] = 0x00;
    write(image, wrong);
    // 0640 differs from mkstemp()'s 0600 and from the 0644 that a usual umask gives, so a
    // replacement file left with its default mode would be noticed.
    chmod(image.c_str(), 0640);

    Result result = run({image});

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read(image), projectImage());
    struct stat info {};
    ASSERT_EQ(stat(image.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 07777, 0640u) << "the rewrite must keep the image's mode";
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"image.gba"});
}

TEST_F(CartheaderTool, CheckReportsWithoutWriting) {
    struct Case {
        std::uint8_t storedCheck;
        int status;
    };
    for (Case c : {Case{0xF0, 0}, Case{0xF1, 1}, Case{0x00, 1}}) {
        Bytes before = projectImage();
        before[0xBD] = c.storedCheck;
        write(image, before);

        Result result = run({"--check", image});

        EXPECT_EQ(result.status, c.status) << int(c.storedCheck);
        // Holds for the wrong values too: --check reports them but must not repair them.
        EXPECT_EQ(read(image), before) << int(c.storedCheck);
        if (c.status != 0) {
            EXPECT_NE(result.err.find(image), std::string::npos) << result.err;
            EXPECT_NE(result.err.find("0xF0"), std::string::npos)
                << "names the right value: " << result.err;
        }
    }
}

TEST_F(CartheaderTool, LogoCopiesExactly156BytesToTheLogoArea) {
    Bytes before = projectImage();
    // A wrong check next to a new logo: the expected image has 0xF0 again, so one run must do both
    // jobs.
    before[0xBD] = 0x12;
    write(image, before);
    write(logo, logoPattern(156));

    Result result = run({"--logo", logo, image});

    ASSERT_EQ(result.status, 0) << result.err;
    Bytes expected = projectImage();
    Bytes pattern = logoPattern(156);
    // 0x04 + 156 = 0xA0, so the logo ends just before the bytes the check covers and 0xF0 stays
    // right.
    std::copy(pattern.begin(), pattern.end(), expected.begin() + 0x04);
    EXPECT_EQ(read(image), expected);
}

struct BadInput {
    const char* name;
    std::optional<Bytes> image;  // nullopt: no image file at all
    // noLogo leaves the option out, missingLogo passes a path where no file exists, and logoFile
    // first writes logoSize bytes there.
    enum { noLogo, missingLogo, logoFile } logoKind;
    std::size_t logoSize;
    const char* blamedFile;  // "image" or "logo": the path the message must name
    const char* reason;      // what the message must say is wrong
};

// The requested byte is stored last, so it wins when at is 0xBD. The wrong check matters: a tool
// that wrote before it had validated everything would change the image and be caught.
Bytes withByte(std::size_t at, std::uint8_t value) {
    Bytes image = projectImage();
    image[0xBD] = 0x00;  // a check the tool would otherwise fix
    image[at] = value;
    return image;
}

Bytes truncated(std::size_t size) {
    Bytes image = withByte(0xBD, 0x00);
    image.resize(size);
    return image;
}

TEST_F(CartheaderTool, BadInputsFailAndLeaveTheImageAlone) {
    const BadInput cases[] = {
        {"missing image", std::nullopt, BadInput::noLogo, 0, "image", "No such file"},
        {"empty image", Bytes{}, BadInput::noLogo, 0, "image", "is 0 bytes"},
        {"image a byte short", truncated(0xBF), BadInput::noLogo, 0, "image", "is 191 bytes"},
        {"no branch at 0", withByte(0x03, 0x00), BadInput::noLogo, 0, "image", "not an ARM branch"},
        {"fixed value wrong", withByte(0xB2, 0x69), BadInput::noLogo, 0, "image", "0x96"},
        {"logo missing", withByte(0xBD, 0x00), BadInput::missingLogo, 0, "logo", "No such file"},
        {"logo empty", withByte(0xBD, 0x00), BadInput::logoFile, 0, "logo", "is 0 bytes"},
        {"logo one short", withByte(0xBD, 0x00), BadInput::logoFile, 155, "logo", "is 155 bytes"},
        {"logo one long", withByte(0xBD, 0x00), BadInput::logoFile, 157, "logo", "is 157 bytes"},
        {"good logo, bad image", withByte(0xB2, 0x00), BadInput::logoFile, 156, "image", "0x96"},
    };
    for (const BadInput& c : cases) {
        // The cases share one directory, so files from the previous one must go first; removing an
        // absent file is not an error.
        fs::remove(image);
        fs::remove(logo);
        if (c.image) write(image, *c.image);
        if (c.logoKind == BadInput::logoFile) write(logo, logoPattern(c.logoSize));
        std::vector<std::string> args{image};
        if (c.logoKind != BadInput::noLogo) args = {"--logo", logo, image};
        // Taken after the setup and before the run, so it already reflects a missing image or
        // logo, and the tool may not create either.
        auto filesBefore = filesInDir();

        Result result = run(args);

        EXPECT_EQ(result.status, 1) << c.name;
        // For the missing image both sides are nullopt, which compare equal.
        EXPECT_EQ(read(image), c.image) << c.name << ": image changed";
        EXPECT_EQ(filesInDir(), filesBefore) << c.name << ": stray files";
        const std::string& blamed = std::string_view(c.blamedFile) == "logo" ? logo : image;
        EXPECT_NE(result.err.find(blamed + ": "), std::string::npos) << c.name << ": " << result.err;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << c.name << ": " << result.err;
        // The first newline must be the last character, which allows exactly one line. The two
        // searches above already rule out an empty message.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1)
            << c.name << ": one line: " << result.err;
    }
}

// A write that runs out of room half way (here a file size limit below the
// image size) must leave the old image whole and no temporary file behind.
TEST_F(CartheaderTool, FailedWriteLeavesTheOldImage) {
    // The check is wrong on purpose, so the tool has something to write and reaches the limit.
    Bytes before = withByte(0xBD, 0x00);
    write(image, before);
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Half of 256 bytes lets a write start but not finish. Only the soft limit drops; with the
    // hard limit untouched, the process may raise it again afterwards.
    small.rlim_cur = before.size() / 2;
    // Passing the limit raises SIGXFSZ, which kills the process by default. Ignored, it turns into
    // a failed write that the tool can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);

    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Result result = run({image});
    // The limit holds for the whole process, so it is lifted before any expectation can print or
    // return early.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(image + ": write failed"), std::string::npos) << result.err;
    EXPECT_EQ(read(image), before);
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"image.gba"});
}

TEST_F(CartheaderTool, UsageErrorsExitTwoWithoutTouchingTheImage) {
    Bytes before = withByte(0xBD, 0x00);
    write(image, before);
    // A valid logo, so that --check with --logo is refused for the combination and not for the
    // file.
    write(logo, logoPattern(156));
    // The empty list passes the program name alone. The others cover unknown options, --logo
    // without a value, two images, and two modes that exclude each other.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--bogus", image},
        {"-x", image},
        {image, "--logo"},
        {"--logo"},
        {image, image},
        {"--check", "--logo", logo, image},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& arg : args) shown += arg + ' ';

        Result result = run(args);

        // Status 2 keeps a wrong command line apart from the 1 that bad files and failed checks
        // give.
        EXPECT_EQ(result.status, 2) << shown;
        EXPECT_NE(result.err.find("usage:"), std::string::npos) << shown;
        EXPECT_EQ(read(image), before) << shown;
    }
}

TEST_F(CartheaderTool, HelpPrintsUsageAndSucceeds) {
    Result result = run({"--help"});
    EXPECT_EQ(result.status, 0);
    // Requested help goes to the output stream and needs no image, whereas the usage text after a
    // mistake goes to the error stream.
    EXPECT_NE(result.out.find("usage: cartheader"), std::string::npos);
    EXPECT_EQ(result.err, "");
}

}  // namespace
