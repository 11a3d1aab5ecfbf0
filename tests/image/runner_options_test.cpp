// cartrun's --help and its parser agree: every option the help lists is accepted, all of them
// together in one run, and the help lists no option the parser lacks.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <set>

#include "../scratch_dir.h"
#include "cartrun_process.h"
#include "image_fixture.h"

namespace {

TEST(RunnerOptions, EveryOptionTheHelpListsWorksInOneRun) {
    const RunResult help = cartrun("--help");
    ASSERT_EQ(help.status, 0) << help.err;
    std::set<std::string> listed;
    // Takes options only at the start of a line, after two spaces and perhaps a short form such as
    // "-h, ", so one mentioned inside a description is not counted. Group 3 is the long name.
    const std::regex option("(^|\\n)  (-[a-z], )?(--[a-z-]+)");
    for (auto m = std::sregex_iterator(help.out.begin(), help.out.end(), option); m != std::sregex_iterator(); ++m)
        listed.insert((*m)[3]);
    const std::set<std::string> expected = {"--frames", "--hold",  "--light", "--save-in", "--save-out", "--png",
                                            "--trace",  "--json",  "--help",  "--version"};
    EXPECT_EQ(listed, expected);

    const ScratchDir scratch("runner-options");
    const std::string save = scratch.file("in.sav"), out = scratch.file("out.sav"), png = scratch.file("s.png");
    // The first run makes the save file that the second one loads.
    ASSERT_EQ(cartrun("--frames 12 --hold UP@8-9 --save-out " + save + " " + imagePath()).status, 0);
    // Mixes "--option value" with "--option=value", so both spellings are tried. --help and
    // --version are not part of this run.
    const RunResult all = cartrun("--frames 20 --hold A@8-9 --hold=B+L@16-17 --light 0x5A --save-in " + save +
                                  " --save-out=" + out + " --png " + png + " --trace --json " + imagePath());
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.err, "");
    // With exceptions turned off, bad JSON gives a discarded value, which the next line turns into
    // an ordinary test failure.
    const auto report = nlohmann::json::parse(all.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    // 0x5A on the command line is 90 in the report.
    EXPECT_EQ(report["light"], 90);
    EXPECT_EQ(report["save"]["first"][0], 0x19) << "--save-in: the byte Up programmed";
    EXPECT_FALSE(report["trace"].empty());
    EXPECT_EQ(report["rumble"]["transitions"][0]["on"], true) << "--hold A: a pulse";
    EXPECT_GT(std::filesystem::file_size(png), 0u);
    // The save is written whole, 64 KiB.
    EXPECT_EQ(std::filesystem::file_size(out), 0x10000u);
}

}  // namespace
