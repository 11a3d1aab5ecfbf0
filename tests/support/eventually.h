// SPDX-License-Identifier: MIT
// Waiting for what another process does: poll a condition until it holds or a limit passes.
#pragma once

#include <chrono>
#include <thread>

// Calls `done` every `every` until it returns true (then true) or `limit` has passed (false).
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds limit,
                std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}
