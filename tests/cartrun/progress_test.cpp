// SPDX-License-Identifier: MIT
// cartrun's progress line, driven by a made-up clock: quiet on short runs, drawn over itself
// at most ten times a second, and erased so that nothing of it is left on the terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cartrun/progress.h"

namespace {

using cartrun::Progress;
using std::chrono::milliseconds;

// What the progress line writes for a run of `total` frames given (ms after start, frames done)
// updates, and optionally finished.
std::string written(long total, const std::vector<std::pair<int, long>>& updates, bool finish) {
    std::FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    const auto start = Progress::Clock::time_point{} + std::chrono::hours(1);
    Progress progress(out, total, start);
    for (auto [ms, done] : updates) progress.update(done, start + milliseconds(ms));
    if (finish) progress.finish();
    std::string text(static_cast<std::size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    text.resize(std::fread(text.data(), 1, text.size(), out));
    std::fclose(out);
    return text;
}

// The terminal line after `text`: \r returns to column 0, other characters overwrite.
std::string visibleLine(const std::string& text) {
    std::string line;
    std::size_t column = 0;
    for (char c : text) {
        if (c == '\r') {
            column = 0;
            continue;
        }
        if (column == line.size())
            line += c;
        else
            line[column] = c;
        ++column;
    }
    return line.substr(0, line.find_last_not_of(' ') + 1);
}

TEST(RunnerProgress, DrawsOnlyOnLongRunsAtMostTenTimesASecond) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, long>> updates;
        std::string shown;  // the line left visible, unfinished
        int draws;
    };
    const Case cases[] = {
        {"a run shorter than half a second", {{100, 600}, {450, 2400}}, "", 0},
        {"first drawn after half a second",
         {{100, 600}, {500, 3000}},
         "cartrun: frame 3000 of 9000 (33%)",
         1},
        {"not redrawn within a tenth",
         {{600, 3000}, {650, 3300}, {699, 3600}},
         "cartrun: frame 3000 of 9000 (33%)",
         1},
        {"redrawn after a tenth",
         {{600, 3000}, {650, 3300}, {700, 9000}},
         "cartrun: frame 9000 of 9000 (100%)",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = written(9000, c.updates, false);
        EXPECT_EQ(visibleLine(text), c.shown);
        EXPECT_EQ(static_cast<int>(std::count(text.begin(), text.end(), '\r')), c.draws);
        EXPECT_EQ(text.find('\n'), std::string::npos) << "the line must stay one line";
    }
}

TEST(RunnerProgress, FinishLeavesNothingVisibleAndTheCursorAtColumnZero) {
    const std::string drawn = written(50, {{900, 10}, {1000, 20}, {1200, 50}}, true);
    EXPECT_EQ(visibleLine(drawn), "");
    EXPECT_TRUE(drawn.ends_with("\r"));
    EXPECT_EQ(written(50, {{100, 50}}, true), "") << "nothing to erase when nothing was drawn";
}

}  // namespace
