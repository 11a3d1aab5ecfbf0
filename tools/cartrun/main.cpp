// SPDX-License-Identifier: MIT
// cartrun: a cartridge image headless in mGBA, keys scripted by frame, the final text screen
// on stdout (or a JSON report, docs/cartrun-json.md), optionally the save memory, a PNG and the
// cartridge-bus trace. The trace is written as the accesses happen, so memory stays flat for
// any number of frames.
#include <algorithm>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "base/cartridge_header.h"
#include "base/command_line.h"
#include "base/files.h"
#include "base/save_file.h"
#include "base/version.h"
#include "cartrun/options.h"
#include "cartrun/progress.h"
#include "emu/emulator.h"
#include "emu/png.h"
#include "emu/screen.h"
#include "gba.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kReportedSaveBytes = 16;
constexpr int kFramesBetweenProgressChecks = 60;
constexpr int kJsonFormat = 1;

enum Status { kDone = 0, kFileError = 1, kUsageError = 2 };

int fail(int status, const std::string& message) {
    if (status == kUsageError)
        std::fputs(base::commandLineError("cartrun", message).c_str(), stderr);
    else
        std::fprintf(stderr, "cartrun: %s\n", message.c_str());
    return status;
}

// Invalid UTF-8 (a file name in another encoding) becomes U+FFFD: the report stays valid JSON.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json accessJson(const emu::Access& a) {
    return {{"cycle", a.cycle}, {"pc", a.pc},           {"write", a.write},
            {"width", a.width}, {"address", a.address}, {"value", a.value}};
}

// Everything the report holds after the run, in the documented order.
Json finalReport(const emu::Emulator& gba, const cartrun::Options& options,
                 const std::vector<std::uint8_t>& save) {
    const struct Register {
        const char* name;
        std::uint32_t address;
    } registers[] = {{"DISPCNT", REG_DISPCNT.address}, {"DISPSTAT", REG_DISPSTAT.address},
                     {"BG0CNT", REG_BG0CNT.address},   {"KEYINPUT", REG_KEYINPUT.address},
                     {"IE", REG_IE.address},           {"IF", REG_IF.address},
                     {"IME", REG_IME.address}};
    Json io = Json::object();
    for (const Register& reg : registers) io[reg.name] = gba.ioRegister(reg.address);
    Json transitions = Json::array();
    for (const emu::RumbleEvent& e : gba.rumbleLog())
        transitions.push_back({{"cycle", e.cycle}, {"on", e.on}});
    const auto reported = static_cast<std::ptrdiff_t>(std::min(save.size(), kReportedSaveBytes));
    return {
        {"frames", gba.frames()},
        {"cycles", gba.cycles()},
        {"screen", emu::screenText(gba)},
        {"registers", io},
        {"bios", {{"irqCheck", gba.biosIrqCheck()}, {"irqHandler", gba.biosIrqHandler()}}},
        {"light", options.light ? Json(*options.light) : Json(nullptr)},
        {"save",
         {{"size", save.size()},
          {"first", std::vector<std::uint8_t>(save.begin(), save.begin() + reported)}}},
        {"rumble", {{"on", gba.rumbleOn()}, {"transitions", transitions}}},
    };
}

// Writes the report as it becomes known: its head and each trace record during the run, the
// rest at the end.
class Report {
public:
    explicit Report(const cartrun::Options& options) : options_(options) {}

    void begin() {
        if (!options_.json) return;
        std::printf("{\n  \"format\": %d,\n  \"image\": %s", kJsonFormat, dump(Json(options_.image)).c_str());
        if (options_.trace) std::fputs(",\n  \"trace\": [", stdout);
    }
    void access(const emu::Access& a) {
        if (!options_.json) {
            std::printf("%s\n", emu::describe(a).c_str());
            return;
        }
        std::printf("%s\n    %s", records_++ ? "," : "", dump(accessJson(a)).c_str());
    }
    void end(const emu::Emulator& gba, const std::vector<std::uint8_t>& save) {
        if (!options_.json) {
            std::fputs(emu::screenBox(gba).c_str(), stdout);
            return;
        }
        if (options_.trace) std::fputs(records_ ? "\n  ]" : "]", stdout);
        const Json rest = finalReport(gba, options_, save);
        for (const auto& [key, value] : rest.items())
            std::printf(",\n  %s: %s", dump(Json(key)).c_str(), dump(value).c_str());
        std::fputs("\n}\n", stdout);
    }

private:
    const cartrun::Options& options_;
    std::size_t records_ = 0;
};

// The script in slices, so a long run can say how far it is when someone watches a terminal.
void runFrames(emu::Emulator& gba, const cartrun::Options& options) {
    if (!isatty(STDERR_FILENO)) {
        gba.runScript(options.holds, options.frames);
        return;
    }
    cartrun::Progress progress(stderr, options.frames, cartrun::Progress::Clock::now());
    for (int done = 0; done < options.frames;) {
        const int slice = std::min(kFramesBetweenProgressChecks, options.frames - done);
        gba.runScript(options.holds, slice);
        done += slice;
        progress.update(done, cartrun::Progress::Clock::now());
    }
    progress.finish();
}

int run(int argc, char** argv) {
    std::string error;
    const auto options = cartrun::parseOptions(argc, argv, error);
    if (!options) return fail(kUsageError, error);
    if (options->help) {
        std::fputs(cartrun::usage(), stdout);
        return kDone;
    }
    if (options->version) {
        std::puts("cartrun " KORVANTIDE_VERSION);
        return kDone;
    }
    for (const std::string& warning : cartrun::warnings(*options))
        std::fprintf(stderr, "cartrun: warning: %s\n", warning.c_str());

    // Inputs first, then every output checked (and its temporary made) before the run.
    std::vector<std::uint8_t> image, save;
    base::FileId imageId, saveId;
    if (!base::readFile(options->image, image, error, base::kMaxImageSize, &imageId))
        return fail(kFileError, error);
    base::OutputFiles outputs;
    outputs.addInput(options->image, imageId);
    if (!options->saveIn.empty()) {
        if (!base::readSaveFile(options->saveIn, save, error, &saveId)) return fail(kFileError, error);
        outputs.addInput(options->saveIn, saveId, true);  // read whole: its output may replace it
    }
    outputs.shareStandardOutput(options->json    ? "the JSON report"
                                : options->trace ? "the trace and the screen"
                                                 : "the screen text");
    for (const std::string* out : {&options->saveOut, &options->png})
        if (!out->empty() && !outputs.add(*out, error)) return fail(kFileError, error);

    emu::Emulator gba;
    if (!gba.loadImage(std::move(image), save, emu::SaveType::flash512, options->image))
        return fail(kFileError, gba.error());
    gba.setLightSensor(options->light);
    Report report(*options);
    report.begin();
    if (options->trace) {
        gba.setTraceSink([&report](const emu::Access& a) { report.access(a); });
        gba.setTracing(true);
    }
    runFrames(gba, *options);

    std::vector<std::uint8_t> finalSave;
    if (!gba.readSave(finalSave)) return fail(kFileError, gba.error());
    std::vector<std::vector<std::uint8_t>> contents;
    if (!options->saveOut.empty()) contents.push_back(finalSave);
    if (!options->png.empty()) {
        contents.emplace_back();
        if (!emu::encodePng(gba.pixels(), 240, 160, contents.back(), error)) return fail(kFileError, error);
    }
    if (!outputs.commit(contents, error)) return fail(kFileError, error);
    report.end(gba, finalSave);
    return kDone;
}

}  // namespace

int main(int argc, char** argv) {
    base::startTool();
    try {
        return base::finishTool("cartrun", run(argc, argv));
    } catch (const std::exception& e) {  // out of memory, or a JSON library complaint
        return fail(kFileError, std::string("internal error: ") + e.what());
    }
}
