// SPDX-License-Identifier: MIT
// cartheader, the command-line tool: checks an image's header, prints it, or edits it in place
// (the changed bytes are written into the opened file, so its links, owner and mode stay).
#include <getopt.h>

#include <bit>
#include <optional>
#include <ostream>
#include <vector>

#include "cartheader/tool.h"

#include "base/cartridge_header.h"
#include "base/command_line.h"
#include "base/files.h"
#include "base/version.h"

namespace cartheader {

// The tool is the header check's front end: its fields and offsets by their own names.
using namespace base;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view usage =
    "usage: cartheader [options] IMAGE\n"
    "Checks the GBA cartridge header of IMAGE and fixes it in place: the complement check at\n"
    "0xBD, and any field given below. One line on stdout per change; none when nothing changes.\n"
    "  -t, --title=TEXT      game title, up to 12 ASCII characters\n"
    "  -c, --code=CODE       game code, 4 ASCII characters\n"
    "  -m, --maker=CODE      maker code, 2 ASCII characters\n"
    "  -r, --revision=N      software version byte, 0-255 (decimal or 0x hex)\n"
    "  -l, --logo=FILE       logo area from FILE, exactly 156 bytes\n"
    "  -L, --logo-from=DUMP  logo area from a dump of a cartridge you own (its header is checked)\n"
    "  -p, --pad             pad the image with 0xFF to the next power of two\n"
    "  -i, --info            print every header field; change nothing\n"
    "  -k, --check           change nothing; exit 1 on a bad entry branch, fixed byte or\n"
    "                        complement check; warn when the logo area is blank (with\n"
    "                        --info: the fields first, then the check)\n"
    "  -h, --help            this text\n"
    "      --version         the tool's version\n"
    "Exit status: 0 done, 1 bad image or file error (the image is left as it was), 2 bad\n"
    "command line.\n";

// The optional fields tell an absent option from an empty value: --title= is a request to clear
// the title. The two logo paths have no such distinction, and an empty one counts as not given.
struct Options {
    std::string imagePath;
    std::optional<std::string> title, gameCode, makerCode;
    std::optional<std::uint8_t> revision;
    std::string logoPath, logoDumpPath;
    bool pad = false, info = false, check = false, help = false, version = false;

    // checkOperands uses this to refuse edits beside --check or --info. An option that changes the
    // image has to be listed here, or it would be accepted with those two and then ignored, since
    // runCartheader returns from inspectImage before any editing.
    bool edits() const {
        return title || gameCode || makerCode || revision || !logoPath.empty() || !logoDumpPath.empty() ||
               pad;
    }
};

std::string hex(std::size_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*zX", digits, value);
    return text;
}

// Returns the text when it fits the field, otherwise nothing, with the reason in error. Equal min
// and max mean a fixed-width field and also choose the wording of the length message.
std::optional<std::string> asciiField(const char* option, std::string_view text, std::size_t min,
                                      std::size_t max, std::string& error) {
    // Bytes from 0x80 up are negative where char is signed and fail the first comparison; where it
    // is unsigned they fail the second. Testing this before the length gives non-ASCII text the
    // message about characters, not one about a count of bytes.
    for (char c : text)
        if (c < 0x20 || c > 0x7E) {
            error = "bad " + std::string(option) + " '" + std::string(text) + "': printable ASCII only";
            return std::nullopt;
        }
    if (text.size() < min || text.size() > max) {
        error = "bad " + std::string(option) + " '" + std::string(text) +
                "': " + (min == max ? "exactly " + std::to_string(max) : "at most " + std::to_string(max)) +
                " characters";
        return std::nullopt;
    }
    return std::string(text);
}

std::optional<std::uint8_t> byteValue(std::string_view text) {
    const auto value = base::parseNumber(text);
    // The range is tested before the cast, which would turn 256 into 0.
    if (!value || *value > 0xFF) return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

// Applies one option's value; false, with `error`, on a bad value.
bool takeOption(int c, std::string_view value, Options& options, std::string& error) {
    // The cases are the letters from the option table in parseOptions, so a long option and its
    // short form end in the same place. A repeated option overwrites the earlier value.
    switch (c) {
    case 't':
        options.title = asciiField("--title", value, 0, kTitleSize, error);
        return options.title.has_value();
    case 'c':
        options.gameCode = asciiField("--code", value, kGameCodeSize, kGameCodeSize, error);
        return options.gameCode.has_value();
    case 'm':
        options.makerCode = asciiField("--maker", value, kMakerCodeSize, kMakerCodeSize, error);
        return options.makerCode.has_value();
    case 'r':
        options.revision = byteValue(value);
        if (!options.revision) error = "bad --revision '" + std::string(value) + "': want 0-255";
        return options.revision.has_value();
    // Paths are only stored here; loadLogo opens the files once the whole command line has been
    // accepted.
    case 'l': options.logoPath = value; return true;
    case 'L': options.logoDumpPath = value; return true;
    case 'p': options.pad = true; return true;
    case 'i': options.info = true; return true;
    case 'k': options.check = true; return true;
    case 'h': options.help = true; return true;
    case 'V': options.version = true; return true;
    default: return false;
    }
}

// The one IMAGE, in this tool's words, and the options that cannot go together.
std::string checkOperands(int argc, char** argv, int first, Options& options) {
    // first is the index in argv of the first argument that is not an option, so argc - first is
    // the number of operands.
    if (first >= argc) return "no IMAGE given";
    if (argc - first > 1)
        return "one IMAGE only, got '" + std::string(argv[first]) + "' and '" + argv[first + 1] + "'";
    options.imagePath = argv[first];
    if (options.imagePath.empty()) return "the IMAGE name is empty";
    if ((options.check || options.info) && options.edits())
        return std::string(options.check ? "--check" : "--info") +
               " changes nothing, so it takes no field to change";
    if (!options.logoPath.empty() && !options.logoDumpPath.empty()) return "--logo and --logo-from: give one";
    return {};
}

// Empty on success, otherwise what is wrong with the command line.
std::string parseOptions(int argc, char** argv, Options& options) {
    // The last member of each row is the code that takeOption switches on, and the all-null row
    // ends the table for getopt_long. An option with a short form must also be added to the string
    // passed to readOptions below.
    static const option longOptions[] = {
        {"title", required_argument, nullptr, 't'},
        {"code", required_argument, nullptr, 'c'},
        {"maker", required_argument, nullptr, 'm'},
        {"revision", required_argument, nullptr, 'r'},
        {"logo", required_argument, nullptr, 'l'},
        {"logo-from", required_argument, nullptr, 'L'},
        {"pad", no_argument, nullptr, 'p'},
        {"info", no_argument, nullptr, 'i'},
        {"check", no_argument, nullptr, 'k'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},  // long only: 'V' is not among the short options
        {nullptr, 0, nullptr, 0},
    };
    // Building a string_view from a null pointer is undefined, so an option without a value is
    // passed on as empty text.
    const auto take = [&options](int c, const char* value, std::string& why) {
        return takeOption(c, value ? value : "", options, why);
    };
    std::string error;
    // A colon after a letter means the option takes a value. The leading colon makes getopt report
    // a missing value differently from an unknown option.
    const auto first = base::readOptions(argc, argv, ":t:c:m:r:l:L:pikh", longOptions, take, error);
    if (!first) return error;
    // Help and version need no IMAGE, so the operands are left unchecked; a bad option has already
    // been reported by then.
    if (options.help || options.version) return {};
    return checkOperands(argc, argv, *first, options);
}

int fail(std::ostream& err, const std::string& problem) {
    err << "cartheader: " << problem << '\n';
    return 1;
}

// Needs one of the two paths to be set, which runCartheader tests before the call. Both ways to
// succeed leave exactly kLogoSize bytes in logo, and planEdits builds a fixed-size span on that.
bool loadLogo(const Options& options, Bytes& logo, std::string& problem) {
    if (!options.logoPath.empty()) {
        if (!base::readFile(options.logoPath, logo, problem, 1 << 20)) return false;
        if (logo.size() == kLogoSize) return true;
        problem = options.logoPath + ": logo is " + std::to_string(logo.size()) +
                  " bytes, it must be exactly " + std::to_string(kLogoSize);
        return false;
    }
    Bytes dump;
    if (!base::readFile(options.logoDumpPath, dump, problem, kMaxImageSize)) return false;
    const std::string& path = options.logoDumpPath;
    // This comes before the tests below because they index into the dump.
    if (std::string wrong = headerProblem(dump); !wrong.empty()) {
        problem = path + ": not a cartridge dump: " + wrong;
        return false;
    }
    if (dump[kComplementOffset] != complementCheck(dump)) {
        problem = path + ": not a good cartridge dump: its complement check is wrong";
        return false;
    }
    // The complement check sums bytes that lie after the logo area, so a correct one says nothing
    // about the logo, which needs its own test.
    if (logoBlank(dump)) {
        problem = path + ": its logo area is blank, so it holds no logo to take";
        return false;
    }
    logo.assign(dump.begin() + kLogoOffset, dump.begin() + kLogoOffset + kLogoSize);
    return true;
}

// What an edit would do, worked out without touching the file. changes is both the report for
// stdout and the sign that there is something to write: editImage stops when it is empty.
struct Plan {
    Bytes header;          // the first kHeaderSize bytes as they should be
    std::size_t size = 0;  // the image size after padding
    std::vector<std::string> changes;
};

// text must not be longer than size. asciiField has already enforced that with the same size
// constants, and nothing here tests it again.
void setField(Plan& plan, const char* name, std::size_t offset, std::size_t size, const std::string& text) {
    const std::string before = fieldText(plan.header, offset, size);
    // Clearing first removes the tail of a longer old value: writing "GO" over "GAMEONE" would
    // otherwise leave "GOMEONE".
    std::fill_n(plan.header.begin() + static_cast<std::ptrdiff_t>(offset), size, 0);
    std::copy(text.begin(), text.end(), plan.header.begin() + static_cast<std::ptrdiff_t>(offset));
    const std::string after = fieldText(plan.header, offset, size);
    if (before != after)
        plan.changes.push_back(std::string(name) + " \"" + before + "\" -> \"" + after + "\"");
}

// Depends only on its arguments, so editImage can call it twice. The image must hold at least
// kHeaderSize bytes, which is why headerProblem runs before each call. An empty logo means that
// none was asked for.
Plan planEdits(const Bytes& image, const Options& options, const Bytes& logo) {
    Plan plan{Bytes(image.begin(), image.begin() + kHeaderSize), image.size(), {}};
    if (!logo.empty()) {
        // Compared before applyLogo overwrites the area, as afterwards the two would always be
        // equal.
        if (!std::equal(logo.begin(), logo.end(), plan.header.begin() + kLogoOffset))
            plan.changes.push_back("logo area from " +
                                   (options.logoPath.empty() ? options.logoDumpPath : options.logoPath));
        applyLogo(plan.header, std::span<const std::uint8_t, kLogoSize>(logo.data(), kLogoSize));
    }
    if (options.title) setField(plan, "title", kTitleOffset, kTitleSize, *options.title);
    if (options.gameCode) setField(plan, "game code", kGameCodeOffset, kGameCodeSize, *options.gameCode);
    if (options.makerCode) setField(plan, "maker code", kMakerCodeOffset, kMakerCodeSize, *options.makerCode);
    if (options.revision && plan.header[kVersionOffset] != *options.revision) {
        plan.changes.push_back("version " + hex(plan.header[kVersionOffset], 2) + " -> " +
                               hex(*options.revision, 2));
        plan.header[kVersionOffset] = *options.revision;
    }
    // Has to follow the field edits, because the sum is taken over the edited header. Raising the
    // version byte from 0 to 1, for instance, lowers the wanted value by one.
    const std::uint8_t wanted = complementCheck(plan.header);
    if (plan.header[kComplementOffset] != wanted) {
        plan.changes.push_back("complement check " + hex(plan.header[kComplementOffset], 2) + " -> " +
                               hex(wanted, 2));
        plan.header[kComplementOffset] = wanted;
    }
    // A size that is already a power of two stays as it is. Otherwise bit_ceil gives the next one
    // up: 300000 bytes become 524288.
    if (options.pad && !std::has_single_bit(image.size())) {
        plan.size = std::bit_ceil(image.size());
        plan.changes.push_back("padded from " + std::to_string(image.size()) + " to " +
                               std::to_string(plan.size) + " bytes");
    }
    return plan;
}

// Returns the exit status. A bad header or a wrong complement check ends in 1, while a blank logo
// area only adds a warning and leaves the status at 0.
int checkImage(const Options& options, const Bytes& image, std::ostream& err) {
    const std::string& path = options.imagePath;
    if (std::string problem = headerProblem(image); !problem.empty()) return fail(err, path + ": " + problem);
    if (image[kComplementOffset] != complementCheck(image))
        return fail(err, path + ": complement check at 0xBD is " + hex(image[kComplementOffset], 2) +
                             ", should be " + hex(complementCheck(image), 2));
    if (logoBlank(image))
        err << "cartheader: " << path
            << ": warning: the logo area is blank; real hardware will not boot it\n";
    return 0;
}

// --info, --check, or both: the fields first, then the check's verdict and status.
int inspectImage(const Options& options, std::ostream& out, std::ostream& err) {
    const std::string& path = options.imagePath;
    Bytes image;
    std::string problem;
    if (!base::readFile(path, image, problem, kMaxImageSize)) return fail(err, problem);
    if (options.info) {
        // Printing needs no more than a complete header, so only a short image stops here; one
        // with a bad branch or fixed byte is still shown.
        if (image.size() < kHeaderSize) return fail(err, path + ": " + headerProblem(image));
        out << describeHeader(image);
        if (!options.check) {
            // With --info alone a bad header is just a warning and the status stays 0. Together
            // with --check this is skipped, and checkImage reports the same problem as an error.
            if (std::string wrong = headerProblem(image); !wrong.empty())
                err << "cartheader: " << path << ": warning: " << wrong << '\n';
            return 0;
        }
    }
    return checkImage(options, image, err);
}

int editImage(const Options& options, const Bytes& logo, std::ostream& out, std::ostream& err) {
    const std::string& path = options.imagePath;
    Bytes image;
    std::string problem;
    // This first read serves only to find out whether anything would change, so an image that is
    // already right is not opened for updating.
    if (!base::readFile(path, image, problem, kMaxImageSize)) return fail(err, problem);
    if (problem = headerProblem(image); !problem.empty()) return fail(err, path + ": " + problem);
    if (planEdits(image, options, logo).changes.empty()) return 0;  // already right: leave the file alone

    base::FileUpdate file;
    if (!file.open(path, kMaxImageSize, problem)) return fail(err, problem);
    // The file may have changed between the first read and the open, so the header is checked and
    // the plan made again from the bytes that file holds. The first plan is not reused.
    if (problem = headerProblem(file.bytes()); !problem.empty()) return fail(err, path + ": " + problem);
    const std::size_t oldSize = file.bytes().size();
    const Plan plan = planEdits(file.bytes(), options, logo);
    // Padding first: should it fail (a full disk), the header is still the old one.
    if (plan.size > oldSize && !file.write(oldSize, Bytes(plan.size - oldSize, 0xFF), problem)) {
        // Cuts off any 0xFF bytes that a write failing partway had already added.
        file.truncate(oldSize);
        return fail(err, problem);
    }
    if (!file.write(0, plan.header, problem)) return fail(err, problem);
    // Printed only after the writes have succeeded, so stdout does not announce a change that
    // failed.
    for (const std::string& change : plan.changes) out << path << ": " << change << '\n';
    return 0;
}

}  // namespace

int runCartheader(int argc, char** argv, std::ostream& out, std::ostream& err) {
    Options options;
    if (std::string problem = parseOptions(argc, argv, options); !problem.empty()) {
        err << base::commandLineError("cartheader", problem);
        return 2;
    }
    if (options.help) {
        out << usage;
        return 0;
    }
    if (options.version) {
        // The version macro has to expand to a string literal, because it is joined to its
        // neighbours at compile time.
        out << "cartheader " KORVANTIDE_VERSION "\n";
        return 0;
    }
    // checkOperands has already refused edits together with these two, so leaving here drops no
    // requested change.
    if (options.check || options.info) return inspectImage(options, out, err);
    std::string problem;
    Bytes logo;
    // The logo is loaded before the image is opened, so a bad logo file ends the run with the
    // image untouched. Without a logo option the vector stays empty, which planEdits reads as no
    // logo change.
    if ((!options.logoPath.empty() || !options.logoDumpPath.empty()) && !loadLogo(options, logo, problem))
        return fail(err, problem);
    return editImage(options, logo, out, err);
}

}  // namespace cartheader
