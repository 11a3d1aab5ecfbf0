// SPDX-License-Identifier: MIT
// cartplay's command line, in the parser and as a program: what it accepts, its errors (the
// runner's style), its help, no display, file errors, and a scripted run to the end.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "../support/child_process.h"
#include "../support/eventually.h"
#include "cartplay/options.h"

namespace {

// Gives KORVANTIDE_IMAGE when it is set, else a path relative to the working directory, so without
// the variable the tests must be run from the top of the tree. The program tests put the result
// into shell text without quotes, so it has to be a single shell word.
std::string imagePath() {
    const char* path = std::getenv("KORVANTIDE_IMAGE");
    return path ? path : "build/korvantide.gba";
}

// Builds the argv that main would get: the program name first, then the arguments, then a null
// pointer that is not counted in argc. The name has to be inserted before the pointers are
// collected, since an insertion may move the strings. `args` is taken by value so that data()
// gives writable storage; the pointers die when this returns.
std::optional<cartplay::Options> parse(std::vector<std::string> args, std::string& error) {
    args.insert(args.begin(), "cartplay");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return cartplay::parseOptions(int(args.size()), argv.data(), error);
}

TEST(PlayerOptions, AcceptedForms) {
    std::string error;
    // One line with values given both after a blank and after '=', and key names in both cases.
    // "A+UP@3-9" has to come out as one hold with two key bits, from 3 and to 9, and the second
    // --hold has to add to the list, not replace the first.
    auto o =
        parse({"--scale", "2", "--light", "0x5A", "--flash-fault=ignores-program", "--hold", "A+UP@3-9",
               "--hold", "select@10-11", "--frames", "40", "--save", "s.sav", "--png", "w.png", "game.gba"},
              error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->scale, 2);
    EXPECT_EQ(o->light, std::optional<std::uint8_t>(0x5A));
    EXPECT_EQ(o->flashFault, emu::FlashFault::ignoresProgram);
    ASSERT_EQ(o->holds.size(), 2u);
    EXPECT_EQ(o->holds[0].keys, base::KEY_A | base::KEY_UP);
    EXPECT_EQ(o->holds[0].from, 3);
    EXPECT_EQ(o->holds[0].to, 9);
    EXPECT_EQ(o->holds[1].keys, base::KEY_SELECT);
    EXPECT_EQ(o->frames, 40);
    EXPECT_EQ(cartplay::savePath(*o), "s.sav");
    EXPECT_EQ(o->png, "w.png");
    EXPECT_EQ(o->image, "game.gba");

    o = parse({"game.gba"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->light, std::optional<std::uint8_t>(0x80)) << "the runner's default too";

    o = parse({"--light", "none", "dir/game.gba"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->light, std::nullopt);
    EXPECT_EQ(o->scale, 3);
    EXPECT_EQ(o->flashFault, emu::FlashFault::none);
    EXPECT_EQ(cartplay::savePath(*o), "dir/game.sav") << "the save beside the image";

    // Only a dot in the last path component starts an extension. "v1.2/game" keeps its directory
    // and gains ".sav", while "a/b.c.gba" loses just ".gba" and becomes "a/b.c.sav".
    const std::pair<const char*, const char*> saves[] = {{"game.gba", "game.sav"},
                                                         {"game", "game.sav"},
                                                         {"v1.2/game", "v1.2/game.sav"},
                                                         {"a/b.c.gba", "a/b.c.sav"}};
    for (auto [image, save] : saves) {
        o = parse({image}, error);
        ASSERT_TRUE(o) << error;
        EXPECT_EQ(cartplay::savePath(*o), save) << image;
    }

    // Each name goes through the parser and back through flashFaultName, so the two spellings
    // cannot drift apart unnoticed.
    for (const char* fault : {"none", "no-chip", "never-finishes", "ignores-program"}) {
        o = parse({"--flash-fault", fault, "g.gba"}, error);
        ASSERT_TRUE(o) << fault << ": " << error;
        EXPECT_STREQ(cartplay::flashFaultName(o->flashFault), fault);
    }
    o = parse({"--gdb", "g.gba"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->gdbPort, std::optional<int>(2345)) << "the port make debug and the README give";
    EXPECT_EQ(o->image, "g.gba") << "--gdb takes no value but after =";
    // With '=' the port belongs to the option itself, so the next word is free to be another
    // option.
    o = parse({"--gdb=4000", "--keys", "k.ini", "g.gba"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->gdbPort, std::optional<int>(4000));
    EXPECT_EQ(o->keys, "k.ini");
    EXPECT_EQ(parse({"g.gba"}, error)->gdbPort, std::nullopt);
    o = parse({"--version"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_TRUE(o->version);
    o = parse({"-h"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_TRUE(o->help);
}

// The light the help states is the one the player starts with, and the runner's.
TEST(PlayerOptions, TheHelpStatesTheLightAPlayStartsWith) {
    // Reading word by word drops line breaks and indentation, so the searches below still match
    // when the help is wrapped differently.
    std::istringstream words(cartplay::usage());
    std::string text;  // the help's lines joined with single blanks
    for (std::string word; words >> word;) text += (text.empty() ? "" : " ") + word;
    const auto light = text.find("--light N");
    ASSERT_NE(light, std::string::npos) << text;
    // The search starts at --light, so a default stated for an option listed earlier is not taken
    // for this one.
    const auto stated = text.find("default ", light);
    ASSERT_NE(stated, std::string::npos) << text;
    const cartplay::Options defaults;
    // The 8 steps over "default " with its blank. Base 0 lets strtol read either decimal or 0x
    // hex, and it stops at the first character that is no digit, so text after the number does no
    // harm.
    EXPECT_EQ(std::strtol(text.c_str() + stated + 8, nullptr, 0), *defaults.light) << text.substr(light, 80);
    EXPECT_EQ(*defaults.light, base::kDefaultLight);
}

TEST(PlayerOptions, ErrorsSayWhatWasWrongAndWhatIsWanted) {
    // Messages are compared whole, so a change of wording in the parser has to be made here too.
    // Several rows pin how names are matched: "--li" fits one option and is reported under its
    // full name, "--s" fits two and both are named, and "-xh" is reported by its first unknown
    // letter alone.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--light", "256", "g.gba"}, "bad --light '256': want 0-255 (decimal or 0x hex) or none"},
        {{"--light", "-1", "g.gba"}, "bad --light '-1': want 0-255 (decimal or 0x hex) or none"},
        {{"--light", "0x", "g.gba"}, "bad --light '0x': want 0-255 (decimal or 0x hex) or none"},
        {{"--scale", "0", "g.gba"}, "bad --scale '0': want 1 to 8"},
        {{"--scale", "9", "g.gba"}, "bad --scale '9': want 1 to 8"},
        {{"--flash-fault", "sometimes", "g.gba"},
         "bad --flash-fault 'sometimes': want none, no-chip, never-finishes or ignores-program"},
        {{"--hold", "A@5-5", "g.gba"},
         "bad --hold 'A@5-5': TO must be after FROM (the key is released at frame TO)"},
        {{"--hold", "Q@1-2", "g.gba"},
         "bad --hold 'Q@1-2': unknown key 'Q' (keys: A B SELECT START RIGHT LEFT UP DOWN R L)"},
        {{"--frames", "ten", "g.gba"}, "bad --frames 'ten': want 0 to 10000000"},
        {{"--save", "", "g.gba"}, "bad --save '': want a file name"},
        {{"--keys", "", "g.gba"}, "bad --keys '': want a file name"},
        {{"--gdb=0", "g.gba"}, "bad --gdb '0': want a port 1-65535"},
        {{"--gdb=65536", "g.gba"}, "bad --gdb '65536': want a port 1-65535"},
        {{"--gdb=x", "g.gba"}, "bad --gdb 'x': want a port 1-65535"},
        {{"--bogus", "g.gba"}, "unknown option '--bogus'"},
        {{"g.gba", "--light"}, "--light needs a value"},
        {{"g.gba", "--li"}, "--light needs a value"},
        {{"--s", "x", "g.gba"}, "ambiguous option '--s': could be --scale or --save"},
        {{"--f=none", "g.gba"}, "ambiguous option '--f': could be --flash-fault or --frames"},
        {{"--h", "g.gba"}, "ambiguous option '--h': could be --hold or --help"},
        {{"--check-display=1", "g.gba"}, "--check-display takes no value"},
        {{"--help=yes"}, "--help takes no value"},
        {{"--png=w.png", "-xh", "g.gba"}, "unknown option '-x'"},
        {{}, "no image given"},
        {{"a.gba", "b.gba"}, "more than one image given ('a.gba', 'b.gba')"},
    };
    // `error` is new for each case, so a message left by one cannot satisfy the next. The expected
    // message doubles as the label when a line is wrongly accepted.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parse(c.args, error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

// ---------------------------------------------------------------- as a program

using Outcome = ChildResult;

// A file that cannot be opened gives an empty string, not a failure. The interrupt test relies on
// this when it polls for a save that does not exist yet.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the player with `env` prepended (e.g. "SDL_VIDEODRIVER=dummy"); `shell` goes first (a
// ulimit, say).
Outcome cartplay(const std::string& env, const std::string& args, const std::string& shell = "") {
    // The exec turns the shell into env, and env turns into the player, so the status is the
    // player's own. Limits set by `shell` are inherited across both steps. The program path stands
    // in single quotes and so must not contain one.
    const char* program = std::getenv("CARTPLAY");
    return runShell(shell + "exec env " + env + " '" +
                    std::string(program ? program : "build/tools/cartplay") + "' " + args);
}

// No settings file of the person running the tests is read.
const std::string kHeadless = "SDL_VIDEODRIVER=dummy XDG_CONFIG_HOME=/nonexistent";
// Arguments for env: each -u removes a variable the tester's session may have set, and DISPLAY
// names a server that is expected not to exist. The player then has to try a display and fail, not
// merely find the variable missing.
const std::string kNoDisplay = "-u SDL_VIDEODRIVER -u WAYLAND_DISPLAY DISPLAY=:7391";

// Gives each test a scratch directory that is removed afterwards. The process id in its name keeps
// test processes running side by side apart, and the removal lets tests in one process reuse the
// name.
class PlayerProgram : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("cartplay-program-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Quotes the path for the shell, so it must not hold a single quote itself. The name is not
    // normalised: "./new.sav" stays a different spelling of "new.sav", which the file error cases
    // need.
    std::string in(const char* name) const { return "'" + (dir / name).string() + "'"; }
    std::filesystem::path dir;
};

// Status 2 stands for a bad command line or a bad keys entry; file and display errors give 1.
// Standard output must stay empty, so that a script reading it never takes an error for a result.
TEST_F(PlayerProgram, BadCommandLineExitsTwoWithTheReasonAndAPointerToHelp) {
    const Outcome run = cartplay(kHeadless, "--light x " + imagePath());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "cartplay: bad --light 'x': want 0-255 (decimal or 0x hex) or none\n"
              "cartplay: try 'cartplay --help'\n");
    EXPECT_EQ(run.out, "");
}

TEST_F(PlayerProgram, HelpListsEveryOptionTheParserTakes) {
    const Outcome help = cartplay(kNoDisplay, "--help");  // needs no display
    ASSERT_EQ(help.status, 0) << help.err;
    std::set<std::string> listed;  // the first word of each line that starts "  --"
    std::istringstream lines(help.out);
    // The search for a blank starts after the indent, and subtracting 2 turns its position into a
    // length. In "  --light N" the blank is at 9, so 7 characters are taken: "--light". With no
    // blank on the line, substr stops at the line's end.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("  --", 0) == 0) listed.insert(line.substr(2, line.find(' ', 2) - 2));
    // Comparing whole sets fails both for an option the help leaves out and for one added to the
    // help but not here. A short form such as -h is not collected, because only lines starting
    // with two blanks and "--" count.
    const std::set<std::string> expected = {"--scale",  "--light", "--save",       "--flash-fault",
                                            "--frames", "--hold",  "--png",        "--check-display",
                                            "--help",   "--keys",  "--gdb[=PORT]", "--version"};
    EXPECT_EQ(listed, expected);
    for (const char* key : {"X A", "Z B", "Backspace Select", "Enter Start", "A/S L/R", "Page Up/Down",
                            "wheel", "N sensor", "F5", "F1", "Esc", "Ctrl+P pause", "Ctrl+N one frame",
                            "Tab fast-forward", "F12 screenshot", "F11", "Alt+Enter", "Ctrl+F"})
        EXPECT_NE(help.out.find(key), std::string::npos) << key;
}

TEST_F(PlayerProgram, NoDisplayIsSaidAtOnceWithNoWindowAndMakeRunSuggested) {
    // The bare check and a normal start have to fail alike. "IMAGE" is only a marker, replaced by
    // the real image path below.
    for (const char* args : {"--check-display", "IMAGE"}) {
        const std::string line = std::string(args) == "IMAGE" ? imagePath() : args;
        // The steady clock is not moved by changes to the system time. The measured span includes
        // starting the process, and the ten-second bound leaves room for a slow machine.
        const auto start = std::chrono::steady_clock::now();
        const Outcome run = cartplay(kNoDisplay, line);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(run.status, 1) << args << "\n" << run.err;
        EXPECT_NE(
            run.err.find("cartplay: no display answers here (DISPLAY ':7391', WAYLAND_DISPLAY not set)"),
            std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("'make run'"), std::string::npos) << run.err;
        EXPECT_LT(seconds, 10.0) << "it waited instead of stopping";
    }
    // The counterpart to the failures above: with a driver named, the same check succeeds, so the
    // status 1 really comes from the display.
    EXPECT_EQ(cartplay(kHeadless, "--check-display").status, 0)
        << "a driver named in SDL_VIDEODRIVER is used";
}

TEST_F(PlayerProgram, FileErrorsExitOne) {
    std::filesystem::create_directories(dir / "a-directory.sav");
    // The overwrite cases work on a copy, so if the player did write, the image the other tests
    // use would survive.
    std::filesystem::copy_file(imagePath(), dir / "copy.gba");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the player starts. It holds 65,536 bytes, a size the player accepts, so the
    // refusal below cannot be about its length.
    std::ofstream(dir / "kept.sav", std::ios::binary) << std::string(65536, '\x19');
    // `error` is only a part of the message. Some entries start in the middle of a quoted path,
    // which is why a closing quote follows the file name. In the last row neither file exists and
    // the spellings differ, so comparing the two strings as given would not catch the clash.
    const struct {
        std::string args;
        std::string error;
    } cases[] = {
        {in("missing.gba"), "missing.gba: No such file or directory"},
        {"--save " + in("no/such/dir.sav") + " " + imagePath(), "dir.sav: no such directory"},
        {"--png " + in("no/such/window.png") + " " + imagePath(), "window.png: no such directory"},
        {"--save " + in("a-directory.sav") + " " + imagePath(), "a-directory.sav: is a directory"},
        {"--save " + in("copy.gba") + " " + in("copy.gba"), "copy.gba: the save file is the image itself"},
        {"--frames 5 --png " + in("copy.gba") + " " + in("copy.gba"),
         "copy.gba' too; refusing to overwrite it"},
        {"--frames 5 --save " + in("kept.sav") + " --png " + in("kept.sav") + " " + imagePath(),
         "kept.sav' too; refusing to overwrite it"},
        {"--frames 5 --save " + in("new.sav") + " --png " + in("./new.sav") + " " + imagePath(),
         "new.sav' too; refusing to overwrite it"},
    };
    for (const auto& c : cases) {
        const Outcome run = cartplay(kHeadless, c.args);
        EXPECT_EQ(run.status, 1) << c.args << "\n" << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(run.err.rfind("cartplay: ", 0), 0u) << run.err;
    }
    // A refusal has to come before any writing: the copy and the save keep their bytes, and the
    // new file is never created.
    EXPECT_EQ(readAll(dir / "copy.gba"), readAll(imagePath()));
    EXPECT_EQ(readAll(dir / "kept.sav"), std::string(65536, '\x19'));
    EXPECT_FALSE(std::filesystem::exists(dir / "new.sav"));
}

// Ctrl+C after the player has written its save still ends it the way Esc does: the --png is
// written and the status is 0.
TEST_F(PlayerProgram, AnInterruptAfterASaveStillWritesTheWindowAndExitsZero) {
    const char* program = std::getenv("CARTPLAY");
    const std::string save = (dir / "s.sav").string(), png = (dir / "w.png").string();
    // The frame count is far beyond the hold, so that the run is still going when the signal
    // arrives. Up, pressed at frame 10 and released at 12, is what makes the program write its
    // save.
    Child child({"/bin/sh", "-c",
                 "SDL_VIDEODRIVER=dummy exec '" + std::string(program ? program : "build/tools/cartplay") +
                     "' --frames 100000 --hold UP@10-12 --save '" + save + "' --png '" + png + "' " +
                     imagePath()});
    // The save is renamed into place whole: once it is there, it is written.
    ASSERT_TRUE(eventually([&] { return readAll(save).starts_with('\x19'); }, std::chrono::seconds(10)));
    kill(child.pid(), SIGINT);  // the shell exec'd the player: the child is the player
    // Waiting comes before the PNG is read, since the window is written only on the way out.
    const ChildResult ended = child.wait();
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_TRUE(readAll(png).starts_with("\x89PNG")) << "the window, written on the way out";
}

// Writes to /dev/full fail as if the disk were full. Standard output may be buffered, so the
// failure may show only at a flush; the player has to check that too before it reports success.
TEST_F(PlayerProgram, AWriteErrorOnStandardOutputIsExitOne) {
    const char* program = std::getenv("CARTPLAY");
    const ChildResult help =
        runShell("'" + std::string(program ? program : "build/tools/cartplay") + "' --help >/dev/full");
    EXPECT_EQ(help.status, 1);
    EXPECT_EQ(help.err, "cartplay: standard output: write error\n");
}

// The runner's rule for a save file: 65,536 bytes or empty, a regular file. What breaks it is
// refused before it is read (a 4 GiB file under a 1 GiB address-space limit) and left as it was.
TEST_F(PlayerProgram, RefusesASaveFileTheRunnerRefusesAndLeavesItAlone) {
    const std::string expected = " bytes; a save file holds 65536 bytes (the 64 KiB flash chip), or is empty";
    // 1 << 32 is 4294967296, the number the first message must show; the cast keeps the shift from
    // overflowing an int. The last two rows are the accepted sizes and have no message.
    const struct {
        const char* name;
        std::uintmax_t size;  // a sparse file; 0 with `fifo` for a FIFO
        bool fifo;
        std::string error;  // empty: accepted
    } cases[] = {
        {"4gib.sav", std::uintmax_t{1} << 32, false, "4294967296" + expected},
        {"sram.sav", 32 * 1024, false, "32768" + expected},
        {"short.sav", 100, false, "100" + expected},
        {"long.sav", 70000, false, "70000" + expected},
        {"fifo.sav", 0, true, "not a regular file"},
        {"chip.sav", 65536, false, ""},
        {"empty.sav", 0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so
        // the player must find out the file's type without waiting on it.
        if (c.fifo) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        } else {
            // The stream only creates the empty file. Nothing is written through it, so closing it
            // later leaves the size set by resize_file, and the added length takes little room
            // where the file system supports sparse files.
            std::ofstream created(path);
            std::filesystem::resize_file(path, c.size);
        }
        // ulimit -v counts in KiB: 1048576 KiB is 1 GiB, so reading the 4 GiB file whole could not
        // succeed. The 20 frames reach past the release of Up at 12.
        const Outcome run =
            cartplay(kHeadless, "--frames 20 --hold UP@10-12 --save " + in(c.name) + " " + imagePath(),
                     "ulimit -v 1048576; ");
        // Accepted files end at the full chip size: the empty one has to grow to 65,536 bytes and
        // the full one has to stay there.
        if (c.error.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(std::filesystem::file_size(path), 65536u) << "the chip after Up";
            continue;
        }
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err,
                  "cartplay: " + path.string() + ": " + c.error + (c.fifo ? "\n" : " for an erased chip\n"));
        // The FIFO is left out because file_size is meant for regular files.
        if (!c.fifo) {
            EXPECT_EQ(std::filesystem::file_size(path), c.size) << "the file changed";
        }
    }
}

// A missing VERSION leaves the string empty, which the assertion catches before it can be
// compared. The run has no display, so --version must not need one.
TEST_F(PlayerProgram, VersionIsTheVersionFile) {
    std::ifstream file("VERSION");
    std::string version;
    std::getline(file, version);
    ASSERT_FALSE(version.empty()) << "run from the top of the tree";
    const Outcome run = cartplay(kNoDisplay, "--version");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "cartplay " + version + "\n");
}

// A bad entry exits 2 naming the file and the line, before any window; a settings file that
// cannot be read exits 1; the default file is the one under XDG_CONFIG_HOME.
TEST_F(PlayerProgram, KeysFileErrors) {
    // The bad key is on the third line, after a comment and a good entry, so the ":3" shows that
    // comment lines are counted.
    std::ofstream(dir / "keys.ini") << "# mine\nA = Space\nB = Nosuchkey\n";
    std::filesystem::create_directories(dir / "korvantide");
    // The '=' is missing. The third case passes no --keys, so this file is reached through
    // XDG_CONFIG_HOME alone.
    std::ofstream(dir / "korvantide" / "keys.ini") << "START Return\n";
    const struct {
        std::string env, args;
        int status;
        std::string error;
    } cases[] = {
        {kHeadless, "--keys " + in("keys.ini") + " " + imagePath(), 2,
         (dir / "keys.ini").string() + ":3: 'Nosuchkey' is no key name SDL knows"},
        {kHeadless, "--keys " + in("missing.ini") + " " + imagePath(), 1, "missing.ini: No such file"},
        {"SDL_VIDEODRIVER=dummy XDG_CONFIG_HOME='" + dir.string() + "'", imagePath(), 2,
         (dir / "korvantide" / "keys.ini").string() + ":1: want BUTTON = KEY[, KEY...]"},
    };
    for (const auto& c : cases) {
        const Outcome run = cartplay(c.env, c.args);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.err;
        EXPECT_EQ(run.err.rfind("cartplay: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    }
}

TEST_F(PlayerProgram, ScriptedRunWritesTheSaveAndTheWindow) {
    const Outcome run = cartplay(kHeadless, "--frames 30 --hold UP@12-14 --light 0x33 --scale 2 --save " +
                                                in("s.sav") + " --png " + in("w.png") + " " + imagePath());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The first byte shows that the program's save got through, the size that the whole 64 KiB
    // chip was written and not just the changed part.
    std::ifstream save(dir / "s.sav", std::ios::binary);
    EXPECT_EQ(save.get(), 0x19);
    EXPECT_EQ(std::filesystem::file_size(dir / "s.sav"), 0x10000u);
    // The PNG's header: 480 x 344, the view at 2x.
    std::ifstream png(dir / "w.png", std::ios::binary);
    // A PNG starts with an 8-byte signature, then a 4-byte length and the 4-byte name IHDR, so the
    // width is at 16 and the height at 20. Zero filling makes a file that is missing or too short
    // fail the comparison.
    unsigned char header[24] = {};
    png.read(reinterpret_cast<char*>(header), sizeof header);
    // PNG numbers have their highest byte first: 480 is stored as 00 00 01 E0, which is 1 * 256 +
    // 224.
    auto be32 = [&](int at) {
        return header[at] << 24 | header[at + 1] << 16 | header[at + 2] << 8 | header[at + 3];
    };
    // At --scale 2 these come from a view of 240 x 172, so a change to the view's size has to be
    // made here too.
    EXPECT_EQ(be32(16), 480);
    EXPECT_EQ(be32(20), 344);
}

}  // namespace
