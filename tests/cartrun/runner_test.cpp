// SPDX-License-Identifier: MIT
// cartrun as a program over the wrapper's fixture image (tests/emu/fixtures/harness.s): its
// refusals, its output files, its JSON report (parsed, never matched as text) and its trace;
// and over the built image, that --help and the parser agree.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "../support/eventually.h"
#include "../support/scratch_dir.h"
#include "base/command_line.h"
#include "base/files.h"
#include "cartrun_process.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Runs cartrun as a child process and checks its exit status, its two output streams and the files
// it leaves behind. Most runs load the harness image whose path fixture builds; the last test
// loads the image from korvantideImage. Tests that write files do so in a ScratchDir of their own,
// where namesIn shows whether anything was added or left over. JSON output goes through
// parsedReport, which checks status and syntax before a test looks at values. The signal test uses
// Child directly, because it needs the process id while the run is still going.
std::string fixture() {
    const char* dir = std::getenv("HARNESS_FIXTURES");
    return std::string(dir ? dir : "build/fixtures") + "/harness.gba";
}

// The fallback is a relative path, so without KORVANTIDE_IMAGE the tests must start in the
// directory that holds build/.
std::string korvantideImage() {
    const char* path = std::getenv("KORVANTIDE_IMAGE");
    return path ? path : "build/korvantide.gba";
}

// A failed read marks the test as failed but does not stop it, so a caller must assert the size
// before it indexes the result.
std::vector<std::uint8_t> bytesOf(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(base::readFile(path, bytes, error)) << error;
    return bytes;
}

// Sorted because directory_iterator promises no order; two listings can then be compared with ==.
// Subdirectories are not entered.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Waits up to `limit` until process `pid` holds `count` descriptors on new files in `dir`
// (outputs' temporaries, named or unnamed, but not the outputs themselves); true once it does.
bool holdsTemporariesIn(pid_t pid, const fs::path& dir, const std::set<std::string>& outputs,
                        std::size_t count, std::chrono::milliseconds limit) {
    const fs::path real = fs::canonical(dir);  // what /proc shows: links resolved
    // Looks at the process's descriptors rather than at the directory, because an unnamed
    // temporary has no directory entry. Its link under /proc still gives a path inside the
    // directory it was opened in, so the parent comparison finds it as well.
    const auto held = [&] {
        std::size_t open = 0;
        // A descriptor can close between the listing and the read of its link. The error code
        // turns that into a skipped entry instead of an exception, and a process whose fd
        // directory cannot be opened counts as holding none.
        std::error_code error;
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
            const fs::path target = fs::read_symlink(fd.path(), error);
            if (!error && target.parent_path() == real && !outputs.contains(target.filename().string()))
                ++open;
        }
        return open >= count;
    };
    return eventually(held, limit, std::chrono::milliseconds(2));
}

// Counts newlines, so text after the last one is not a line: "a\nb" gives 1.
std::size_t lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Each row must fail with its own status and message and leave the directory as it was. The rows
// differ in one fault each, so the message shows which check answered.
TEST(Runner, RefusesBadInputBeforeTheRunAndWritesNothing) {
    const ScratchDir scratch("runner");
    const fs::path& dir = scratch.path();
    const std::string image = fixture(), out = scratch.file("out.sav"), png = scratch.file("out.png");
    // Two valid outputs, put in front of most rows. If the runner created them before it had
    // checked everything else, they would show up in the listing after the refusal.
    const std::string writes = " --save-out " + out + " --png " + png + " ";
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so
    // the runner has to refuse it without waiting on it.
    ASSERT_EQ(mkfifo(scratch.file("fifo").c_str(), 0600), 0);
    std::string error;
    ASSERT_TRUE(base::writeFile(scratch.file("small.sav"), std::vector<std::uint8_t>(100, 0xFF), error))
        << error;
    ASSERT_TRUE(base::writeFile(scratch.file("sram.sav"), std::vector<std::uint8_t>(32768, 0xFF), error))
        << error;
    ASSERT_TRUE(base::writeFile(scratch.file("full.sav"), std::vector<std::uint8_t>(65536, 0xFF), error))
        << error;
    // The target is made absolute because a relative one would be resolved from the scratch
    // directory, not from the working directory.
    fs::create_symlink(fs::absolute(image), dir / "image-link.gba");
    ASSERT_TRUE(base::writeFile(scratch.file("huge.sav"), {}, error)) << error;
    // 2^32 is 4294967296, whose low 32 bits are zero. A size cut to 32 bits would look like an
    // empty file, which --save-in accepts as an erased chip.
    fs::resize_file(scratch.file("huge.sav"), std::uintmax_t{1} << 32);  // sparse: no disk used
    // Taken after the inputs are in place, so that any later difference comes from the runner.
    const std::vector<std::string> kept = namesIn(dir);
    // The message is a part of the expected text, not the whole. The last three rows leave out the
    // shared outputs because they name their own: the image itself, a symbolic link to it, and one
    // path used twice. The link row needs a comparison of files, since the two names differ.
    const struct Case {
        std::string args;
        int status;  // 2: bad command line (a second line says "try --help"); 1: a file
        const char* message;
    } cases[] = {
        {writes, 2, "no image given"},
        {writes + "--frames 1x " + image, 2, "bad --frames '1x'"},
        {writes + "--frames=1x " + image, 2, "bad --frames '1x'"},
        {writes + "--hold A@5 " + image, 2, "bad --hold 'A@5': no '-' between FROM and TO"},
        {writes + "--hold A5-6 " + image, 2, "bad --hold 'A5-6': no '@'"},
        {writes + "--hold A@5-5 " + image, 2, "bad --hold 'A@5-5': TO must be after FROM"},
        {writes + "--hold A@x-5 " + image, 2, "FROM 'x' is not a frame number"},
        {writes + "--hold A@1-y " + image, 2, "TO 'y' is not a frame number"},
        {writes + "--hold A+JUMP@1-2 " + image, 2, "unknown key 'JUMP'"},
        {writes + "--hold A++B@1-2 " + image, 2, "a key name is missing"},
        {writes + "--light 256 " + image, 2, "bad --light '256'"},
        {writes + "--light 0x " + image, 2, "bad --light '0x'"},
        {writes + "--speed 2 " + image, 2, "unknown option '--speed'"},
        {writes + "--speed=2 " + image, 2, "unknown option '--speed'"},
        {writes + "-z " + image, 2, "unknown option '-z'"},
        {writes + "--s x " + image, 2, "ambiguous option '--s': could be --save-in or --save-out"},
        {writes + "--json=yes " + image, 2, "--json takes no value"},
        {writes + image + " " + image, 2, "more than one image"},
        {writes + "--frames", 2, "--frames needs a value"},
        {writes + "--png " + scratch.file("no/x.png") + " " + image, 1, "no such directory"},
        {writes + "--png " + dir.string() + " " + image, 1, "is a directory"},
        {writes + scratch.file("none.gba"), 1, "No such file"},
        {writes + dir.string(), 1, "is a directory"},
        {writes + scratch.file("fifo"), 1, "not a regular file"},
        {writes + "Makefile", 1, "not an ARM branch"},
        {writes + "--save-in " + scratch.file("none.sav") + " " + image, 1, "No such file"},
        {writes + "--save-in " + scratch.file("fifo") + " " + image, 1, "not a regular file"},
        {writes + "--save-in " + scratch.file("small.sav") + " " + image, 1,
         "100 bytes; a save file holds 65536"},
        {writes + "--save-in " + scratch.file("sram.sav") + " " + image, 1,
         "32768 bytes; a save file holds 65536"},
        {writes + "--save-in " + scratch.file("huge.sav") + " " + image, 1,
         "4294967296 bytes; a save file holds 65536"},
        {"--save-out " + image + " " + image, 1, "is the input"},
        {"--save-out " + scratch.file("image-link.gba") + " " + image, 1, "is the input"},
        {"--save-out " + out + " --png " + out + " " + image, 1, "given as two outputs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult result = cartrun(c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err.starts_with("cartrun: ")) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // Status 2 prints the complaint and the hint to try --help; status 1 prints the complaint
        // alone, as the command line was well formed.
        EXPECT_EQ(lines(result.err), c.status == 2 ? 2u : 1u) << result.err;
        if (c.status == 2) {
            EXPECT_TRUE(result.err.ends_with("\ncartrun: try 'cartrun --help'\n")) << result.err;
        }
        EXPECT_EQ(namesIn(dir), kept) << "no output file, no temporary left over";
    }
    EXPECT_EQ(bytesOf(image).size(), fs::file_size(fixture())) << "the image itself stays";
}

// The save is written through a symbolic link to a file that has a second hard link and a narrow
// mode. Each of these would be lost if a new file were simply renamed over the name given.
TEST(Runner, OutputsFollowLinksKeepModesAndWriteDevicesInPlace) {
    const ScratchDir scratch("runner");
    std::string error;
    const std::vector<std::uint8_t> old(10, 0xAB);
    ASSERT_TRUE(base::writeFile(scratch.file("target.sav"), old, error)) << error;
    ASSERT_EQ(chmod(scratch.file("target.sav").c_str(), 0600), 0);
    fs::create_symlink("target.sav", scratch / "link.sav");
    // A rename over target.sav would leave this name on the old ten bytes. Reading the save back
    // through it proves that the existing file was rewritten.
    fs::create_hard_link(scratch / "target.sav", scratch / "hard.sav");
    // With ".png" added the name is 255 bytes long, so a temporary named by adding a suffix to it
    // would be refused by the file system.
    const std::string longName(255 - 4, 'n');  // a name at NAME_MAX: its temporary must fit too

    const RunResult run = cartrun("--frames 4 --hold UP@2-3 --save-out " + scratch.file("link.sav") +
                                  " --png " + scratch.file(longName + ".png") + " " + fixture());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(scratch / "link.sav")) << "the link stays a link";
    const auto save = bytesOf(scratch.file("hard.sav"));
    ASSERT_EQ(save.size(), 0x10000u) << "written through the link, into the file both names share";
    // The old content was 0xAB throughout, so this byte comes from the run, in which Up was held
    // during frame 2.
    EXPECT_EQ(save[0], 0x19);
    EXPECT_EQ(fs::hard_link_count(scratch / "target.sav"), 2u);
    EXPECT_EQ(fs::status(scratch / "target.sav").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_GT(fs::file_size(scratch / (longName + ".png")), 0u);
    // The four are target.sav, link.sav, hard.sav and the long PNG name.
    EXPECT_EQ(namesIn(scratch.path()).size(), 4u) << "no temporary beside them";

    const RunResult toDevice = cartrun("--frames 1 --save-out /dev/null " + fixture());
    EXPECT_EQ(toDevice.status, 0) << toDevice.err;
    // stat is asked again after the run because a process with enough rights could have replaced
    // the device node by a regular file, and the exit status would not show it.
    struct stat info {};
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << "/dev/null is still a device";
    const RunResult toScreen = cartrun("--frames 1 --save-out /dev/stdout " + fixture());
    EXPECT_EQ(toScreen.status, 1) << "the save would land in the middle of the screen text";
    EXPECT_NE(toScreen.err.find("/dev/stdout: is standard output too"), std::string::npos) << toScreen.err;
    // /dev/full accepts the open and fails writes with "no space", so the error appears only once
    // data is written or flushed, and it must still reach the exit status.
    const RunResult full = cartrun("--frames 1 --save-out /dev/full " + fixture());
    EXPECT_EQ(full.status, 1) << "a full device is a write error";
    EXPECT_NE(full.err.find("/dev/full: No space left"), std::string::npos) << full.err;
}

// An interrupted run leaves the outputs as they were and nothing beside them, by any signal
// whose default action ends the process, with unnamed temporaries or (as where the file
// system refuses O_TMPFILE) named ones.
TEST(Runner, ASignalDuringTheRunLeavesNoTemporary) {
    const char* program = std::getenv("CARTRUN");
    const std::string binary = program ? program : "build/tools/cartrun";
    // Ten runs: five signals, each with unnamed and with named temporaries. The frame count is the
    // largest the parser accepts, so that the run is still going when the signal arrives.
    for (const char* named : {"0", "1"})
        for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGXCPU}) {
            SCOPED_TRACE(std::string(strsignal(signal)) + (named[0] == '1' ? ", named temporaries" : ""));
            const ScratchDir scratch("runner");
            const std::string out = scratch.file("out.sav"), png = scratch.file("x.png");
            std::string error;
            // An earlier save of three known bytes; the interrupted run must not have touched it.
            ASSERT_TRUE(base::writeFile(out, std::vector<std::uint8_t>(3, 7), error)) << error;
            // env execs the runner, so the child is the runner. A signal ends it at once; the
            // bound is only for a runner that goes on.
            Child child({"env", std::string("EMU_FILES_NAMED_TEMPORARIES=") + named, binary, "--frames",
                         "10000000", "--save-out", out, "--png", png, fixture()},
                        std::chrono::seconds(60));
            // The signal lands in the run: both temporaries open (on a busy machine that can be
            // well after the start), then a few frames more.
            ASSERT_TRUE(holdsTemporariesIn(child.pid(), scratch.path(), {"out.sav", "x.png"}, 2,
                                           std::chrono::seconds(30)))
                << "the runner never opened its two temporaries";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Named temporaries make three entries, out.sav and the two of them; unnamed ones
            // leave out.sav alone. The PNG is not there yet in either case.
            const std::size_t during = named[0] == '1' ? 3u : 1u;
            EXPECT_EQ(namesIn(scratch.path()).size(), during)
                << "nothing new is named during the run, unless the temporaries must be";
            kill(child.pid(), signal);
            const ChildResult ended = child.wait();
            // The shell's convention for death by signal: SIGTERM is 15, so the status is 143. A
            // runner that caught the signal and exited with a code of its own would fail here.
            EXPECT_EQ(ended.status, 128 + signal) << ended.err;
            // out.sav was there before and x.png was not, so the PNG must not appear even in part.
            EXPECT_EQ(namesIn(scratch.path()), std::vector<std::string>{"out.sav"});
            EXPECT_EQ(bytesOf(out), std::vector<std::uint8_t>(3, 7));
        }
}

// Uses EXPECT because ASSERT cannot return from a function with a result. The false argument makes
// a syntax error yield a discarded value instead of an exception, and the message shows at most
// 400 characters of the output.
Json parsedReport(const RunResult& run) {
    EXPECT_EQ(run.status, 0) << run.err;
    Json report = Json::parse(run.out, nullptr, false);
    EXPECT_FALSE(report.is_discarded()) << run.out.substr(0, 400);
    return report;
}

TEST(Runner, JsonReportHasTheDocumentedKeys) {
    const Json report = parsedReport(cartrun("--json --trace --frames 2 --light 0x2A " + fixture()));
    ASSERT_TRUE(report.is_object());
    std::set<std::string> keys;
    for (const auto& [key, value] : report.items()) keys.insert(key);
    const std::set<std::string> documented = {"format",    "image", "trace", "frames", "cycles", "screen",
                                              "registers", "bios",  "light", "save",   "rumble"};
    // Equality works both ways: a key that is added to the report fails this as surely as one that
    // goes missing.
    EXPECT_EQ(keys, documented);
    EXPECT_EQ(report["format"], 1);
    EXPECT_EQ(report["image"], fixture());
    EXPECT_EQ(report["frames"], 2);
    EXPECT_EQ(report["light"], 42);
    // One string per row of 8-pixel tiles: the screen is 160 pixels high, and 160 / 8 = 20.
    ASSERT_EQ(report["screen"].size(), 20u);
    EXPECT_EQ(report["screen"][0].get<std::string>().substr(0, 2), "OK");
    EXPECT_EQ(report["registers"]["DISPCNT"], 0x0100);
    EXPECT_EQ(report["bios"]["irqHandler"], 0x0BADF00D);
    EXPECT_EQ(report["save"]["size"], 0x10000);
    EXPECT_EQ(report["save"]["first"].size(), 16u);
    bool sensorRead = false;
    for (const Json& a : report["trace"]) {
        ASSERT_EQ(a.size(), 6u) << a.dump();
        // One matching entry anywhere in the trace is enough. The value is the one given with
        // --light, so it shows that the option reaches the emulated sensor.
        sensorRead |=
            a["address"] == 0x08000000 && a["write"] == false && a["width"] == 8 && a["value"] == 0x2A;
    }
    EXPECT_TRUE(sensorRead) << "the fixture reads the sensor at ROM address 0";

    const Json untraced = parsedReport(cartrun("--json --frames 1 " + fixture()));
    EXPECT_FALSE(untraced.contains("trace"));
    EXPECT_EQ(untraced["light"], 0x80) << "the sensor is fitted unless --light none";
    // Without a sensor the key stays and its value is null, which a reader can tell from a light
    // of 0.
    EXPECT_TRUE(parsedReport(cartrun("--json --frames 1 --light none " + fixture()))["light"].is_null());
}

TEST(Runner, JsonStaysValidForAnImageNameThatIsNotUtf8) {
    const ScratchDir scratch("runner");
    // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8. The second escape ends before the n,
    // which is not a hex digit.
    const std::string name = scratch.file("bad\xff\xfename.gba");
    fs::copy_file(fixture(), name);
    const Json report = parsedReport(cartrun("--json --frames 1 '" + name + "'"));
    ASSERT_TRUE(report["image"].is_string());
    // These three bytes are the replacement character in UTF-8. Copying the raw name into the
    // report would already have failed in parsedReport, since the JSON parser rejects invalid
    // UTF-8.
    EXPECT_NE(report["image"].get<std::string>().find("\xEF\xBF\xBD"), std::string::npos)
        << "U+FFFD stands in";
}

// The rumble transitions serve as a count of held frames: this image gives two for each frame in
// which the key is down. A@2-4 covers frames 2 and 3 and gives 4; A@2-3 with A+UP@3-5 covers 2, 3
// and 4 and gives 6.
TEST(Runner, HoldsKeysOverHalfOpenRanges) {
    const struct Case {
        const char* holds;
        std::size_t transitions;
    } cases[] = {
        {"", 0},
        {"--hold A@2-3", 2},                  // frame 2 only
        {"--hold=a@2-4", 4},                  // frames 2 and 3; names in any case
        {"--hold A@2-3 --hold A+UP@3-5", 6},  // ranges add up
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holds);
        const Json report =
            parsedReport(cartrun(std::string("--json --frames 6 ") + c.holds + " " + fixture()));
        EXPECT_EQ(report["rumble"]["transitions"].size(), c.transitions);
    }
    const RunResult late = cartrun("--frames 3 --hold A@5-6 " + fixture());
    // A hold that comes too late is worth a warning but is no error, so the run still succeeds.
    EXPECT_EQ(late.status, 0);
    EXPECT_EQ(late.err, "cartrun: warning: --hold 'A@5-6' never takes effect: --frames 3 runs frames 0-2\n");
}

TEST(Runner, SaveFilesLightValueTraceAndScreen) {
    const ScratchDir scratch("runner");
    const std::string save = scratch.file("flash.sav");
    const RunResult first = cartrun("--frames 4 --hold UP@2-3 --save-out " + save + " " + fixture());
    ASSERT_EQ(first.status, 0) << first.err;
    // Exactly the screen: the fixture's ROM writes make mGBA log, and none of it may show.
    std::string box = "+" + std::string(30, '-') + "+\n";
    // Kept now, while box holds just the top border, because the same line closes the frame.
    const std::string edge = box;
    box += "|OK" + std::string(28, ' ') + "|\n|." + std::string(29, ' ') + "|\n";
    // Rows 2 to 18 are 17 blank rows; with the two above and the last one below they make the 20
    // rows of the screen, each 30 columns wide.
    for (int row = 2; row < 19; ++row) box += "|" + std::string(30, ' ') + "|\n";
    box += "|" + std::string(29, ' ') + "Z|\n" + edge;
    EXPECT_EQ(first.out, box);
    EXPECT_EQ(first.err, "");
    const auto bytes = bytesOf(save);
    ASSERT_EQ(bytes.size(), 0x10000u);
    EXPECT_EQ(bytes[0], 0x19);

    // A second process starts from the file the first one wrote. Byte 0 carries the programmed
    // value over, and byte 1 still reads 0xFF, the erased state of flash.
    const Json second = parsedReport(cartrun("--json --frames 2 --save-in " + save + " " + fixture()));
    EXPECT_EQ(second["save"]["first"][0], 0x19);
    EXPECT_EQ(second["save"]["first"][1], 0xFF);

    const RunResult traced = cartrun("--trace --frames 2 --light 0x2A " + fixture());
    ASSERT_EQ(traced.status, 0) << traced.err;
    // The read and the write have the same address but different widths, and the digits of the
    // value follow the width: two for 8 bits, four for 16.
    EXPECT_NE(traced.out.find("R8  0x08000000 = 0x2A"), std::string::npos) << traced.out;
    EXPECT_NE(traced.out.find("W16 0x08000000 = 0x0099"), std::string::npos);
    EXPECT_TRUE(traced.out.ends_with(box)) << "the screen follows the trace";
}

TEST(Runner, HelpAndVersion) {
    const RunResult help = cartrun("-h");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("first samples the keys in frame 2"), std::string::npos);
    const RunResult version = cartrun("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("cartrun ")) << version.out;
    // A single newline, so a script can take the version from one line.
    EXPECT_EQ(lines(version.out), 1u);
    const RunResult dashes = cartrun("--frames 1 -- " + fixture());
    EXPECT_EQ(dashes.status, 0) << dashes.err;
}

// One option's entry in a --help text, from its line to the next option's, its lines joined
// with single blanks.
std::string helpEntry(const std::string& help, const std::string& option) {
    // The two blanks and the "=" tie the match to an option's own entry and not to a mention in
    // running text; an option that takes no value is therefore not found.
    const auto at = help.find("  " + option + "=");
    EXPECT_NE(at, std::string::npos) << option << " in\n" << help;
    if (at == std::string::npos) return {};
    // The entry ends before the next line that starts with two blanks and a dash. For the last
    // option find returns npos, and the huge length that results is cut by substr at the end of
    // the text.
    std::istringstream words(help.substr(at, help.find("\n  -", at) - at));
    std::string entry;
    // Joining the words with single blanks lets a test search for a phrase that the help breaks
    // over two lines.
    for (std::string word; words >> word;) entry += (entry.empty() ? "" : " ") + word;
    return entry;
}

// The number after "default " in an entry of the help; -1 when there is none.
long statedDefault(const std::string& entry) {
    const auto at = entry.find("default ");
    if (at == std::string::npos) return -1;
    // The 8 skips "default " itself. Base 0 reads decimal as well as 0x notation and stops at the
    // first character that does not fit, so "default 0x80)" gives 128.
    return std::strtol(entry.c_str() + at + 8, nullptr, 0);
}

// The defaults the help states are the ones a run without the option has, and its light the
// player's.
TEST(Runner, TheHelpStatesTheDefaultsARunHas) {
    const std::string help = cartrun("--help").out;
    // Neither --frames nor --light is given, so the report shows the values the runner falls back
    // on. A default missing from the help comes back as -1 and fails the comparison.
    const Json report = parsedReport(cartrun("--json " + fixture()));
    EXPECT_EQ(report["frames"], statedDefault(helpEntry(help, "--frames"))) << help;
    EXPECT_EQ(report["light"], statedDefault(helpEntry(help, "--light"))) << help;
    EXPECT_EQ(report["light"], base::kDefaultLight);
}

// --save-in takes a file name, always: an empty file is the erased chip, and "0" is a file.
TEST(Runner, SaveInIsAFileAsItsHelpSays) {
    const std::string entry = helpEntry(cartrun("--help").out, "--save-in");
    EXPECT_NE(entry.find("65536 bytes, or an empty file for an erased chip"), std::string::npos) << entry;

    const ScratchDir scratch("runner-save-in");
    std::string error;
    ASSERT_TRUE(base::writeFile(scratch.file("empty.sav"), {}, error)) << error;
    const Json erased =
        parsedReport(cartrun("--json --frames 1 --save-in " + scratch.file("empty.sav") + " " + fixture()));
    EXPECT_EQ(erased["save"]["size"], 0x10000);
    // Erased flash reads as ones, so an empty file must not turn into a chip full of zeros.
    EXPECT_EQ(erased["save"]["first"][0], 0xFF);

    const char* program = std::getenv("CARTRUN");
    // The run starts inside the scratch directory, where no file is called 0. The change of
    // directory is why the runner and the image need absolute paths, and exec makes the shell's
    // status the runner's own.
    const RunResult zero = runShell("cd " + scratch.path().string() + " && exec " +
                                    fs::absolute(program ? program : "build/tools/cartrun").string() +
                                    " --frames 1 --save-in=0 " + fs::absolute(fixture()).string());
    EXPECT_EQ(zero.status, 1);
    // The complaint names 0 as a missing file, which shows that the value was not taken as a
    // number or as a way to switch the option off.
    EXPECT_EQ(zero.err.rfind("cartrun: 0: No such file", 0), 0u) << zero.err;
    ASSERT_TRUE(base::writeFile(scratch.file("odd.sav"), std::vector<std::uint8_t>(3, 0), error)) << error;
    const RunResult odd = cartrun("--frames 1 --save-in " + scratch.file("odd.sav") + " " + fixture());
    EXPECT_EQ(odd.status, 1);
    EXPECT_NE(
        odd.err.find(
            "3 bytes; a save file holds 65536 bytes (the 64 KiB flash chip), or is empty for an erased chip"),
        std::string::npos)
        << odd.err;
}

// cartrun's --help and its parser agree: every option the help lists is accepted, all of them
// together in one run, and the help lists no option the parser lacks.
TEST(RunnerOptions, EveryOptionTheHelpListsWorksInOneRun) {
    const RunResult help = cartrun("--help");
    ASSERT_EQ(help.status, 0) << help.err;
    std::set<std::string> listed;
    // An option line: two blanks, an optional "-x, ", then "--name".
    std::istringstream text(help.out);
    for (std::string line; std::getline(text, line);) {
        if (!line.starts_with("  ")) continue;
        std::size_t at = 2;
        // In "  -h, --help" the short form fills columns 2 to 5, so the long name starts at 6. The
        // size test comes first, to keep the index and the compare inside the line.
        if (line.size() > 6 && line[2] == '-' && line[3] != '-' && line.compare(4, 2, ", ") == 0) at = 6;
        if (line.compare(at, 2, "--") != 0) continue;
        // The name stops at the first character that is neither a small letter nor a dash: "
        // --save-in=FILE" gives --save-in. If the name runs to the end of the line, npos makes
        // substr take the rest.
        const std::size_t end = line.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2);
        listed.insert(line.substr(at, end - at));
    }
    const std::set<std::string> expected = {"--frames", "--hold",  "--light", "--save-in", "--save-out",
                                            "--png",    "--trace", "--json",  "--help",    "--version"};
    // The set is spelled out so that an option added to the help fails here until the run below
    // uses it too.
    EXPECT_EQ(listed, expected);

    const ScratchDir scratch("runner-options");
    const std::string save = scratch.file("in.sav"), out = scratch.file("out.sav"),
                      png = scratch.file("s.png");
    // Makes the input for the main run: Up held in frame 8 programs the byte that is looked for in
    // the report further down.
    ASSERT_EQ(cartrun("--frames 12 --hold UP@8-9 --save-out " + save + " " + korvantideImage()).status, 0);
    const RunResult all =
        cartrun("--frames 20 --hold A@8-9 --hold=B+L@16-17 --light 0x5A --save-in " + save +
                " --save-out=" + out + " --png " + png + " --trace --json " + korvantideImage());
    ASSERT_EQ(all.status, 0) << all.err;
    // Both holds end before frame 20, so not even a warning is due.
    EXPECT_EQ(all.err, "");
    const Json report = Json::parse(all.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    // 0x5A is 5 * 16 + 10 = 90.
    EXPECT_EQ(report["light"], 90);
    EXPECT_EQ(report["save"]["first"][0], 0x19) << "--save-in: the byte Up programmed";
    EXPECT_FALSE(report["trace"].empty());
    EXPECT_EQ(report["rumble"]["transitions"][0]["on"], true) << "--hold A: a pulse";
    EXPECT_GT(std::filesystem::file_size(png), 0u);
    EXPECT_EQ(std::filesystem::file_size(out), 0x10000u);
}

}  // namespace
