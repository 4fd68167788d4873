#pragma once
// Weather for the main window: the command that checks a page's weather request
// against a fixed allow-list, sends it (through the open forecast service, or
// signed to the user's own project) and hands back the raw answer as
// {"status", "contentType", "body"} in that order. A provider's 4xx or 5xx
// answer is still a successful command; the page judges it.
//
// The open service's two hosts are configuration: the origins of the endpoint
// keys "open-meteo-forecast" and "open-meteo-geocoding". A URL must match one
// of them, with its own fixed path; where the configured origin names a port (a
// local test server), the URL must carry exactly that port.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "services/local_response.hpp"
#include "services/local_services.hpp"
#include "services/local_url.hpp"
#include "services/qweather_client.hpp"
#include "support/result.hpp"

namespace quorvel {
class EndpointTable;
}

namespace quorvel::services {

inline constexpr const char* kWeatherArgumentsTooLong = "天气请求参数过长";
inline constexpr const char* kWeatherUrlInvalid = "天气接口地址无效";
inline constexpr const char* kOpenMeteoRefused = "不支持的 Open-Meteo 接口";
inline constexpr const char* kWeatherServiceUnreachable = "无法连接天气服务";
inline constexpr const char* kQWeatherPathRefused = "不支持的和风天气接口";
inline constexpr const char* kWeatherProviderRefused = "不支持的天气来源";

inline constexpr std::size_t kWeatherMaxPathBytes = 2048;
inline constexpr std::size_t kWeatherMaxQueryMembers = 40;
inline constexpr std::size_t kWeatherMaxQueryValueBytes = 2048;

// The open service's two endpoints.
class OpenMeteoHosts {
public:
    static OpenMeteoHosts from_endpoints(const EndpointTable& table);

    // The URL to send for a page's `path` and `query`: the page's own query and
    // fragment dropped, ours appended in byte order of the names. Errors:
    // "天气接口地址无效", "不支持的 Open-Meteo 接口".
    Result<std::string> request_url(std::string_view path, const QueryParameters& query) const;

    struct Origin {
        std::string host;
        std::optional<std::uint16_t> port;
    };

private:
    Origin forecast_;
    Origin geocoding_;
};

// The endpoints of the process-wide table, read once.
const OpenMeteoHosts& open_meteo_hosts();

// Whether `path` is one of the signed service's endpoints: five fixed paths, or
// the alert path followed by two finite numbers of magnitude at most 180.
bool is_qweather_path(std::string_view path);

struct WeatherRequest {
    std::string window;
    std::string request_id;
    std::string provider;
    std::string path;
    QueryParameters query;
};

// What the command needs from the running program.
struct WeatherRequestContext {
    std::shared_ptr<LocalServices> services;
    const OpenMeteoHosts* open_meteo = nullptr;
    // The configuration folder, resolved when a signed request needs it.
    std::function<Result<std::filesystem::path>()> config_dir;
    // The network-corrected clock, Unix milliseconds.
    std::function<std::int64_t()> corrected_now;
};

// The command body. `done` gets the answer text or the error text once.
void native_weather_request(const WeatherRequestContext& context, WeatherRequest request,
                            std::function<void(Result<std::string>)> done);

// The answer text of a raw response.
std::string weather_answer_text(const LocalResponse& response);

}  // namespace quorvel::services
