// cartrun's --help and its parser agree: every option the help lists is accepted, all of them
// together in one run, and the help lists no option the parser lacks.
#include <filesystem>
#include <regex>
#include <set>

#include "cartrun_process.h"
#include "image_fixture.h"

namespace {

TEST(RunnerOptions, EveryOptionTheHelpListsWorksInOneRun) {
    const RunResult help = cartrun("--help");
    ASSERT_EQ(help.status, 0) << help.err;
    std::set<std::string> listed;
    const std::regex option("(^|\\n)  (--[a-z-]+)");
    for (auto m = std::sregex_iterator(help.out.begin(), help.out.end(), option); m != std::sregex_iterator(); ++m)
        listed.insert((*m)[2]);
    const std::set<std::string> expected = {"--frames", "--hold",  "--light", "--save-in", "--save-out",
                                            "--png",    "--trace", "--json",  "--help"};
    EXPECT_EQ(listed, expected);

    const auto dir = std::filesystem::temp_directory_path() / ("korvantide-options-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string save = (dir / "in.sav").string(), out = (dir / "out.sav").string(), png = (dir / "s.png").string();
    ASSERT_EQ(cartrun("--frames 12 --hold UP@8-9 --save-out " + save + " " + imagePath()).status, 0);
    const RunResult all = cartrun("--frames 20 --hold A@8-9 --hold B+L@16-17 --light 0x5A --save-in " + save +
                                  " --save-out " + out + " --png " + png + " --trace --json " + imagePath());
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.err, "");
    EXPECT_NE(all.out.find("\"light\": 90"), std::string::npos);
    EXPECT_NE(all.out.find("\"first\": [25, 255,"), std::string::npos) << "--save-in: the byte Up programmed";
    EXPECT_NE(all.out.find("\"trace\": ["), std::string::npos);
    EXPECT_NE(all.out.find("\"on\": true"), std::string::npos) << "--hold A: a pulse";
    EXPECT_GT(std::filesystem::file_size(png), 0u);
    EXPECT_EQ(std::filesystem::file_size(out), 0x10000u);
    std::filesystem::remove_all(dir);
}

}  // namespace
