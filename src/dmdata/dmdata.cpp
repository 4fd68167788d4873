/*
 * Keeps the DMDATA settings, the API key and the shared connection state, and passes changes on to
 * the rest of the program. At startup the settings text is parsed, checked and stored in the state
 * together with whether a key exists. Later status changes are written to the state, sent to the
 * shell as a snapshot and turned into the EEW flags of the map store. state.lock is held only for
 * short copies and assignments and is released before events are sent or restart listeners run, an
 * order that new code must keep.
 */
#include "dmdata/dmdata.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "feeds/map_eew.hpp"
#include "feeds/map_eew_publish.hpp"
#include "feeds/map_feeds.hpp"
#include "platform/credential_store.hpp"
#include "platform/known_folders.hpp"
#include "shell/shell.hpp"
#include "support/json_or_null.hpp"
#include "support/json_read.hpp"

namespace quorvel::dmdata {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 7> kRegions = {"auto", "tokyo", "osaka", "ws001", "ws002", "ws003", "ws004"};
// The length of this list is also the largest number of classifications a configuration may hold.
constexpr std::array<std::string_view, 4> kClassifications = {"eew.forecast", "eew.warning", "eew.realtime",
                                                              "telegram.earthquake"};
constexpr std::string_view kInvalidConfig = "invalid_config";
constexpr std::string_view kCredentialStore = "credential_store";


bool contains(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings

bool is_valid_dmdata_region(std::string_view region) {
    return std::find(kRegions.begin(), kRegions.end(), region) != kRegions.end();
}

bool is_valid_dmdata_classification(std::string_view name) {
    return std::find(kClassifications.begin(), kClassifications.end(), name) != kClassifications.end();
}

// Checks the shape only: the right members with the right types. Whether the region and the names
// are known is left to validate_dmdata_settings, so a configuration needs both calls.
Result<DmdataConfig> read_dmdata_config(const json& value) {
    // Exactly three members, and the three looked up below must all be there, so an unknown extra
    // member fails as well.
    if (!value.is_object() || value.size() != 3) return fail(std::string(kInvalidConfig));
    auto enabled = value.find("enabled");
    auto region = value.find("region");
    auto classifications = value.find("classifications");
    if (enabled == value.end() || region == value.end() || classifications == value.end())
        return fail(std::string(kInvalidConfig));
    if (!enabled->is_boolean() || !region->is_string() || !classifications->is_array())
        return fail(std::string(kInvalidConfig));
    DmdataConfig config;
    config.enabled = enabled->get<bool>();
    config.region = region->get<std::string>();
    // Removes whatever a new DmdataConfig starts with, so that the result holds just the names
    // given.
    config.classifications.clear();
    for (const json& entry : *classifications) {
        if (!entry.is_string()) return fail(std::string(kInvalidConfig));
        config.classifications.push_back(entry.get<std::string>());
    }
    return config;
}

Result<DmdataConfig> parse_dmdata_config(std::string_view text) {
    // The strict reader refuses a member given twice, which a plain parse would drop.
    auto parsed = json_read::parse_strict(text);
    if (!parsed) return fail(std::string(kInvalidConfig));
    return read_dmdata_config(*parsed);
}

// The second half of the check after read_dmdata_config. An empty list is refused, so switching
// the client off is expressed by `enabled` and not by removing all names.
Status validate_dmdata_settings(const DmdataConfig& config) {
    if (!is_valid_dmdata_region(config.region)) return fail(std::string(kInvalidConfig));
    const auto& names = config.classifications;
    if (names.empty() || names.size() > kClassifications.size()) return fail(std::string(kInvalidConfig));
    for (const auto& name : names) {
        if (!is_valid_dmdata_classification(name)) return fail(std::string(kInvalidConfig));
    }
    // A set keeps one copy of each name: "eew.warning" given twice makes a set of 1 against a list
    // of 2 and fails.
    if (std::set<std::string>(names.begin(), names.end()).size() != names.size())
        return fail(std::string(kInvalidConfig));
    return {};
}

// Writes the same three members that read_dmdata_config demands. A member added here must be added
// there too, along with its count, or the written text will no longer load.
std::string write_dmdata_config(const DmdataConfig& config) {
    nlohmann::ordered_json value;
    value["enabled"] = config.enabled;
    value["region"] = config.region;
    value["classifications"] = config.classifications;
    return value.dump();
}

bool is_valid_dmdata_api_key(std::string_view key) {
    // Lengths of 8 and 512 are both accepted.
    if (key.size() < 8 || key.size() > 512) return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Visible ASCII without the colon. A space (0x20), a line break or any byte of a non-ASCII
        // character makes the key invalid, so pasted text has to be trimmed beforehand.
        return byte >= 0x21 && byte <= 0x7E && byte != ':';
    });
}

Result<std::filesystem::path> dmdata_settings_path() {
    auto folder = platform::known_folders().configuration();
    if (!folder) return fail("config_store");
    return *folder / std::string(kDmdataSettingsFile);
}

// ---------------------------------------------------------------------------
// Key

Result<std::optional<std::string>> load_dmdata_api_key() {
    auto& store = platform::credential_store();
    const std::string service = platform::kApplicationIdentifier;
    const std::string entry(kDmdataKeyEntry);
    // The entry is opened before it is read, and a failure of either step gives the same error. A
    // successful result can still hold no key, which callers must tell apart from a failure.
    if (!store.open(service, entry)) return fail(std::string(kCredentialStore));
    auto key = store.read(service, entry);
    if (!key) return fail(std::string(kCredentialStore));
    return std::move(key).value();
}

// The key's form is not checked here; is_valid_dmdata_api_key is the separate test for that.
Status store_dmdata_api_key(const std::string& key) {
    auto& store = platform::credential_store();
    const std::string service = platform::kApplicationIdentifier;
    const std::string entry(kDmdataKeyEntry);
    // The write is attempted only once the entry has opened.
    if (!store.open(service, entry) || !store.write(service, entry, key)) return fail(std::string(kCredentialStore));
    return {};
}

// Touches the credential store only. has_key in the state and the restart signal are left alone,
// so a caller that needs them updated has to do it.
Status forget_dmdata_api_key() {
    auto& store = platform::credential_store();
    const std::string service = platform::kApplicationIdentifier;
    const std::string entry(kDmdataKeyEntry);
    if (!store.open(service, entry) || !store.remove(service, entry)) return fail(std::string(kCredentialStore));
    return {};
}

// ---------------------------------------------------------------------------
// Restart signal

std::uint64_t RestartSignal::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

// Runs the listeners on the calling thread, after the lock is released, so a listener may itself
// use this object without blocking on the mutex.
void RestartSignal::raise() {
    std::vector<std::shared_ptr<std::function<void()>>> listeners;
    {
        std::lock_guard lock(mutex_);
        // Changed under the mutex that wait_changed holds while it tests the version; otherwise a
        // waiter could miss the change just before going to sleep.
        ++version_;
        // Copying the shared pointers keeps each function alive for the calls below, even if it is
        // removed in the meantime.
        for (const auto& [id, listener] : listeners_) listeners.push_back(listener);
    }
    changed_.notify_all();
    for (const auto& listener : listeners) (*listener)();
}

// The caller reads version() first, does its work and then waits with that number. If it saw 4 and
// a raise made it 5 in between, the wait returns true at once. Several raises count as one change,
// and false means the time ran out.
bool RestartSignal::wait_changed(std::uint64_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return version_ != seen; });
}

RestartSignal::ListenerId RestartSignal::add_listener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    // Numbers are handed out in sequence and not reused after a removal, so an old id cannot
    // remove a newer listener.
    const ListenerId id = next_listener_++;
    listeners_.emplace_back(id, std::make_shared<std::function<void()>>(std::move(listener)));
    return id;
}

// An unknown id is ignored. The call does not wait for a raise in progress, so the listener may
// still run once after this returns; what it refers to must live long enough.
void RestartSignal::remove_listener(ListenerId id) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

// ---------------------------------------------------------------------------
// State

void load_dmdata_startup_state(Dmdata& state, const Result<std::filesystem::path>& settings_path,
                               const Result<std::optional<std::string>>& key) {
    // Filled before the lock is taken, so no other thread waits for the disk. It stays empty when
    // the file is absent, too large or invalid, and the state then keeps the configuration it has,
    // without an error being set.
    std::optional<DmdataConfig> loaded;
    if (settings_path) {
        std::ifstream file(*settings_path, std::ios::binary);
        // The file is ours and small; anything much larger is not a settings file.
        constexpr std::size_t kMaxSettingsBytes = 64 * 1024;
        std::string text;
        if (file) {
            // One byte more than the limit is requested, so a file that is too large shows itself:
            // 65537 bytes read is refused below, 65536 is still accepted.
            text.resize(kMaxSettingsBytes + 1);
            file.read(text.data(), static_cast<std::streamsize>(text.size()));
            text.resize(static_cast<std::size_t>(file.gcount()));
        }
        // Reading a small file ends in a failed stream with eof set, which is the normal case.
        // Only a real read error, or a failure without eof, discards the text.
        if (file.bad() || (!file && !file.eof())) text.clear();
        if (!text.empty() && text.size() <= kMaxSettingsBytes) {
            auto config = parse_dmdata_config(text);
            // Both the shape and the values must hold; a partly valid file is not used in part.
            if (config && validate_dmdata_settings(*config)) loaded = std::move(config).value();
        }
    }
    std::lock_guard lock(state.lock);
    if (loaded) state.inner.config = std::move(*loaded);
    if (!key) {
        // A store that cannot be read counts as having no key, but unlike a missing key it also
        // puts the state into "error".
        state.inner.has_key = false;
        state.inner.error = std::string(kCredentialStore);
        state.inner.status = "error";
    } else {
        // Only the presence of the key is recorded, not the key itself.
        state.inner.has_key = key->has_value();
    }
}

json dmdata_status_snapshot(Dmdata& state, bool with_reports) {
    // Only the fields and the reports' handles are taken under the lock (the
    // reports are immutable once stored); the up to 24 MiB of report JSON is
    // copied after it is released, so the live telegram hand-off never waits on it.
    DmdataInner copy;
    // The shared pointers keep the reports alive if the state drops them while they are being
    // copied.
    std::vector<std::shared_ptr<const json>> reports;
    {
        std::lock_guard lock(state.lock);
        const DmdataInner& inner = state.inner;
        // Copied field by field so that the report list is left out; a new field has to be added
        // here and to the JSON below.
        copy.config = inner.config;
        copy.connected_at = inner.connected_at;
        copy.connected_host = inner.connected_host;
        copy.credential_revision = inner.credential_revision;
        copy.error = inner.error;
        copy.has_key = inner.has_key;
        copy.last_heartbeat_at = inner.last_heartbeat_at;
        copy.last_received_at = inner.last_received_at;
        copy.received = inner.received;
        copy.socket_id = inner.socket_id;
        copy.status = inner.status;
        if (with_reports) {
            reports.reserve(inner.recent_reports.size());
            for (const auto& entry : inner.recent_reports) reports.push_back(entry.first);
        }
    }
    json config = json::object();
    config["classifications"] = copy.config.classifications;
    config["enabled"] = copy.config.enabled;
    config["region"] = copy.config.region;
    json snapshot = json::object();
    snapshot["config"] = std::move(config);
    snapshot["connectedAt"] = support::json_or_null(copy.connected_at);
    snapshot["connectedHost"] = support::json_or_null(copy.connected_host);
    snapshot["credentialRevision"] = copy.credential_revision;
    snapshot["error"] = support::json_or_null(copy.error);
    snapshot["hasKey"] = copy.has_key;
    snapshot["lastHeartbeatAt"] = support::json_or_null(copy.last_heartbeat_at);
    snapshot["lastReceivedAt"] = support::json_or_null(copy.last_received_at);
    snapshot["received"] = copy.received;
    if (with_reports) {
        json listed = json::array();
        for (const auto& report : reports) listed.push_back(*report);
        snapshot["reports"] = std::move(listed);
    } else {
        // Null says that the reports were not asked for; an empty array says that there are none.
        snapshot["reports"] = nullptr;
    }
    snapshot["socketId"] = support::json_or_null(copy.socket_id);
    snapshot["status"] = copy.status.empty() ? std::string("disconnected") : copy.status;
    return snapshot;
}

void update_dmdata_status(Dmdata& state, const DmdataHost& host, std::string status,
                          std::optional<std::string> error, std::optional<std::string> connected_host) {
    // Must be worked out before `status` is moved into the state below.
    const bool connected = status == "connected";
    {
        std::lock_guard lock(state.lock);
        state.inner.status = std::move(status);
        state.inner.error = std::move(error);
        state.inner.connected_host = std::move(connected_host);
        // The socket id and both times belong to one connection and are dropped when it is no
        // longer up. For "connected" they are kept, so values set beforehand appear in the event.
        if (!connected) {
            state.inner.socket_id.reset();
            state.inner.connected_at.reset();
            state.inner.last_heartbeat_at.reset();
        }
    }
    json payload = json::object();
    payload["kind"] = "status";
    // The snapshot takes state.lock itself and so runs after the block above has released it. A
    // change made by another thread in between shows up in the event.
    payload["state"] = dmdata_status_snapshot(state, false);
    emit_dmdata_event(host, payload);

    bool forecast = false;
    bool warning = false;
    {
        std::lock_guard lock(state.lock);
        const DmdataConfig& config = state.inner.config;
        // Each flag needs a live connection, an enabled client and its own classification.
        // Connected with only "eew.warning" listed gives forecast false and warning true; any
        // status other than "connected" clears both.
        forecast = connected && config.enabled && contains(config.classifications, "eew.forecast");
        warning = connected && config.enabled && contains(config.classifications, "eew.warning");
    }
    // Without a hub the shell has still been told; only the map store's part is skipped.
    if (!host.hub) return;
    // The store's times are all the EEW clock, which is what it compares the
    // DMDATA-live-since time with.
    const std::int64_t now = host.hub->eew_now();
    feeds::with_map_eew_store(*host.hub,
                              [&](feeds::MapEewStore& store) { store.set_dmdata_eew_state(forecast, warning, now); });
    // The Wolfx-connected flag is left as the hub holds it.
    feeds::publish_map_eew_snapshot(*host.hub, std::nullopt);
}

// Changes the configuration in memory only; the settings file is not written here.
void disable_dmdata_client(Dmdata& state) {
    {
        std::lock_guard lock(state.lock);
        state.inner.config.enabled = false;
    }
    // Raised after the lock is released, because the listeners run inside this call and may need
    // state.lock themselves.
    state.restart_signal.raise();
}

void emit_dmdata_event(const DmdataHost& host, const json& payload) {
    if (!host.shell) return;
    try {
        // The replace handler puts a substitute character in place of invalid UTF-8, where the
        // default would throw and the event would be lost.
        host.shell->emit_event("", std::string(kDmdataEventName),
                               payload.dump(-1, ' ', false, json::error_handler_t::replace));
    } catch (const std::exception&) {
        // Delivery is best effort; the state is already up to date.
    }
}

}  // namespace quorvel::dmdata
