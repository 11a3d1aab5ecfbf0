// SPDX-License-Identifier: MIT
// cartrun's command line, parsed in process (so under the sanitizers): the getopt_long forms,
// what each refusal says, and the warning for a hold past the last frame.
#include "cartrun/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Calls cartrun::parseOptions directly with made-up argument lists and compares the returned
// Options, or the error text when nothing is returned. The cases go through parse, which puts a
// program name first and builds the null-terminated argv that getopt_long expects. The argument
// strings and argv end with that call, so the tests rely on a result that keeps no pointers into
// them. The last test hands accepted options on to cartrun::warnings.
std::optional<cartrun::Options> parse(std::vector<std::string> args, std::string& error) {
    args.insert(args.begin(), "cartrun");
    std::vector<char*> argv;
    // Pointers are taken after the insert, because inserting at the front moves the strings, and a
    // short string can keep its characters inside the object itself.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return cartrun::parseOptions(static_cast<int>(args.size()), argv.data(), error);
}

// The rows are one command line in different spellings, so one set of expectations covers them:
// 0x2A is 2 * 16 + 10 = 42, 0xA is 10, and key names match in any case.
TEST(CartrunOptions, AcceptsEveryFormGetoptLongKnows) {
    const std::vector<std::vector<std::string>> same = {
        {"--frames", "60", "--hold", "A+up@10-20", "--light", "0x2A", "--save-in", "in.sav", "x.gba"},
        {"--frames=60", "--hold=A+UP@10-20", "--light=42", "--save-in=in.sav", "x.gba"},
        {"x.gba", "--frames=60", "--hold=a+Up@0xA-20", "--light", "0x2a", "--save-in",
         "in.sav"},                                                                   // options after
        {"--fr=60", "--ho=A+UP@10-20", "--li=42", "--save-i=in.sav", "--", "x.gba"},  // unique prefixes
    };
    for (const auto& args : same) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        std::string error;
        const auto options = parse(args, error);
        ASSERT_TRUE(options) << error;
        EXPECT_EQ(options->image, "x.gba");
        EXPECT_EQ(options->frames, 60);
        ASSERT_EQ(options->holds.size(), 1u);
        // The keys of one hold share a bit mask, so A+up is a single hold with two bits set.
        EXPECT_EQ(options->holds[0].keys, base::KEY_A | base::KEY_UP);
        EXPECT_EQ(options->holds[0].from, 10);
        EXPECT_EQ(options->holds[0].to, 20);
        EXPECT_EQ(options->light, 42);
        EXPECT_EQ(options->saveIn, "in.sav");
    }
    std::string error;
    const auto dashImage = parse({"--", "-image.gba"}, error);
    ASSERT_TRUE(dashImage) << error;
    EXPECT_EQ(dashImage->image, "-image.gba") << "after --, a name that starts with - is the image";
    // Help and version need no image, while an empty command line is refused with "no image given"
    // in the next test.
    EXPECT_TRUE(parse({"-h"}, error)->help);
    EXPECT_TRUE(parse({"--version"}, error)->version);
}

TEST(CartrunOptions, EachRefusalSaysWhichPartIsWrong) {
    // Limits are probed one past the end: 10000001 against 10000000, 0x100 against 255. A range
    // excludes TO, so 5-5 would hold no frame and is refused like 3-2. In A@-2 the dash is the
    // separator, which leaves FROM empty.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "no image given"},
        {{"a.gba", "b.gba"}, "more than one image given ('a.gba', 'b.gba')"},
        {{"--frames"}, "--frames needs a value"},
        {{"--frames", "10000001", "x"}, "bad --frames '10000001': want 0 to 10000000"},
        {{"--frames=-1", "x"}, "bad --frames '-1': want 0 to 10000000"},
        {{"--hold", "A", "x"}, "bad --hold 'A': no '@' between the keys and the frames"},
        {{"--hold", "@1-2", "x"}, "bad --hold '@1-2': a key name is missing"},
        {{"--hold", "A+@1-2", "x"}, "bad --hold 'A+@1-2': a key name is missing"},
        {{"--hold", "X@1-2", "x"},
         "bad --hold 'X@1-2': unknown key 'X' (keys: A B SELECT START RIGHT LEFT UP DOWN R L)"},
        {{"--hold", "A@1", "x"}, "bad --hold 'A@1': no '-' between FROM and TO"},
        {{"--hold", "A@-2", "x"}, "bad --hold 'A@-2': FROM '' is not a frame number"},
        {{"--hold", "A@1-", "x"}, "bad --hold 'A@1-': TO '' is not a frame number"},
        {{"--hold", "A@3-2", "x"}, "bad --hold 'A@3-2': TO must be after FROM"},
        {{"--hold", "A@5-5", "x"}, "bad --hold 'A@5-5': TO must be after FROM"},
        {{"--hold", "A@1-10000001", "x"}, "bad --hold 'A@1-10000001': TO is past frame 10000000"},
        {{"--light", "0x100", "x"}, "bad --light '0x100': want 0-255"},
        {{"--png=", "x"}, "bad --png '': needs a file name"},
        {{"--speed", "x"}, "unknown option '--speed'"},
        {{"--speed=3", "x"}, "unknown option '--speed'"},
        {{"-q", "x"}, "unknown option '-q'"},
        {{"--trace=yes", "x"}, "--trace takes no value"},
        {{
             "",
         },
         "the image name is empty"},
    };
    for (const auto& [args, message] : cases) {
        // Quoted and joined rather than indexed: the first row has no arguments, and an empty one
        // shows as ''.
        std::string shown;
        for (const auto& arg : args) shown += "'" + arg + "' ";
        SCOPED_TRACE(shown);
        std::string error;
        EXPECT_FALSE(parse(args, error));
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // check; the --light message, for one, goes on after the part given here.
        EXPECT_EQ(error.rfind(message, 0), 0u) << error;
    }
}

// What getopt_long refused, said as it is: an abbreviation of more than one option, a value
// for an option that takes none, a bad short option beside a good long one. The whole message.
TEST(CartrunOptions, RefusedOptionsAreNamedAsGetoptLongSawThem) {
    // A unique abbreviation is reported under its full name, as --js=1 is under --json. The empty
    // name in --=1 is a prefix of every long option, so the message lists them all. After --
    // nothing is an option, which makes --h a second image.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--s", "in.sav", "x"}, "ambiguous option '--s': could be --save-in or --save-out"},
        {{"--save=in.sav", "x"}, "ambiguous option '--save': could be --save-in or --save-out"},
        {{"--h", "x"}, "ambiguous option '--h': could be --hold or --help"},
        {{"--=1", "x"},
         "ambiguous option '--': could be --frames, --hold, --light, --save-in, --save-out, --png, --trace, "
         "--json, --help or --version"},
        {{"--", "x", "--h"}, "more than one image given ('x', '--h')"},
        {{"--json=1", "x"}, "--json takes no value"},
        {{"--js=1", "x"}, "--json takes no value"},
        {{"--help=", "x"}, "--help takes no value"},
        {{"x", "--fr"}, "--frames needs a value"},
        {{"--json", "--frames=5", "-qh", "x"}, "unknown option '-q'"},
        {{"--speed=2", "x"}, "unknown option '--speed'"},
    };
    for (const auto& [args, message] : cases) {
        std::string shown;
        for (const auto& arg : args) shown += "'" + arg + "' ";
        SCOPED_TRACE(shown);
        std::string error;
        EXPECT_FALSE(parse(args, error));
        EXPECT_EQ(error, message);
    }
}

// The cartridge as built has its sensor, at the player's start value; none takes it out.
TEST(CartrunOptions, TheLightSensorIsFittedAt0x80UnlessNone) {
    // An optional keeps none (nullopt) apart from 0, which is a light value. A later --light
    // replaces an earlier one: none then 7 gives 7, 0 then none gives no sensor.
    const std::vector<std::pair<std::vector<std::string>, std::optional<std::uint8_t>>> cases = {
        {{"x.gba"}, 0x80},
        {{"--light", "none", "x.gba"}, std::nullopt},
        {{"--light=none", "x.gba"}, std::nullopt},
        {{"--light", "none", "--light", "7", "x.gba"}, 7},
        {{"--light", "0", "--light", "none", "x.gba"}, std::nullopt},
    };
    for (const auto& [args, light] : cases) {
        std::string shown;
        for (const auto& arg : args) shown += "'" + arg + "' ";
        SCOPED_TRACE(shown);
        std::string error;
        const auto options = parse(args, error);
        ASSERT_TRUE(options) << error;
        EXPECT_EQ(options->light, light);
    }
    std::string error;
    // Case matters for this word, unlike for key names.
    EXPECT_FALSE(parse({"--light", "None", "x.gba"}, error));
    EXPECT_EQ(error, "bad --light 'None': want 0-255 (decimal or 0x hex) or none");
}

// N frames are numbered 0 to N-1 and a hold stops before TO, so TO may equal N. With 10 frames,
// 2-10 ends on frame 9 and fits, 2-11 also wants frame 10 and is cut, and 10-12 starts too late to
// matter.
TEST(CartrunOptions, WarnsOfHoldsPastTheLastFrame) {
    const struct Case {
        std::vector<std::string> args;
        std::vector<std::string> warnings;
    } cases[] = {
        {{"--frames", "10", "--hold", "A@2-10", "x"}, {}},
        {{"--frames", "10", "--hold", "A@2-11", "x"},
         {"--hold 'A@2-11' is cut short: --frames 10 runs frames 0-9"}},
        {{"--frames", "10", "--hold", "B@10-12", "--hold", "A@1-2", "x"},
         {"--hold 'B@10-12' never takes effect: --frames 10 runs frames 0-9"}},
        {{"--frames", "0", "--hold", "A@0-1", "x"},
         {"--hold 'A@0-1' never takes effect: --frames 0 runs no frame"}},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto options = parse(c.args, error);
        ASSERT_TRUE(options) << error;
        EXPECT_EQ(cartrun::warnings(*options), c.warnings);
    }
}

}  // namespace
