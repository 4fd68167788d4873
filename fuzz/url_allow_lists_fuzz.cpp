// Any text as an address given to the program's allow-lists: the pages'
// browser scope, the speech audio hosts, the local services' address reader and
// the proxy bypass patterns. Each answers yes or no, never a fault; an audio
// address with a control character or blank is never let through.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "alerting/cloud_speech_proxy.hpp"
#include "alerting/cloud_tts.hpp"
#include "services/local_url.hpp"
#include "shell/permissions.hpp"

namespace {

bool has_control_or_blank(std::string_view text) {
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7F) return true;
    return false;
}

const quorvel::shell::PermissionTable& table() {
    static const std::string_view commands[] = {"get_runtime_info"};
    static const auto built = quorvel::shell::PermissionTable::build(
        commands, {"https://*.jma.go.jp/*", "https://www.data.jma.go.jp/*", "https://dmdata.jp/*"});
    return built;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t split = text.find('\n');
    const std::string_view url = text.substr(0, split);
    const std::string_view pattern = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);

    // The browser scope is a pattern match over the text; the browser itself
    // reads what it is given, so only a clean answer is asked of it here.
    (void)table().allows_url(url, "main");
    const bool audio = static_cast<bool>(
        quorvel::alerting::check_tts_audio_url(url, {"127.0.0.1", "speech.example.org"}));
    if (audio && has_control_or_blank(url)) std::abort();
    (void)quorvel::services::parse_web_url(url);
    (void)quorvel::alerting::bypass_pattern_matches(pattern, url);
    return 0;
}
