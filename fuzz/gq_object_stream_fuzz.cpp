// Any bytes as a GQ server's stream: the header, then top-level contents until
// the first error. Every read ends in a value or an error text, never a fault,
// and the reader keeps its own bounds.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gq_memory_source.hpp"
#include "stations/gq_object_stream.hpp"

namespace {

// Walks a value the way the station client does. Shared values may be reached
// along many paths, so the walk has a budget of its own.
void visit(const quorvel::stations::GqValue& value, int depth, int& budget) {
    if (depth > 64) std::abort();  // the reader never builds deeper values than its bounds allow
    if (--budget < 0) return;
    if (const auto* object = value.object()) {
        (void)quorvel::stations::gq_string_field(value, "network");
        (void)quorvel::stations::gq_number_field(value, "index");
        for (const auto& element : object->annotations) {
            if (element) visit(*element, depth + 1, budget);
        }
        for (const auto& [name, field] : object->fields) {
            if (field) visit(*field, depth + 1, budget);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto reader = quorvel::fuzz::gq_reader_over(data, size);
    if (!quorvel::stations::gq_read_stream_header(reader)) return 0;
    for (;;) {
        auto value = quorvel::stations::gq_skip_stream_resets(reader);
        if (!value) return 0;
        if (reader.handles.size() > quorvel::stations::kGqMaxHandles) std::abort();
        if (reader.bytesSinceReset > quorvel::stations::kGqMaxBytesBetweenResets) std::abort();
        int budget = 100000;
        visit(**value, 0, budget);
    }
}
