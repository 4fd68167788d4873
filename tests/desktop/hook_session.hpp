#pragma once
// What the real-window tests of one self-test hook share: the desktop program
// this build made, the check that skips a test without it, and the one session
// that runs it with the hook's report file and an endpoints file, on a home used
// before (see desktop_session.hpp).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop_session.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel::test {

#ifdef QUORVEL_HAS_DESKTOP_PROGRAM
inline const char* const hook_desktop_program = QUORVEL_DESKTOP_PATH;
#else
inline const char* const hook_desktop_program = nullptr;
#endif

// Skips the calling test where this build has no desktop program or has not built it.
#define QUORVEL_SKIP_WITHOUT_DESKTOP_PROGRAM()                                                        \
    do {                                                                                              \
        if (!::quorvel::test::hook_desktop_program)                                                   \
            GTEST_SKIP() << "the desktop program is not part of this build";                          \
        if (!std::filesystem::exists(::quorvel::test::hook_desktop_program))                          \
            GTEST_SKIP() << "the desktop program is not built";                                       \
    } while (false)

// Runs the program once from `work` (home in work/home, script in
// work/session.sh) with the hook variable `hook` naming `report` and
// QUORVEL_ENDPOINTS naming `endpoints`, for at most `seconds` (never less than
// the session budget) on a virtual screen of `screen` pixels; answers the
// session's exit status.
inline int run_hook_session(const std::filesystem::path& work, const std::string& hook,
                            const std::filesystem::path& report, const std::filesystem::path& endpoints,
                            int seconds = static_cast<int>(desktop_session_seconds.count()),
                            const std::string& screen = "1280x1024") {
    const std::filesystem::path script = work / "session.sh";
    const std::string prelude = desktop_session_prelude(
        work / "home", work, {{hook, report.string()}, {"QUORVEL_ENDPOINTS", endpoints.string()}});
    write_file(script, prelude + "exec '" + std::string(hook_desktop_program) + "' > program.out 2> program.err\n");
    return std::system(desktop_session_command(script, seconds, screen).c_str());
}

// What a failed session leaves to read: its own log, then the program's errors.
inline std::string hook_session_failure(const std::filesystem::path& work) {
    return read_file(work / "session.log") + read_file(work / "program.err");
}

// The CENC list the fake Wolfx socket sends the pages: one reviewed report.
inline const nlohmann::json& wolfx_cenc_list() {
    static const nlohmann::json list = {
        {"type", "cenc_eqlist"},
        {"No1",
         {{"type", "reviewed"},
          {"time", "2026-12-14 15:40:12"},
          {"location", "四川甘孜州泸定县"},
          {"magnitude", "4.8"},
          {"depth", "12"},
          {"latitude", "29.59"},
          {"longitude", "102.08"},
          {"md5", "0f3a9c"}}},
    };
    return list;
}

// An endpoints file in `work` for pages fed by the fake Wolfx socket at
// `wolfx_url`: the test CA trusted, a page-connect source nobody answers, and
// the endpoints in `more` beside them.
inline std::filesystem::path wolfx_endpoints_file(const std::filesystem::path& work, const std::string& wolfx_url,
                                                  nlohmann::json more = nlohmann::json::object()) {
    more["wolfx-socket"] = wolfx_url;
    more["caFile"] = TestCa::instance().ca_file().string();
    more["page-connect-sources"] = nlohmann::json::array({"https://127.0.0.1:9"});
    return offline_endpoints_file(work, more);
}

}  // namespace quorvel::test
