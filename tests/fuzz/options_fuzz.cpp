// SPDX-License-Identifier: MIT
// libFuzzer target for cartrun's command line: the input, cut at NUL bytes, is argv[1..] (at
// most 16 words). It aborts if a parse that succeeds breaks what the runner relies on: frames
// 0 to 10,000,000, each hold FROM < TO <= 10,000,000 with keys only in the ten key bits, an
// image named unless --help or --version, a failure always explained.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cartrun/options.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "options fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words{"cartrun"};
    std::string word;
    for (std::size_t i = 0; i < size && words.size() <= 16; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (words.size() <= 16) words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    std::string error;
    const auto options = cartrun::parseOptions(static_cast<int>(words.size()), argv.data(), error);
    if (!options) {
        if (error.empty()) fail("a refusal without a reason");
        return 0;
    }
    if (options->frames < 0 || options->frames > 10'000'000) fail("frames out of range");
    if (options->holds.size() != options->holdTexts.size()) fail("holds and their texts differ");
    for (const base::KeyHold& hold : options->holds) {
        if (hold.from < 0 || hold.from >= hold.to || hold.to > 10'000'000) fail("a hold out of order");
        if (hold.keys == 0 || (hold.keys & ~0x03FF) != 0) fail("a hold with no key or a bit past L");
    }
    if (options->image.empty() && !options->help && !options->version) fail("no image and no --help");
    (void)cartrun::warnings(*options);
    return 0;
}
