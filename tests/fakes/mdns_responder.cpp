/*
 * Runs a small DNS responder on a background thread: it receives a datagram, parses its questions,
 * logs them, builds a reply from the announced services and sends it to the sender's address. The
 * services are stored before the thread starts and not changed afterwards, so they are read
 * without a lock. The question log is shared with the test's thread and guarded by the mutex.
 * Destruction raises a flag, waits for the thread and then closes the socket.
 */
#include "fakes/mdns_responder.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace quorvel::test {

namespace {

using Packet = std::vector<std::uint8_t>;
constexpr std::uint16_t kTypeA = 1, kTypePtr = 12, kTypeTxt = 16, kTypeSrv = 33;
constexpr const char* kSeedLinkType = "_seedlink._tcp.local.";

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Writes the high byte first, as DNS expects: 0x8400 becomes 84 00. `put32` builds on this, high
// half first.
void put16(Packet& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void put32(Packet& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value >> 16));
    put16(out, static_cast<std::uint16_t>(value));
}

// Labels of a dotted name; `suffix_pointer` (when not 0) replaces the labels of
// "_seedlink._tcp.local." at the end by a compression pointer.
void put_name(Packet& out, const std::string& name, std::uint16_t suffix_pointer = 0) {
    std::string rest = name;
    for (;;) {
        if (rest.empty() || rest == ".") {
            out.push_back(0);
            return;
        }
        // Tested again before each label, so leading labels are written out and only the tail is
        // replaced. With pointer 12, "test._seedlink._tcp.local." becomes 4, "test", C0 0C: seven
        // bytes, with no closing zero because a pointer ends a name.
        if (suffix_pointer && lower(rest) == kSeedLinkType) {
            put16(out, static_cast<std::uint16_t>(0xC000 | suffix_pointer));
            return;
        }
        const auto dot = rest.find('.');
        const std::string label = rest.substr(0, dot);
        // Labels must have at most 63 bytes, since the two top bits of this byte mark a
        // compression pointer.
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
        rest = dot == std::string::npos ? "" : rest.substr(dot + 1);
    }
}

// A record with its data written by `data`.
template <class Fn>
void put_record(Packet& out, const std::string& name, std::uint16_t type, std::uint16_t pointer, Fn&& data) {
    put_name(out, name, pointer);
    put16(out, type);
    put16(out, 0x8001);  // IN with the cache-flush bit
    put32(out, 120);
    // The data length is unknown until `data` has run, so two zero bytes hold its place and are
    // overwritten afterwards. The place is kept as an index because appending may move the
    // vector's storage. For an A record the size grows by 6 from here, and 6 - 2 gives the length
    // 4.
    const auto length_at = out.size();
    put16(out, 0);
    data(out);
    const auto length = out.size() - length_at - 2;
    out[length_at] = static_cast<std::uint8_t>(length >> 8);
    out[length_at + 1] = static_cast<std::uint8_t>(length);
}

struct Question {
    std::string name;
    std::uint16_t type = 0;
};

// Questions of a query with uncompressed names; false for anything else.
bool read_questions(const Packet& packet, std::uint16_t& id, std::vector<Question>& questions) {
    // A DNS header has 12 bytes, and the top bit of byte 2 marks a response, so other responders'
    // answers are ignored. On a false return `id` and `questions` may already be partly filled.
    if (packet.size() < 12 || (packet[2] & 0x80)) return false;
    id = static_cast<std::uint16_t>(packet[0] << 8 | packet[1]);
    const std::size_t count = static_cast<std::size_t>(packet[4] << 8 | packet[5]);
    std::size_t at = 12;
    for (std::size_t q = 0; q < count; ++q) {
        Question question;
        for (;;) {
            if (at >= packet.size()) return false;
            const std::size_t length = packet[at++];
            if (length == 0) break;
            // A compression pointer starts with a byte of at least 0xC0, so this limit rejects it
            // too.
            if (length > 63 || at + length > packet.size()) return false;
            question.name.append(reinterpret_cast<const char*>(&packet[at]), length);
            question.name += '.';
            at += length;
        }
        // Type and class take two bytes each. The class is skipped, so its value does not affect
        // the answer.
        if (at + 4 > packet.size()) return false;
        question.type = static_cast<std::uint16_t>(packet[at] << 8 | packet[at + 1]);
        at += 4;
        questions.push_back(std::move(question));
    }
    return true;
}

}  // namespace

// Everything the thread works on. `mutex` guards `questions` alone; `stopping` is atomic so that
// the loop can read it without the lock.
struct FakeMdnsResponder::State {
    std::vector<MdnsAnnouncement> services;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    int socket = -1;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::vector<std::string> questions;
    std::thread thread;

    // The services whose delay has passed, measured from the construction of this state. The
    // pointers refer into `services` and stay valid because that vector is left alone once the
    // thread runs.
    std::vector<const MdnsAnnouncement*> visible() const {
        std::vector<const MdnsAnnouncement*> list;
        for (const auto& service : services) {
            if (std::chrono::steady_clock::now() - started >= service.delay) list.push_back(&service);
        }
        return list;
    }

    static std::string full_name(const MdnsAnnouncement& service) { return service.instance + "." + kSeedLinkType; }

    // The data is priority 0, weight 0, the port and the target host. `pointer` shortens the
    // record's own name only; the host is written in full.
    void put_srv(Packet& out, const MdnsAnnouncement& service, std::uint16_t pointer) const {
        put_record(out, full_name(service), kTypeSrv, pointer, [&](Packet& data) {
            put16(data, 0);
            put16(data, 0);
            put16(data, service.port);
            put_name(data, service.host);
        });
    }
    void put_txt(Packet& out, const MdnsAnnouncement& service, std::uint16_t pointer) const {
        put_record(out, full_name(service), kTypeTxt, pointer, [](Packet& data) {
            // TXT data is a run of strings, each led by its length byte; here that is 9 followed
            // by the nine characters.
            const std::string entry = "txtvers=1";
            data.push_back(static_cast<std::uint8_t>(entry.size()));
            data.insert(data.end(), entry.begin(), entry.end());
        });
    }
    // Adds one A record per address and raises `count` for each, so the caller can pass the
    // counter of whichever section it is filling.
    void put_addresses(Packet& out, const MdnsAnnouncement& service, std::size_t& count) const {
        for (const auto& text : service.addresses) {
            in_addr address{};
            ::inet_pton(AF_INET, text.c_str(), &address);
            put_record(out, service.host, kTypeA, 0, [&](Packet& data) { put32(data, ntohl(address.s_addr)); });
            ++count;
        }
    }

    // The answer to one query, or nothing when no question is ours.
    Packet answer(std::uint16_t id, const std::vector<Question>& questions) const {
        // The two sections are built apart because one PTR question can add to both, while the
        // packet needs all answers before all additional records.
        Packet answers, additionals;
        std::size_t answer_count = 0, additional_count = 0;
        // The first question's name sits at offset 12; when it is the service type,
        // the answers point at it.
        const std::uint16_t pointer = !questions.empty() && lower(questions[0].name) == kSeedLinkType ? 12 : 0;
        for (const auto& question : questions) {
            for (const auto* service : visible()) {
                // DNS names ignore ASCII case, so both sides are lowered before comparing.
                const auto name = lower(question.name);
                if (question.type == kTypePtr && name == kSeedLinkType) {
                    put_record(answers, kSeedLinkType, kTypePtr, pointer,
                               [&](Packet& data) { put_name(data, full_name(*service), pointer); });
                    ++answer_count;
                    if (service->with_additionals) {
                        put_srv(additionals, *service, pointer);
                        put_txt(additionals, *service, pointer);
                        // Counts the SRV and TXT records; `put_addresses` then adds its own, so a
                        // service with two addresses brings four additional records.
                        additional_count += 2;
                        put_addresses(additionals, *service, additional_count);
                    }
                } else if (question.type == kTypeSrv && name == lower(full_name(*service))) {
                    put_srv(answers, *service, 0);
                    ++answer_count;
                } else if (question.type == kTypeTxt && name == lower(full_name(*service))) {
                    put_txt(answers, *service, 0);
                    ++answer_count;
                } else if (question.type == kTypeA && name == lower(service->host)) {
                    put_addresses(answers, *service, answer_count);
                }
            }
        }
        // An empty packet tells `serve` to stay silent, for instance when the service asked for is
        // still held back.
        if (answer_count == 0) return {};
        Packet packet;
        put16(packet, id);
        put16(packet, 0x8400);  // response, authoritative
        put16(packet, static_cast<std::uint16_t>(questions.size()));
        put16(packet, static_cast<std::uint16_t>(answer_count));
        put16(packet, 0);
        put16(packet, static_cast<std::uint16_t>(additional_count));
        // The questions must come directly after the 12-byte header, with the first name written
        // in full, because the pointers in the answers refer to byte 12.
        for (const auto& question : questions) {
            put_name(packet, question.name);
            put16(packet, question.type);
            put16(packet, 1);
        }
        packet.insert(packet.end(), answers.begin(), answers.end());
        packet.insert(packet.end(), additionals.begin(), additionals.end());
        return packet;
    }

    void serve() {
        Packet buffer(9000);
        while (!stopping.load()) {
            // Waiting in slices of 50 ms lets the loop notice `stopping` soon, even when no packet
            // arrives; a blocking receive could hold up the destructor's join.
            pollfd watch{socket, POLLIN, 0};
            if (::poll(&watch, 1, 50) <= 0) continue;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const auto size = ::recvfrom(socket, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                         &length);
            if (size <= 0) continue;
            std::uint16_t id = 0;
            std::vector<Question> questions;
            if (!read_questions(Packet(buffer.begin(), buffer.begin() + size), id, questions)) continue;
            {
                // Logged before the answer is built, so questions that get no reply appear in the
                // log as well.
                std::lock_guard lock(mutex);
                for (const auto& q : questions) questions_log().push_back(q.name + " " + std::to_string(q.type));
            }
            const auto reply = answer(id, questions);
            if (reply.empty()) continue;
            ::sendto(socket, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }

    // Inside `serve` a local vector hides the member `questions`; this reaches the member.
    std::vector<std::string>& questions_log() { return questions; }
};

FakeMdnsResponder::FakeMdnsResponder(std::vector<MdnsAnnouncement> services) : state_(std::make_shared<State>()) {
    state_->services = std::move(services);
    state_->socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Must be set before `bind`, so that another socket which also sets it can share port 5353.
    const int yes = 1;
    ::setsockopt(state_->socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(5353);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ip_mreq membership{};
    ::inet_pton(AF_INET, "224.0.0.251", &membership.imr_multiaddr);
    membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    if (state_->socket < 0 || ::bind(state_->socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::setsockopt(state_->socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
        // The text is taken before `close`, which may change `errno`. The socket is closed here
        // because the destructor does not run when a constructor throws.
        const std::string error = std::strerror(errno);
        if (state_->socket >= 0) ::close(state_->socket);
        throw std::runtime_error("fake mDNS responder cannot listen: " + error);
    }
    // Started last, once the socket and services are ready. A raw pointer is enough because the
    // destructor joins the thread before releasing the state.
    state_->thread = std::thread([state = state_.get()] { state->serve(); });
}

FakeMdnsResponder::~FakeMdnsResponder() {
    // The order matters: the descriptor is closed only after the thread has ended, or the loop
    // could poll a closed or reused number.
    state_->stopping.store(true);
    state_->thread.join();
    ::close(state_->socket);
}

std::vector<std::string> FakeMdnsResponder::questions() const {
    std::lock_guard lock(state_->mutex);
    return state_->questions;
}

}  // namespace quorvel::test
