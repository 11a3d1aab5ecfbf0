// SPDX-License-Identifier: MIT
// The benchmark figures: printed one a line for people, written as one JSON object for tools.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/files.h"

namespace bench {

class Figures {
public:
    // `key` names the figure in JSON; `label` and `unit` are for the printed line.
    void add(std::string key, std::string label, double value, std::string unit, int decimals = 0);
    void print(std::FILE* out) const;
    // The JSON object as the one output `outputs` holds, written all-or-nothing.
    bool writeJson(base::OutputFiles& outputs, std::string& error) const;
    // Says on `out` which figure passes its target (and that a target's figure is missing);
    // true when every target is met.
    bool meetsTargets(std::FILE* out) const;

private:
    struct Figure {
        std::string key, label;
        double value;
        std::string unit;
        int decimals;
    };
    const Figure* find(const std::string& key) const;

    std::vector<Figure> figures_;
};

}  // namespace bench
