// SPDX-License-Identifier: MIT
#include "figures.h"

#include <cstdint>

#include "base/files.h"

#include "targets.h"

namespace bench {

// Keeps the figures in the order they were added and turns that one list into aligned text, a flat
// JSON object and a verdict against kTargets. Targets look figures up by key, so the verdict comes
// after all measuring. Each figure's own decimals set its rounding wherever it is printed.
void Figures::add(std::string key, std::string label, double value, std::string unit, int decimals) {
    figures_.push_back({std::move(key), std::move(label), value, std::move(unit), decimals});
}

void Figures::print(std::FILE* out) const {
    for (const Figure& f : figures_)
        std::fprintf(out, "%-44s %12.*f %s\n", f.label.c_str(), f.decimals, f.value, f.unit.c_str());
}

bool Figures::writeJson(base::OutputFiles& outputs, std::string& error) const {
    std::string text = "{\n";
    for (std::size_t i = 0; i < figures_.size(); ++i) {
        const Figure& f = figures_[i];
        char line[160];
        // Keys go in unescaped, so they must be plain text; JSON allows no comma after the last
        // member.
        std::snprintf(line, sizeof line, "  \"%s\": %.*f%s\n", f.key.c_str(), f.decimals, f.value,
                      i + 1 < figures_.size() ? "," : "");
        text += line;
    }
    text += "}\n";
    const std::vector<std::vector<std::uint8_t>> contents = {{text.begin(), text.end()}};
    return outputs.commit(contents, error);
}

// The first match wins if a key was added twice. A later add can invalidate the pointer.
const Figures::Figure* Figures::find(const std::string& key) const {
    for (const Figure& f : figures_)
        if (f.key == key) return &f;
    return nullptr;
}

bool Figures::meetsTargets(std::FILE* out) const {
    bool met = true;
    for (const Target& target : kTargets) {
        const Figure* f = find(target.key);
        if (!f) {
            std::fprintf(out, "bench: no figure %s to hold to its target\n", target.key);
            met = false;
        } else if (f->value > target.limit) {
            // The unrounded value is compared: 100.4 with 0 decimals misses a limit of 100 yet
            // prints as 100. Equality meets the target.
            std::fprintf(out, "bench: %s is %.*f %s, past its target of %.0f\n", f->label.c_str(),
                         f->decimals, f->value, f->unit.c_str(), target.limit);
            met = false;
        } else {
            std::fprintf(out, "target met: %s %.*f <= %.0f %s\n", f->label.c_str(), f->decimals, f->value,
                         target.limit, f->unit.c_str());
        }
    }
    return met;
}

}  // namespace bench
