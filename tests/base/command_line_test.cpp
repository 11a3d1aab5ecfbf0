// SPDX-License-Identifier: MIT
// The numbers every tool's options take: the whole text, unsigned, decimal or 0x hex.
#include "base/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace {

// Runs a table of texts through base::parseNumber and compares each result with the expected one.
// Signs are tried both before and after the 0x prefix, because strtol-style conversion of the
// digits alone would accept them.
TEST(ParseNumber, TakesUnsignedDecimalOrHexAndNothingElse) {
    const struct Case {
        std::string_view text;
        // nullopt means the text must be refused, which stays distinct from a parsed 0.
        std::optional<long> value;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"0x2A", 42},
        {"0X2a", 42},
        {"0x0", 0},
        {"007", 7},
        {"10000000", 10'000'000},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"-0", std::nullopt},
        {"0x-0", std::nullopt},
        {"-1", std::nullopt},
        {"0x-1", std::nullopt},
        {"-0x1", std::nullopt},
        {"+1", std::nullopt},
        {"0x+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.5", std::nullopt},
        {"0x1G", std::nullopt},
        {"x", std::nullopt},
        {"99999999999999999999", std::nullopt},  // past a long
    };
    for (const Case& c : cases) {
        // The quotes keep the empty and space-padded texts recognisable in a failure message.
        SCOPED_TRACE("'" + std::string(c.text) + "'");
        EXPECT_EQ(base::parseNumber(c.text), c.value);
    }
}

}  // namespace
