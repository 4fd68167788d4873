/*
 * Finds services on the local network by sending multicast DNS queries and piecing the answers
 * together. `start` opens a socket and runs the daemon on its own thread; `browse` and
 * `stop_browse` change a shared set of types and poke the daemon, which copies it. Answers go from
 * `receive` to `take_records`, which fills the instance and host tables, and gaps are asked for on
 * later rounds. A service with a known port and IPv4 address goes to the queue that `next_event`
 * reads. The tables belong to the daemon's thread alone; the mutex guards what both sides use.
 */
#include "platform/service_browser.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/dns_message.hpp"
#include "platform/tcp_connection.hpp"
#include "platform/unique_fd.hpp"

namespace quorvel::platform {

namespace {

using MdnsClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Bounds against a network that answers more than any home network holds.
constexpr std::size_t kMaxInstances = 256;
constexpr std::size_t kMaxHosts = 256;
constexpr std::size_t kMaxAddressesPerHost = 16;
constexpr std::size_t kMaxQueuedEvents = 1024;
constexpr auto kFirstRepeat = 1s;
constexpr auto kLongestRepeat = 60s;
constexpr auto kFollowUpGap = 1s;
constexpr std::uint16_t kQueryId = 0x5153;

std::string system_error_text(int error) { return std::strerror(error); }

// Gives an empty text unless the data is exactly 16 bytes, the length of an IPv6 address; the
// caller takes empty as no address.
std::string ipv6_text(const std::vector<std::uint8_t>& data) {
    char text[INET6_ADDRSTRLEN] = {};
    if (data.size() != 16 || !::inet_ntop(AF_INET6, data.data(), text, sizeof text)) return {};
    return text;
}

struct Instance {
    std::string full_name;
    std::optional<dns::SrvData> srv;
    // IPv4 addresses already handed out in events; a new event is due once the host has one that
    // is not in here.
    std::set<std::uint32_t> reported;
    std::optional<MdnsClock::time_point> srv_asked_at;
};

struct Host {
    std::set<std::uint32_t> ipv4;
    std::set<std::string> ipv6;
    std::optional<MdnsClock::time_point> asked_at;
};

// What the daemon thread and the caller share.
struct QuerierShared {
    // Guards the fields below except `wake`, which is set before the daemon's thread starts and
    // not replaced afterwards.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<ServiceEvent> events;
    std::set<std::string> browsing;  // folded service types
    bool browse_changed = false;
    bool stopping = false;
    UniqueFd wake;  // eventfd: pokes the daemon out of its wait

    // Eventfd writes add up in one counter, so several pokes before the daemon wakes are cleared
    // by its single read.
    void poke() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake.get(), &one, sizeof one);
    }

    void push(ServiceEvent event) {
        {
            std::lock_guard lock(mutex);
            // With the queue full, a mere progress event is dropped, while a resolved service
            // pushes out the oldest event, whatever its kind. The queue thus stays at 1024 events
            // when nobody reads.
            if (events.size() >= kMaxQueuedEvents) {
                if (std::holds_alternative<OtherServiceEvent>(event)) return;
                events.pop_front();
            }
            events.push_back(std::move(event));
        }
        changed.notify_all();
    }
};

class QuerierDaemon {
public:
    QuerierDaemon(std::shared_ptr<QuerierShared> shared, UniqueFd socket, sockaddr_in group)
        : shared_(std::move(shared)), socket_(std::move(socket)), group_(group) {}

    // Each round takes over changes made by the callers, sends what is due, then waits for an
    // answer, a poke or 200 ms to pass. The time-out lets repeats and follow-ups go out on a
    // silent network, so a query may be about 200 ms late.
    void run() {
        name_current_thread("mdns-querier");
        // One byte over the limit, so a longer datagram arrives with a size above the limit
        // instead of being cut to look like one that just fits.
        std::vector<std::uint8_t> buffer(dns::kMaxMessageBytes + 1);
        for (;;) {
            if (!refresh_browsing()) return;
            send_due_queries();
            pollfd watch[2] = {{socket_.get(), POLLIN, 0}, {shared_->wake.get(), POLLIN, 0}};
            const int ready = ::poll(watch, 2, 200);
            if (ready < 0 && errno != EINTR) return;
            if (watch[1].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto read = ::read(shared_->wake.get(), &count, sizeof count);
            }
            if (watch[0].revents & POLLIN) receive(buffer);
        }
    }

private:
    // False once the daemon should end.
    bool refresh_browsing() {
        std::lock_guard lock(shared_->mutex);
        if (shared_->stopping) return false;
        if (shared_->browse_changed) {
            shared_->browse_changed = false;
            // The copy lets the rest of the round read the types without the lock. The schedule
            // starts afresh, so a newly added type is asked for at once.
            types_ = shared_->browsing;
            next_browse_at_ = MdnsClock::now();
            repeat_ = kFirstRepeat;
        }
        return true;
    }

    void send_due_queries() {
        const auto now = MdnsClock::now();
        // The gap doubles after each query up to a minute: queries go out at about 0, 1, 3, 7, 15,
        // 31, 63 and 123 s, the last gap being 60 s rather than 64.
        if (!types_.empty() && now >= next_browse_at_) {
            std::vector<dns::Question> questions;
            for (const auto& type : types_) questions.push_back({type, dns::PTR, dns::kClassIn});
            send_query(questions);
            next_browse_at_ = now + repeat_;
            repeat_ = std::min<MdnsClock::duration>(repeat_ * 2, kLongestRepeat);
        }
        std::vector<dns::Question> follow_ups;
        for (auto& [key, instance] : instances_) {
            if (instance.srv || (instance.srv_asked_at && now - *instance.srv_asked_at < kFollowUpGap)) continue;
            instance.srv_asked_at = now;
            follow_ups.push_back({instance.full_name, dns::SRV, dns::kClassIn});
            follow_ups.push_back({instance.full_name, dns::TXT, dns::kClassIn});
        }
        for (auto& [key, instance] : instances_) {
            if (!instance.srv) continue;
            auto& host = host_entry(instance.srv->target);
            // `host_entry` adds the host if needed, and an empty result means the table is full.
            // Only a missing IPv4 address leads to a question, as without one the service is not
            // reported.
            if (!host || !host->ipv4.empty() || (host->asked_at && now - *host->asked_at < kFollowUpGap)) continue;
            host->asked_at = now;
            follow_ups.push_back({instance.srv->target, dns::A, dns::kClassIn});
        }
        // At most 16 questions go into one message: 40 follow-ups become messages of 16, 16 and 8.
        // SRV and TXT questions are added in pairs before the A questions, and 16 is even, so a
        // pair is not split.
        for (std::size_t start = 0; start < follow_ups.size(); start += 16) {
            const auto end = std::min(follow_ups.size(), start + 16);
            send_query({follow_ups.begin() + static_cast<std::ptrdiff_t>(start),
                        follow_ups.begin() + static_cast<std::ptrdiff_t>(end)});
        }
    }

    // The query goes out on every IPv4 interface that is up and can multicast;
    // without one, once through the default route.
    void send_query(const std::vector<dns::Question>& questions) {
        dns::Message query;
        query.id = kQueryId;
        query.questions = questions;
        const auto bytes = dns::write_message(query);
        bool sent = false;
        ifaddrs* interfaces = nullptr;
        if (::getifaddrs(&interfaces) == 0) {
            std::set<std::string> asked;  // once per interface, however many addresses it has
            for (auto* entry = interfaces; entry; entry = entry->ifa_next) {
                if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
                if (!(entry->ifa_flags & IFF_UP) || !(entry->ifa_flags & IFF_MULTICAST)) continue;
                if (!entry->ifa_name || !asked.insert(entry->ifa_name).second) continue;
                const auto local = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
                // The outgoing interface is a setting of the socket, so it is chosen anew before
                // each send.
                if (::setsockopt(socket_.get(), IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local) != 0) continue;
                sent |= send_bytes(bytes);
            }
            ::freeifaddrs(interfaces);
        }
        // The loop may have left the socket tied to one interface; the any address hands the
        // choice back to the system.
        if (!sent) {
            in_addr any{};
            any.s_addr = htonl(INADDR_ANY);
            ::setsockopt(socket_.get(), IPPROTO_IP, IP_MULTICAST_IF, &any, sizeof any);
            send_bytes(bytes);
        }
    }

    bool send_bytes(const std::vector<std::uint8_t>& bytes) {
        return ::sendto(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&group_),
                        sizeof group_) == static_cast<ssize_t>(bytes.size());
    }

    void receive(std::vector<std::uint8_t>& buffer) {
        for (;;) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            // One wake-up may stand for several datagrams, so the loop reads until none is left
            // and the call fails instead of blocking.
            const auto size = ::recvfrom(socket_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &length);
            if (size < 0) return;
            // Responders answer a legacy querier from the mDNS port itself.
            if (from.sin_port != group_.sin_port) continue;
            auto message = dns::parse_message(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(size)));
            if (!message || !message->is_response()) continue;
            take_records(*message);
        }
    }

    void take_records(const dns::Message& message) {
        std::vector<const dns::ResourceRecord*> records;
        for (const auto* section : {&message.answers, &message.authorities, &message.additionals}) {
            for (const auto& record : *section) {
                // A time to live of zero is a goodbye in mDNS, so such a record must not add
                // anything.
                if (record.ttl > 0) records.push_back(&record);
            }
        }
        // Pointers first, so that the service records of a new instance in the
        // same answer find it.
        for (const auto* record : records) {
            if (record->type == dns::PTR && record->ptr && types_.count(dns::fold_name(record->name))) {
                add_instance(*record->ptr);
            }
        }
        for (const auto* record : records) {
            if (record->type == dns::SRV && record->srv) {
                // A service record counts only for an instance already known. The latest one
                // replaces the earlier, so a changed port or host is taken over.
                if (auto found = instances_.find(dns::fold_name(record->name)); found != instances_.end()) {
                    found->second.srv = record->srv;
                }
            } else if (record->type == dns::A && record->ipv4) {
                // Addresses are kept even for a host no instance names yet, because they may
                // arrive before the service record that points to it.
                auto& host = host_entry(record->name);
                if (host && host->ipv4.size() < kMaxAddressesPerHost) host->ipv4.insert(*record->ipv4);
            } else if (record->type == dns::AAAA) {
                auto& host = host_entry(record->name);
                auto text = ipv6_text(record->data);
                if (host && !text.empty() && host->ipv6.size() < kMaxAddressesPerHost) host->ipv6.insert(text);
            }
        }
        report_resolved();
    }

    void add_instance(const std::string& full_name) {
        const auto key = dns::fold_name(full_name);
        // A known name is left as it is, so the "found" event comes once per instance.
        if (instances_.count(key) || instances_.size() >= kMaxInstances) return;
        instances_[key].full_name = full_name;
        shared_->push(OtherServiceEvent{"found " + full_name});
    }

    // The host's entry, made when missing and the table has room; null otherwise.
    std::optional<Host>& host_entry(const std::string& name) {
        const auto key = dns::fold_name(name);
        auto found = hosts_.find(key);
        if (found != hosts_.end()) return found->second;
        // This shared empty entry is returned by reference, so callers must test the result and
        // must not assign to it.
        if (hosts_.size() >= kMaxHosts) return no_host_;
        return hosts_[key] = Host{};
    }

    void report_resolved() {
        for (auto& [key, instance] : instances_) {
            if (!instance.srv) continue;
            auto found = hosts_.find(dns::fold_name(instance.srv->target));
            if (found == hosts_.end() || !found->second || found->second->ipv4.empty()) continue;
            const auto& host = *found->second;
            // Both sets are sorted, as `includes` requires. If {a} was reported and the host now
            // has {a, b}, a new event goes out with both; a new IPv6 address alone brings none.
            if (std::includes(instance.reported.begin(), instance.reported.end(), host.ipv4.begin(), host.ipv4.end())) {
                continue;
            }
            instance.reported.insert(host.ipv4.begin(), host.ipv4.end());
            ResolvedService service;
            service.full_name = instance.full_name;
            service.host_name = instance.srv->target;
            service.port = instance.srv->port;
            service.ipv4_addresses.assign(host.ipv4.begin(), host.ipv4.end());
            service.ipv6_addresses.assign(host.ipv6.begin(), host.ipv6.end());
            shared_->push(std::move(service));
        }
    }

    std::shared_ptr<QuerierShared> shared_;
    UniqueFd socket_;
    sockaddr_in group_;
    std::set<std::string> types_;
    MdnsClock::time_point next_browse_at_{};
    MdnsClock::duration repeat_ = kFirstRepeat;
    // Entries here and in `hosts_` are added or updated but not erased, so the size limits count
    // over the daemon's whole life.
    std::map<std::string, Instance> instances_;
    std::map<std::string, std::optional<Host>> hosts_;
    std::optional<Host> no_host_;
};

class MdnsServiceBrowser final : public ServiceBrowser {
public:
    explicit MdnsServiceBrowser(MdnsQuerierOptions options) : options_(std::move(options)) {}

    // Destroying a thread that is still joinable would end the program, so the daemon is asked to
    // stop and then waited for; the poke cuts its current wait short.
    ~MdnsServiceBrowser() override {
        (void)shutdown();
        if (daemon_.joinable()) daemon_.join();
    }

    Status start() override {
        if (shared_) return fail("the mDNS querier is already running");
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(options_.port);
        if (::inet_pton(AF_INET, options_.group.c_str(), &group.sin_addr) != 1) return fail("invalid mDNS group");
        UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!socket.valid()) return fail(system_error_text(errno));
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        // The port was left at zero, so the system picks a free one and this socket does not
        // compete for the mDNS port.
        if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            return fail(system_error_text(errno));
        }
        const unsigned char ttl = 255, loop = 1;
        ::setsockopt(socket.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        ::setsockopt(socket.get(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
        auto shared = std::make_shared<QuerierShared>();
        shared->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!shared->wake.valid()) return fail(system_error_text(errno));
        try {
            daemon_ = std::thread([daemon = std::make_shared<QuerierDaemon>(shared, std::move(socket), group)] {
                daemon->run();
            });
        } catch (const std::system_error& error) {
            return fail(error.what());
        }
        // Set last, so a start that failed leaves `shared_` empty and may be tried again.
        shared_ = std::move(shared);
        return {};
    }

    Status browse(const std::string& service_type) override {
        if (!shared_) return fail("the mDNS querier is not running");
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->stopping) return fail("the mDNS querier has stopped");
            // A type already in the set still counts as a change and restarts the query schedule.
            shared_->browsing.insert(dns::fold_name(service_type));
            shared_->browse_changed = true;
        }
        shared_->poke();
        return {};
    }

    std::optional<ServiceEvent> next_event(std::chrono::milliseconds timeout) override {
        if (!shared_) return std::nullopt;
        std::unique_lock lock(shared_->mutex);
        // Stopping ends the wait, yet events still queued are handed out first; once they are
        // gone, each call returns nothing at once.
        shared_->changed.wait_for(lock, timeout, [&] { return !shared_->events.empty() || shared_->stopping; });
        if (shared_->events.empty()) return std::nullopt;
        auto event = std::move(shared_->events.front());
        shared_->events.pop_front();
        return event;
    }

    Status stop_browse(const std::string& service_type) override {
        if (!shared_) return fail("the mDNS querier is not running");
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->browsing.erase(dns::fold_name(service_type))) return fail("not browsing " + service_type);
            shared_->browse_changed = true;
        }
        shared_->poke();
        return {};
    }

    Status shutdown() override {
        if (!shared_) return {};
        {
            std::lock_guard lock(shared_->mutex);
            shared_->stopping = true;
        }
        // This wakes a reader waiting in `next_event`, and the poke wakes the daemon in `poll`;
        // each would otherwise wait for its time-out.
        shared_->changed.notify_all();
        shared_->poke();
        return {};
    }

private:
    MdnsQuerierOptions options_;
    std::shared_ptr<QuerierShared> shared_;
    std::thread daemon_;
};

}  // namespace

std::unique_ptr<ServiceBrowser> make_mdns_service_browser(MdnsQuerierOptions options) {
    return std::make_unique<MdnsServiceBrowser>(std::move(options));
}

}  // namespace quorvel::platform
