// SPDX-License-Identifier: MIT
// The pieces of a command line every tool reads alike: numbers (decimal or 0x hex), key names
// and key holds (KEYS@FROM-TO), what getopt_long refused, and how a bad command line is told.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/keys.h"

namespace base {

// The last frame a hold may reach, and so the most frames a tool runs.
inline constexpr long kMaxFrames = 10'000'000;
inline constexpr const char* kKeyNames = "A B SELECT START RIGHT LEFT UP DOWN R L";
// The light sensor's value when none is given: the cartridge as built has its sensor.
inline constexpr std::uint8_t kDefaultLight = 0x80;

// The whole of `text` as an unsigned number, decimal or 0x hex; nullopt for anything else.
std::optional<long> parseNumber(std::string_view text);
// A light sensor value 0-255 into `light`, or "none" (nullopt: a cartridge without the sensor);
// false for anything else.
bool parseLight(std::string_view text, std::optional<std::uint8_t>& light);
// One key by its name (any case): A B SELECT START RIGHT LEFT UP DOWN R L.
std::optional<std::uint16_t> parseKey(std::string_view name);
// KEYS@FROM-TO, KEYS = NAME[+NAME...]: held from frame FROM up to, not including, TO. On
// failure `why` says which part is wrong.
std::optional<KeyHold> parseHold(std::string_view text, std::string& why);
// The one operand left after the options, argv[first..]: the image. False, with `error`, when
// there is none or more than one.
bool takeImage(int argc, char** argv, int first, std::string& image, std::string& error);

// Why getopt_long stopped, in the tools' words: an unknown option, an ambiguous abbreviation
// (and what it could be), a value given to an option that takes none, a missing value. `code`
// is what it returned (':' or '?'; the short options start with ':'), `word` argv[optind - 1]
// and `shortOption` optopt, both read right after.
std::string optionRefusal(const option* longOptions, int code, std::string_view word, int shortOption);
// Each option of argv in turn, by getopt_long from the start (so a parser may run more than once
// a process) with getopt's own messages off: `take` gets its id and value (nullptr when it has
// none) and says whether the value is good. The index of the first operand, or nullopt, with
// `error`, at a refused option (optionRefusal's words) or a value `take` refused.
using TakeOption = std::function<bool(int id, const char* value, std::string& error)>;
std::optional<int> readOptions(int argc, char** argv, const char* shortOptions, const option* longOptions,
                               const TakeOption& take, std::string& error);
// What a tool writes to stderr for a bad command line: the problem, then where help is.
std::string commandLineError(std::string_view tool, std::string_view problem);

}  // namespace base
