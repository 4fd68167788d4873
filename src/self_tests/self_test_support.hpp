#pragma once
// Pieces shared by the desktop program's real-window self-tests
// (QUORVEL_SELF_TEST_<NAME>): each hook lives in a file of its own in this folder
// and is installed from main.cpp when its variable names a report file.

#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quorvel::self_tests {

// Appends one JSON line to the report file.
void append_report(const std::string& file, const nlohmann::json& line);

// Runs `work` on the GLib main loop after `delay_ms`.
void after(unsigned delay_ms, std::function<void()> work);

}  // namespace quorvel::self_tests
