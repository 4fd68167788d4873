#pragma once
// The table of outside services' default addresses. The built-in table
// (endpoints.json, compiled in) maps kebab-case service names to
//   {"value": <base URL, or a list of "host[:port]" names>, "about": "<what it is for>"}.
// The file named by QUORVEL_ENDPOINTS may replace values, so tests, benchmarks and
// end-to-end checks point the program at local fakes:
//   {"<key>": <value of the same kind>, ..., "caFile": "<PEM file trusted beside the system store>"}
// A relative caFile is taken from the working folder.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace quorvel {

class EndpointTable {
public:
    // An empty table: every key is unknown.
    EndpointTable();

    // Reads the built-in table and, when `overrides_path` is not null, the overrides
    // file. Errors: "unknown endpoint key: <key>" for an override the table lacks;
    // texts naming the file when it cannot be read, is larger than 1 MiB, is not
    // strict JSON (a key given twice is refused), or gives a value of another kind
    // than the built-in one (a string for a URL, a non-empty list of non-empty
    // strings for a host group) or a caFile that is not a readable file.
    static Result<EndpointTable> load(std::string_view builtin_json, const char* overrides_path);

    bool contains(std::string_view key) const;
    // The base URL string or the list of host names; JSON null for an unknown key.
    const nlohmann::json& value(std::string_view key) const;
    // The string value, or the first host of a list; empty for an unknown key.
    std::string url(std::string_view key) const;
    // The hosts of a list, or the string value as a single entry; empty for an unknown key.
    std::vector<std::string> hosts(std::string_view key) const;
    std::optional<std::filesystem::path> ca_file() const;

private:
    struct Data;
    explicit EndpointTable(std::shared_ptr<const Data> data);
    std::shared_ptr<const Data> data_;
};

// The process-wide table, loaded on first use from the built-in table and the file
// named by QUORVEL_ENDPOINTS (when set and not empty). When loading fails the table
// is empty, so a broken override file never sends traffic to the real services.
const EndpointTable& endpoints();

// Loads the process-wide table (once) and answers the loading error, if any.
// Start-up calls it early and stops on an error.
Status init_endpoints();

}  // namespace quorvel
