// Any text as the body of a JMA early-warning telegram: a record or none, never
// a fault. The first byte picks the telegram type, so that every branch of the
// reader is reached.

#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "dmdata/dmdata_eew.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const char* const kTypes[] = {"VXSE43", "VXSE44", "VXSE45", "VXSE42"};
    nlohmann::json report = {{"head", {{"type", kTypes[data[0] % 4]}, {"test", false}}},
                             {"format", "xml"},
                             {"body", std::string(reinterpret_cast<const char*>(data) + 1, size - 1)}};
    auto record = quorvel::dmdata::parse_dmdata_eew_telegram(report, 1'797'233'405'250);
    if (record && (!record->is_object() || !record->contains("sourceEventId"))) std::abort();
    return 0;
}
