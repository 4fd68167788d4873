// Any bytes through the DNS message reader the mDNS querier uses on answers from
// the local network: an error text or a message within the reader's bounds,
// never a fault.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/dns_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace dns = quorvel::platform::dns;
    auto message = dns::parse_message(std::span<const std::uint8_t>(data, size));
    if (!message) return 0;
    std::size_t records = message->questions.size();
    for (const auto* section : {&message->answers, &message->authorities, &message->additionals}) {
        records += section->size();
        for (const auto& record : *section) {
            if (record.name.size() > dns::kMaxNameBytes) std::abort();
            if (record.ptr && record.ptr->size() > dns::kMaxNameBytes) std::abort();
            if (record.srv && record.srv->target.size() > dns::kMaxNameBytes) std::abort();
        }
    }
    if (records > dns::kMaxRecords) std::abort();
    (void)dns::write_message(*message);
    return 0;
}
