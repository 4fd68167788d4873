/*
 * Builds a read-only table of service addresses from built-in JSON text and lays an optional
 * overrides file over it. Both texts go through the same strict parser; an override may then only
 * replace the value of a key already in the table, by one of the same kind. The finished data sits
 * behind a shared pointer to const, so copies of a table share it and reads take no lock. The
 * process-wide table is made once, on first use, with its loading status kept beside it.
 */
#include "support/endpoints.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quorvel::embedded {
std::string_view endpoints_json();
}  // namespace quorvel::embedded

namespace quorvel {

namespace {

struct Entry {
    // Either a non-empty string or a non-empty array of non-empty strings. Loading and overriding
    // both check this, and url() and hosts() convert the value relying on it.
    nlohmann::json value;
    std::string about;
};
using Entries = std::map<std::string, Entry, std::less<>>;

}  // namespace

struct EndpointTable::Data {
    Entries entries;
    std::optional<std::filesystem::path> ca_file;
};

namespace {

using Json = nlohmann::json;

constexpr std::size_t kMaxOverridesBytes = 1 << 20;
// Depth as nlohmann counts it for the parse callback: the outermost object starts at depth 0, so
// anything reported at depth 17 is refused.
constexpr int kMaxNesting = 16;
constexpr std::string_view kCaFileKey = "caFile";

// nlohmann's messages start with "[json.exception.parse_error.101] "; the rest is
// what a person needs.
std::string without_exception_tag(const char* what) {
    std::string_view text(what);
    if (text.starts_with('[')) {
        const auto end = text.find("] ");
        if (end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return std::string(text);
}

// Parses JSON that is meant for this program alone, so a key given twice (which
// nlohmann would silently collapse) or deep nesting is a mistake worth reporting.
Result<Json> parse_strict(std::string_view text) {
    // One set of keys for each object still open, innermost last. The same key may thus appear in
    // two different objects, but not twice in one.
    std::vector<std::set<std::string>> open_objects;
    std::string problem;
    auto check = [&](int depth, Json::parse_event_t event, Json& parsed) {
        // Answering false makes nlohmann discard a value but read on, so this check is still
        // called after a problem. It must then leave open_objects alone, because a refused object
        // start has pushed no set for its end to pop.
        if (!problem.empty()) return false;
        if (depth > kMaxNesting) {
            problem = "nesting is too deep";
            return false;
        }
        switch (event) {
            case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
            case Json::parse_event_t::object_end: open_objects.pop_back(); break;
            case Json::parse_event_t::key:
                if (!open_objects.back().insert(parsed.get<std::string>()).second) {
                    problem = fmt::format("key \"{}\" is given twice", parsed.get<std::string>());
                }
                break;
            default: break;
        }
        return true;
    };
    try {
        Json parsed = Json::parse(text.begin(), text.end(), check);
        // Parsing can finish normally although the check found a problem, so the problem is looked
        // at before the result is used. The catch below looks at it first as well, so that a later
        // syntax error does not hide it.
        if (!problem.empty()) return fail(problem);
        return parsed;
    } catch (const Json::exception& error) {
        if (!problem.empty()) return fail(problem);
        return fail(without_exception_tag(error.what()));
    }
}

bool is_host_list(const Json& value) {
    if (!value.is_array() || value.empty()) return false;
    for (const auto& host : value) {
        if (!host.is_string() || host.get_ref<const std::string&>().empty()) return false;
    }
    return true;
}

// Only asks for a non-empty string; the form of the URL is not examined. The caFile name is
// checked with it too.
bool is_url(const Json& value) { return value.is_string() && !value.get_ref<const std::string&>().empty(); }

bool is_endpoint_value(const Json& value) { return is_url(value) || is_host_list(value); }

// The built-in value decides the kind: a string cannot be replaced by a list, not even by a list
// of one host.
bool same_kind(const Json& builtin, const Json& replacement) {
    return builtin.is_string() ? is_url(replacement) : is_host_list(replacement);
}

Result<Entries> read_builtin(std::string_view builtin_json) {
    auto invalid = [](const std::string& detail) {
        return fail("invalid built-in endpoint table: " + detail);
    };
    auto parsed = parse_strict(builtin_json);
    if (!parsed) return invalid(parsed.error());
    if (!parsed->is_object()) return invalid("not an object");

    Entries entries;
    for (auto& [key, entry] : parsed->items()) {
        // The order of these tests matters: contains() guards each operator[], which would insert
        // a null for an absent key, and is_object() comes first because operator[] with a key
        // throws on other types.
        if (!entry.is_object() || !entry.contains("value") || !is_endpoint_value(entry["value"]) ||
            !entry.contains("about") || !entry["about"].is_string()) {
            return invalid(fmt::format("entry \"{}\" needs a URL or host list \"value\" and an \"about\" text", key));
        }
        entries[key] = {std::move(entry["value"]), entry["about"].get<std::string>()};
    }
    return entries;
}

Result<std::string> read_overrides_file(const char* path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rb"), &std::fclose);
    if (!file) return fail(fmt::format("cannot read endpoint overrides file \"{}\": {}", path, std::strerror(errno)));

    // One byte more than the limit is enough to tell the cases apart without reading a huge file:
    // a file of exactly 1,048,576 bytes gives that count and passes, a larger one gives 1,048,577
    // and is refused.
    std::string content(kMaxOverridesBytes + 1, '\0');
    const std::size_t got = std::fread(content.data(), 1, content.size(), file.get());
    // A short count from fread means either the end of the file or an error, and only ferror tells
    // which. On Linux a directory can be opened this way and fails here.
    if (std::ferror(file.get())) {
        return fail(fmt::format("cannot read endpoint overrides file \"{}\": {}", path, std::strerror(errno)));
    }
    if (got > kMaxOverridesBytes) {
        return fail(fmt::format("endpoint overrides file \"{}\" is larger than 1 MiB", path));
    }
    content.resize(got);
    return content;
}

bool is_readable_file(const std::filesystem::path& path) {
    std::error_code error;
    // Tested before opening, since fopen would succeed on a directory under Linux and could block
    // on a named pipe. The open that follows shows whether this process has permission to read.
    if (!std::filesystem::is_regular_file(path, error)) return false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    return file != nullptr;
}

// Changes `entries` in place and stops at the first error, so after a failure some values may
// already be replaced. The caller must then drop them, as load() does.
Status apply_overrides(const char* path, Entries& entries, std::optional<std::filesystem::path>& ca_file_out) {
    auto malformed = [path](const std::string& detail) {
        return fail(fmt::format("malformed endpoint overrides file \"{}\": {}", path, detail));
    };
    auto content = read_overrides_file(path);
    if (!content) return std::move(content).take_error();
    auto parsed = parse_strict(*content);
    if (!parsed) return malformed(parsed.error());
    if (!parsed->is_object()) return malformed("not a JSON object");

    for (auto& [key, replacement] : parsed->items()) {
        // This key is handled before the table lookup, as it is a setting of the file itself and
        // not a service.
        if (key == kCaFileKey) {
            if (!is_url(replacement)) return malformed("\"caFile\" must be a non-empty file name");
            std::filesystem::path ca_file(replacement.get<std::string>());
            if (!is_readable_file(ca_file)) {
                return malformed(fmt::format("caFile \"{}\" is not a readable file", ca_file.string()));
            }
            ca_file_out = std::move(ca_file);
            continue;
        }
        auto entry = entries.find(key);
        if (entry == entries.end()) return fail("unknown endpoint key: " + key);
        if (!same_kind(entry->second.value, replacement)) {
            return malformed(fmt::format("\"{}\" must be {}", key,
                                         entry->second.value.is_string() ? "a non-empty URL string"
                                                                         : "a non-empty list of host names"));
        }
        // Only the value changes; the entry keeps its built-in description.
        entry->second.value = std::move(replacement);
    }
    return {};
}

// value() returns a reference, so its answer for an unknown key has to be an object that outlives
// the call.
const Json& null_json() {
    static const Json null;
    return null;
}

}  // namespace

// Points at empty data instead of holding null, because the accessors dereference data_ without a
// check.
EndpointTable::EndpointTable() : data_(std::make_shared<const Data>()) {}

EndpointTable::EndpointTable(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

Result<EndpointTable> EndpointTable::load(std::string_view builtin_json, const char* overrides_path) {
    auto entries = read_builtin(builtin_json);
    if (!entries) return std::move(entries).take_error();
    // Filled while still mutable and private to this call; the constructor below takes it as
    // pointer to const.
    auto data = std::make_shared<Data>();
    data->entries = std::move(*entries);
    if (overrides_path != nullptr) {
        auto applied = apply_overrides(overrides_path, data->entries, data->ca_file);
        if (!applied) return std::move(applied).take_error();
    }
    return EndpointTable(std::move(data));
}

bool EndpointTable::contains(std::string_view key) const { return data_->entries.contains(key); }

// The reference stays valid while a table sharing this data exists.
const nlohmann::json& EndpointTable::value(std::string_view key) const {
    auto entry = data_->entries.find(key);
    return entry == data_->entries.end() ? null_json() : entry->second.value;
}

std::string EndpointTable::url(std::string_view key) const {
    const Json& found = value(key);
    if (found.is_string()) return found.get<std::string>();
    if (found.is_array() && !found.empty()) return found.front().get<std::string>();
    // Reached for an unknown key: its JSON null is neither a string nor an array.
    return {};
}

std::vector<std::string> EndpointTable::hosts(std::string_view key) const {
    const Json& found = value(key);
    if (found.is_string()) return {found.get<std::string>()};
    if (found.is_array()) return found.get<std::vector<std::string>>();
    return {};
}

std::optional<std::filesystem::path> EndpointTable::ca_file() const { return data_->ca_file; }

namespace {

// After a failed load the table is empty and the status holds the error; otherwise the status is a
// success.
struct ProcessEndpoints {
    EndpointTable table;
    Status status;
};

ProcessEndpoints load_process_endpoints() {
    const char* overrides = std::getenv("QUORVEL_ENDPOINTS");
    // load() takes null to mean that there is no overrides file; an empty name would be passed to
    // fopen and fail.
    if (overrides != nullptr && *overrides == '\0') overrides = nullptr;
    auto loaded = EndpointTable::load(embedded::endpoints_json(), overrides);
    if (!loaded) return {EndpointTable(), std::move(loaded).take_error()};
    return {std::move(*loaded), {}};
}

// Never destroyed: detached threads (the lightweight poller, station clients)
// may still read the table while exit tears down static objects.
const ProcessEndpoints& process_endpoints() {
    // A local static is initialised once even when several threads arrive together, and the others
    // wait for it. The environment variable is read only then, so changing it later has no effect.
    static const ProcessEndpoints* loaded = new ProcessEndpoints(load_process_endpoints());
    return *loaded;
}

}  // namespace

const EndpointTable& endpoints() { return process_endpoints().table; }

Status init_endpoints() { return process_endpoints().status; }

}  // namespace quorvel
