// Any text through the RFC 3339 reader: a time or none, never a fault. A time
// that the writer can spell (years 0000-9999 in UTC) is written and read back
// to the same millisecond.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/rfc3339.hpp"

namespace {

constexpr std::int64_t kFirstWritableMs = -62'167'219'200'000;  // 0000-01-01T00:00:00Z
constexpr std::int64_t kLastWritableMs = 253'402'300'799'999;   // 9999-12-31T23:59:59.999Z

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto ms = quorvel::parse_rfc3339_ms(text);
    if (quorvel::json_rfc3339_ms(nlohmann::json(std::string(text))) != ms) std::abort();
    if (!ms || *ms < kFirstWritableMs || *ms > kLastWritableMs) return 0;
    const std::string written = quorvel::format_rfc3339_ms(*ms);
    if (quorvel::parse_rfc3339_ms(written) != ms) std::abort();
    return 0;
}
