#include "figures.h"

namespace bench {

void Figures::add(std::string key, std::string label, double value, std::string unit, int decimals) {
    figures_.push_back({std::move(key), std::move(label), value, std::move(unit), decimals});
}

void Figures::print(std::FILE* out) const {
    for (const Figure& f : figures_)
        std::fprintf(out, "%-44s %12.*f %s\n", f.label.c_str(), f.decimals, f.value, f.unit.c_str());
}

bool Figures::writeJson(const std::string& path) const {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (!out) return false;
    std::fprintf(out, "{\n");
    for (std::size_t i = 0; i < figures_.size(); ++i) {
        const Figure& f = figures_[i];
        std::fprintf(out, "  \"%s\": %.*f%s\n", f.key.c_str(), f.decimals, f.value,
                     i + 1 < figures_.size() ? "," : "");
    }
    std::fprintf(out, "}\n");
    return std::fclose(out) == 0;
}

}  // namespace bench
