#pragma once
// Public observation data fetched for the main window: the latest lists of the
// earthquake catalogues named in the built-in catalogue source manifest
// (catalogue_sources.json beside this file), and three fixed families of
// real-time observation files. Every URL is judged against this allow-list
// before anything is sent; nothing else can be fetched through it.
//
// Hosts are configuration: each manifest source's `url` is rebased onto the
// origin of its endpoint key "catalogue-<id>", and the families' hosts are the
// origins of "cea-datashare", "nied-lmoni" and "strong-motion-cdn". Where such an
// origin names a port, a URL must carry exactly that port.
//
// The answer is {"status", "contentType", "base64"} in that order: the body
// passes through untouched (GIF images, legacy-encoded pages), as Base64.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "services/local_services.hpp"
#include "services/local_url.hpp"
#include "support/result.hpp"

namespace quorvel {
class EndpointTable;
}

namespace quorvel::services {

inline constexpr const char* kObservationUrlTooLong = "历史查询参数过长";
inline constexpr const char* kObservationUrlInvalid = "历史查询地址无效";
inline constexpr const char* kObservationUrlRefused = "不支持的历史查询地址";
inline constexpr const char* kObservationInterfaceRefused = "不支持的历史查询接口";
inline constexpr const char* kObservationUnreachable = "历史观测来源暂时无法连接";
inline constexpr const char* kObservationTooLarge = "历史观测响应超出大小限制";
inline constexpr const char* kObservationInterrupted = "历史观测响应中断";
inline constexpr const char* kCatalogueUserAgent = "QuorvelWeather/1.0 (public earthquake catalogue)";
inline constexpr std::string_view kObservationDefaultContentType = "application/octet-stream";

inline constexpr std::size_t kObservationMaxUrlBytes = 4096;
inline constexpr std::size_t kManifestBodyCap = 4'194'304;
inline constexpr std::size_t kObservationBodyCap = 1'048'576;
inline constexpr std::chrono::milliseconds kObservationTimeout{15'000};

// The manifest as built in, parsed once (a broken manifest is a programming
// error: the process ends with "catalogue source manifest").
const nlohmann::ordered_json& catalogue_source_manifest();

// Pure rules of the fixed families.
bool has_ground_motion_list_page(const std::optional<std::string>& query);
std::optional<std::pair<std::string_view, std::string_view>> split_at_first_slash(std::string_view text);
bool is_dated_stamp_pair(std::string_view folder, std::string_view stamp);
bool is_realtime_image_stamp(std::string_view stem, std::string_view folder);

// Which family a URL belongs to.
enum class ObservationHost { catalogue, cea_datashare, nied, strong_motion_cdn };

// A URL that passed the allow-list, with what the request needs.
struct ObservationTarget {
    WebUrl url;
    ObservationHost host = ObservationHost::catalogue;
    bool manifest_source = false;  // 4 MiB cap and the catalogue User-Agent
    std::size_t body_cap = kObservationBodyCap;
};

// The manifest rebased onto the configured origins, and the families' hosts.
class ObservationAllowList {
public:
    static ObservationAllowList from_endpoints(const EndpointTable& table);

    // The first source (by key) whose `url` is exactly `text`; null when none.
    const nlohmann::ordered_json* find_catalogue_source_by_url(std::string_view text) const;

    // Steps of judging a URL before anything is sent; the error is the page's text.
    Result<ObservationTarget> check(std::string_view url_text) const;

    // The manifest with its `url` members rebased.
    const nlohmann::ordered_json& manifest() const { return *manifest_; }

    struct Origin {
        std::string host;
        std::optional<std::uint16_t> port;
    };

private:
    bool port_allowed(const WebUrl& url) const;
    std::optional<ObservationHost> family_of(const WebUrl& url) const;

    std::shared_ptr<const nlohmann::ordered_json> manifest_;
    Origin cea_datashare_;
    Origin nied_;
    Origin strong_motion_cdn_;
};

// The allow-list of the process-wide endpoint table, built once.
const ObservationAllowList& observation_allow_list();

// The command body. Everything up to the registration runs on the calling
// thread; the exchange runs on the shared client, and `done` gets the answer
// text or the error text once (from a runtime thread when the exchange ran).
void native_observation_request(const std::shared_ptr<LocalServices>& services, const ObservationAllowList& allow,
                                std::string_view window, std::string_view request_id, std::string_view url,
                                std::function<void(Result<std::string>)> done);

}  // namespace quorvel::services
