/*
 * Converts DNS messages between wire bytes and Message. parse_message moves one WireReader through
 * the header, the questions and the three record sections, and the first error discards the partly
 * built message. Compressed names refer back to earlier bytes, so the reader holds the whole
 * message rather than one record at a time. write_message appends the same layout to a byte
 * vector, with every name written out in full; it reports no errors and cuts labels and texts that
 * exceed their limits.
 */
#include "platform/dns_message.hpp"

#include "support/ascii_case.hpp"

#include <algorithm>
#include <cctype>

namespace quorvel::platform::dns {

namespace {

// Id, flags and four section counts, two bytes each.
constexpr std::size_t kHeaderBytes = 12;
// The top two bits of a length byte: both set mark a pointer, both clear a label, and name()
// refuses the two mixed forms.
constexpr std::uint8_t kPointerMark = 0xC0;

// Reads big-endian values from borrowed bytes, which must outlive the reader and the spans that
// take() returns. A number or span that does not fit is an error and leaves the position unmoved.
class WireReader {
public:
    explicit WireReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t position() const { return position_; }
    // Comparing with the bytes left avoids the overflow that position_ + count could have. It
    // relies on position_ never passing the end, or the subtraction would wrap.
    bool has(std::size_t count) const { return count <= bytes_.size() - position_; }

    Result<std::uint8_t> u8() {
        if (!has(1)) return fail("truncated DNS message");
        return bytes_[position_++];
    }
    Result<std::uint16_t> u16() {
        if (!has(2)) return fail("truncated DNS message");
        auto value = static_cast<std::uint16_t>(bytes_[position_] << 8 | bytes_[position_ + 1]);
        position_ += 2;
        return value;
    }
    Result<std::uint32_t> u32() {
        if (!has(4)) return fail("truncated DNS message");
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = value << 8 | bytes_[position_++];
        return value;
    }
    Result<std::span<const std::uint8_t>> take(std::size_t count) {
        if (!has(count)) return fail("truncated DNS message");
        auto part = bytes_.subspan(position_, count);
        position_ += count;
        return part;
    }

    // A possibly compressed name at the current position; the position moves past
    // the name's bytes at this place (the pointer, not its target).
    Result<std::string> name() {
        std::string text;
        // Counts the name as if uncompressed, so that pointers cannot build a text longer than the
        // limit from a few bytes.
        std::size_t wire_length = 1;  // the final zero byte
        std::size_t cursor = position_;
        std::size_t segment_start = position_;
        std::optional<std::size_t> resume;
        for (;;) {
            if (cursor >= bytes_.size()) return fail("truncated DNS message");
            const std::uint8_t length = bytes_[cursor];
            if ((length & kPointerMark) == kPointerMark) {
                if (cursor + 1 >= bytes_.size()) return fail("truncated DNS message");
                // The low six bits and the next byte form an offset from the start of the message:
                // C0 0C gives 12.
                const std::size_t target = static_cast<std::size_t>(length & 0x3F) << 8 | bytes_[cursor + 1];
                // Strictly before the segment that holds the pointer: every jump goes
                // further back, so a chain of pointers always ends.
                if (target >= segment_start) return fail("invalid DNS compression pointer");
                // Only the first pointer sets where reading goes on. Example: "local" is stored at
                // 12, and at 30 stand 3, "foo" and C0 0C. The pointer at 34 sets resume to 36, the
                // text becomes "foo.local." and the position ends at 36.
                if (!resume) resume = cursor + 2;
                cursor = target;
                segment_start = target;
                continue;
            }
            if ((length & kPointerMark) != 0) return fail("invalid DNS label type");
            if (length == 0) {
                position_ = resume.value_or(cursor + 1);
                // The root name has no labels and would otherwise be an empty string; other names
                // end with a dot.
                if (text.empty()) text = ".";
                return text;
            }
            wire_length += 1 + length;
            if (wire_length > kMaxNameBytes) return fail("DNS name too long");
            // Checks the label's own bytes only; the length byte after it is checked on the next
            // turn of the loop.
            if (cursor + 1 + length > bytes_.size()) return fail("truncated DNS message");
            text.append(reinterpret_cast<const char*>(bytes_.data() + cursor + 1), length);
            text += '.';
            cursor += 1 + length;
        }
    }

    // A name that must fill exactly the record data ending at `end`.
    Result<std::string> name_within(std::size_t end) {
        auto text = name();
        if (!text) return text;
        // Refuses a name that ran into the bytes after the record; read_record_data itself tests
        // for bytes left over.
        if (position_ > end) return fail("invalid DNS record data");
        return text;
    }

    void seek(std::size_t position) { position_ = position; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// The caller must have checked that `length` bytes remain. The unchecked dereferences below depend
// on that, and so does reading up to `end`.
Status read_record_data(WireReader& reader, ResourceRecord& record, std::size_t length) {
    const std::size_t start = reader.position();
    const std::size_t end = start + length;
    switch (record.type) {
        case PTR: {
            auto name = reader.name_within(end);
            if (!name) return std::move(name).take_error();
            if (reader.position() != end) return fail("invalid DNS record data");
            record.ptr = std::move(name).value();
            return {};
        }
        case SRV: {
            // Three two-byte numbers and at least one byte of name make 7, so the three reads
            // below cannot fail.
            if (length < 7) return fail("invalid DNS record data");
            SrvData srv;
            srv.priority = *reader.u16();
            srv.weight = *reader.u16();
            srv.port = *reader.u16();
            auto target = reader.name_within(end);
            if (!target) return std::move(target).take_error();
            if (reader.position() != end) return fail("invalid DNS record data");
            srv.target = std::move(target).value();
            record.srv = std::move(srv);
            return {};
        }
        case A: {
            if (length != 4) return fail("invalid DNS record data");
            record.ipv4 = *reader.u32();
            return {};
        }
        case TXT: {
            // Each text is a length byte and that many bytes: 2 "ab" 1 "c" fills a length of 5 and
            // gives two texts. Empty record data gives none.
            while (reader.position() < end) {
                const std::uint8_t size = *reader.u8();
                // A text may not reach past its own record, even when the message has more bytes.
                // This also guarantees that take() succeeds.
                if (reader.position() + size > end) return fail("invalid DNS record data");
                auto text = reader.take(size);
                record.txt.emplace_back(reinterpret_cast<const char*>(text->data()), text->size());
            }
            return {};
        }
        default: {
            auto data = reader.take(length);
            record.data.assign(data->begin(), data->end());
            return {};
        }
    }
}

Result<ResourceRecord> read_record(WireReader& reader) {
    ResourceRecord record;
    auto name = reader.name();
    if (!name) return std::move(name).take_error();
    record.name = std::move(name).value();
    auto type = reader.u16();
    auto klass = reader.u16();
    auto ttl = reader.u32();
    auto length = reader.u16();
    // After one failed read, a shorter one may still succeed on the wrong bytes, so nothing is
    // used until all four are known to be good.
    if (!type || !klass || !ttl || !length) return fail("truncated DNS message");
    record.type = *type;
    record.klass = *klass;
    record.ttl = *ttl;
    // Establishes the precondition of read_record_data.
    if (!reader.has(*length)) return fail("truncated DNS message");
    if (auto data = read_record_data(reader, record, *length); !data) return std::move(data).take_error();
    return record;
}

Status read_records(WireReader& reader, std::uint16_t count, std::vector<ResourceRecord>& into) {
    for (std::uint16_t i = 0; i < count; ++i) {
        auto record = read_record(reader);
        if (!record) return std::move(record).take_error();
        into.push_back(std::move(record).value());
    }
    return {};
}

void write_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void write_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    write_u16(out, static_cast<std::uint16_t>(value >> 16));
    write_u16(out, static_cast<std::uint16_t>(value));
}

// Writes each label as a length byte and its bytes, then a zero: "foo.local." becomes 3 foo 5
// local 0, and the final dot is optional. Both "" and "." give just the zero. An empty label, or
// one that would pass kMaxNameBytes, ends the name there.
void write_name(std::vector<std::uint8_t>& out, std::string_view name) {
    // Starts at 1 to reserve room for the final zero, matching the count in WireReader::name().
    std::size_t written = 1;
    while (!name.empty() && name != ".") {
        const auto dot = name.find('.');
        const auto label = name.substr(0, std::min(dot, name.size()));
        const auto size = std::min(label.size(), kMaxLabelBytes);
        if (size == 0 || written + 1 + size > kMaxNameBytes) break;
        out.push_back(static_cast<std::uint8_t>(size));
        out.insert(out.end(), label.begin(), label.begin() + static_cast<std::ptrdiff_t>(size));
        written += 1 + size;
        if (dot == std::string_view::npos) break;
        name.remove_prefix(dot + 1);
    }
    out.push_back(0);
}

void write_record(std::vector<std::uint8_t>& out, const ResourceRecord& record) {
    write_name(out, record.name);
    write_u16(out, record.type);
    write_u16(out, record.klass);
    write_u32(out, record.ttl);
    // Built apart because its length has to be written before it.
    std::vector<std::uint8_t> data;
    // The first filled field decides the form of the data, not the type; the type matters only
    // when ptr, srv and ipv4 are all empty.
    if (record.ptr) {
        write_name(data, *record.ptr);
    } else if (record.srv) {
        write_u16(data, record.srv->priority);
        write_u16(data, record.srv->weight);
        write_u16(data, record.srv->port);
        write_name(data, record.srv->target);
    } else if (record.ipv4) {
        write_u32(data, *record.ipv4);
    } else if (record.type == TXT) {
        for (const auto& text : record.txt) {
            // The length must fit in one byte, so longer texts are cut to 255 bytes.
            const auto size = std::min<std::size_t>(text.size(), 255);
            data.push_back(static_cast<std::uint8_t>(size));
            data.insert(data.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
        }
        // TXT data holds at least one text, so an empty list is written as one empty text and
        // parses back as such.
        if (record.txt.empty()) data.push_back(0);
    } else {
        data = record.data;
    }
    write_u16(out, static_cast<std::uint16_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

}  // namespace

Result<Message> parse_message(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaxMessageBytes) return fail("DNS message too large");
    // From here on the header is complete, so the six reads below may be dereferenced unchecked.
    if (bytes.size() < kHeaderBytes) return fail("truncated DNS message");
    WireReader reader(bytes);
    Message message;
    message.id = *reader.u16();
    message.flags = *reader.u16();
    // A braced list is evaluated from left to right, which keeps the counts in wire order.
    const std::uint16_t counts[4] = {*reader.u16(), *reader.u16(), *reader.u16(), *reader.u16()};
    // Four 16-bit counts can add up to 262140, too much for their own type. Testing the sum first
    // bounds the work a header can ask for.
    std::size_t total = 0;
    for (auto count : counts) total += count;
    if (total > kMaxRecords) return fail("too many DNS records");
    for (std::uint16_t i = 0; i < counts[0]; ++i) {
        auto name = reader.name();
        if (!name) return std::move(name).take_error();
        auto type = reader.u16();
        auto klass = reader.u16();
        if (!type || !klass) return fail("truncated DNS message");
        message.questions.push_back({std::move(name).value(), *type, *klass});
    }
    if (auto read = read_records(reader, counts[1], message.answers); !read) return std::move(read).take_error();
    if (auto read = read_records(reader, counts[2], message.authorities); !read) return std::move(read).take_error();
    if (auto read = read_records(reader, counts[3], message.additionals); !read) return std::move(read).take_error();
    return message;
}

std::vector<std::uint8_t> write_message(const Message& message) {
    std::vector<std::uint8_t> out;
    write_u16(out, message.id);
    write_u16(out, message.flags);
    write_u16(out, static_cast<std::uint16_t>(message.questions.size()));
    write_u16(out, static_cast<std::uint16_t>(message.answers.size()));
    write_u16(out, static_cast<std::uint16_t>(message.authorities.size()));
    write_u16(out, static_cast<std::uint16_t>(message.additionals.size()));
    for (const auto& question : message.questions) {
        write_name(out, question.name);
        write_u16(out, question.type);
        write_u16(out, question.klass);
    }
    // The sections must follow the order of the counts above, since nothing else in the message
    // marks where one ends.
    for (const auto* section : {&message.answers, &message.authorities, &message.additionals}) {
        for (const auto& record : *section) write_record(out, record);
    }
    return out;
}

// DNS names are equal regardless of ASCII letter case, so they can be compared in this form.
std::string fold_name(std::string_view name) { return support::lower_ascii(name); }

}  // namespace quorvel::platform::dns
