/*
 * Takes a page's weather request through its checks, sends it to one of two providers and reports
 * a single result. A request first gets a registration, which carries its cancel token, and then a
 * shared WeatherExchange that owns the registration and the callback. From there the open service
 * is called directly over HTTP, while the signed one goes through the QWeather client with a
 * freshly loaded binding. Both routes, and cancellation, end in the exchange's finish, which lets
 * the first result through and drops later ones.
 */
#include "services/weather_requests.hpp"

#include <array>
#include <atomic>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "services/weather_provider.hpp"
#include "support/endpoints.hpp"
#include "support/json_write.hpp"
#include "support/runtime.hpp"
#include "support/decimal_number.hpp"

namespace quorvel::services {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kForecastPath = "/v1/forecast";
constexpr std::string_view kPlaceSearchPath = "/v1/search";
constexpr std::string_view kAlertPrefix = "/weatheralert/v1/current/";
constexpr std::array<std::string_view, 5> kQWeatherPaths = {
    "/v7/weather/now", "/v7/weather/24h", "/v7/weather/72h", "/v7/weather/7d", "/geo/v2/city/lookup"};
constexpr std::chrono::milliseconds kOpenMeteoTimeLimit = 15s;
constexpr double kMaxCoordinate = 180.0;

// A plain decimal number, finite and within ±180.
bool is_bounded_decimal(std::string_view text) {
    if (!support::is_plain_decimal(text)) return false;
    const auto value = support::read_decimal(text);
    return value && std::isfinite(*value) && std::abs(*value) <= kMaxCoordinate;
}

// An endpoint that does not parse becomes an origin with an empty host. matches() refuses an empty
// host, so such an entry allows no URL at all.
OpenMeteoHosts::Origin origin_of(const std::string& url_text) {
    auto parsed = parse_web_url(url_text);
    if (!parsed) return {};
    return {parsed->host, parsed->port};
}

bool matches(const OpenMeteoHosts::Origin& origin, const WebUrl& url) {
    return !origin.host.empty() && origin.host == url.host && origin.port == url.port;
}

// One request from registration to answer, raced against its cancellation:
// whichever ends first answers, once.
struct WeatherExchange : std::enable_shared_from_this<WeatherExchange> {
    // Holds the request's slot and its cancel token; finish() releases it.
    std::unique_ptr<LocalRequest> registration;
    std::function<void(Result<std::string>)> done;
    // Atomic because a response and a cancellation can arrive on different threads.
    std::atomic<bool> answered{false};
    CancelToken::Registration on_cancel;

    void watch_cancellation() {
        // The callback holds the exchange weakly, so it does not keep it alive: if the exchange is
        // gone by the time the task runs, lock() gives null and nothing happens. weak_from_this
        // needs an exchange already owned by a shared_ptr, which make_shared provides.
        on_cancel = registration->cancelled().on_cancel([weak = weak_from_this()] {
            // Not under the token's lock: answering releases the registration.
            Runtime::instance().spawn([weak] {
                if (auto self = weak.lock()) self->finish(fail(kRequestCancelled));
            });
        });
    }

    void finish(Result<std::string> result) {
        // exchange() sets the flag and returns its old value in one step. If a response and a
        // cancellation race, one of them reads false and goes on; the other reads true and its
        // result is discarded.
        if (answered.exchange(true)) return;
        on_cancel = {};
        // The slot is free before the page hears the answer, so it may reuse the id at once.
        registration.reset();
        done(std::move(result));
    }

    // Any HTTP status that arrives as a response becomes answer text here; just a failed Result is
    // passed on as an error.
    void finish_response(Result<LocalResponse> response) {
        if (!response) return finish(std::move(response).take_error());
        finish(weather_answer_text(*response));
    }
};

void send_open_meteo(const WeatherRequestContext& context, const std::shared_ptr<WeatherExchange>& exchange,
                     const std::string& url) {
    auto client = local_http_client(*context.services);
    if (!client) return exchange->finish(std::move(client).take_error());
    // Shared with the end callback, so the collected body is still there when the spawned task
    // calls finish() on the reader.
    auto reader = std::make_shared<LocalResponseReader>(kWeatherBodyLimit);
    HttpRequest request = make_local_request("GET", url);
    request.timeout = kOpenMeteoTimeLimit;
    run_local_exchange(**client, request, exchange->registration->cancelled(), reader->stream_handler(),
                       [exchange, reader](ExchangeEnd end, std::string) mutable {
                           // Moved on, so the client's thread never drops the last hold.
                           Runtime::instance().spawn([exchange = std::move(exchange), reader = std::move(reader), end] {
                               switch (end) {
                                   case ExchangeEnd::cancelled: return exchange->finish(fail(kRequestCancelled));
                                   case ExchangeEnd::unreachable:
                                       return exchange->finish(fail(kWeatherServiceUnreachable));
                                   // An interrupted body is first marked as failed, then goes
                                   // through the reader like a completed one, so the reader
                                   // decides what the answer is. Cancelled and unreachable
                                   // requests return earlier with fixed errors and do not consult
                                   // it.
                                   case ExchangeEnd::interrupted: reader->body_failed(); break;
                                   case ExchangeEnd::completed: break;
                               }
                               exchange->finish_response(reader->finish());
                           });
                       });
}

void send_qweather(const WeatherRequestContext& context, const std::shared_ptr<WeatherExchange>& exchange,
                   WeatherRequest& request) {
    // The path is checked before the folder is resolved or a file is read, so a refused path gives
    // the same error whether or not a provider is bound.
    if (!is_qweather_path(request.path)) return exchange->finish(fail(kQWeatherPathRefused));
    auto folder = context.config_dir();
    if (!folder) return exchange->finish(std::move(folder).take_error());
    auto configuration = load_weather_provider_config(*folder);
    if (!configuration) return exchange->finish(std::move(configuration).take_error());
    if (!*configuration) return exchange->finish(fail(kWeatherNotBound));
    // Path and query are moved out of the request here, so it must not be read after this point.
    QWeatherCall call{.config_dir = *folder,
                      .path = std::move(request.path),
                      .now_ms = context.corrected_now(),
                      .configuration = std::move(**configuration),
                      .query = std::move(request.query),
                      .cancel = exchange->registration->cancelled()};
    qweather_request(context.services, std::move(call),
                     [exchange](Result<LocalResponse> response) { exchange->finish_response(std::move(response)); });
}

// The limits are inclusive and count bytes: a path of 2048 bytes passes and one of 2049 does not.
// A Chinese character in UTF-8 counts as three.
bool arguments_too_long(const WeatherRequest& request) {
    if (request.path.size() > kWeatherMaxPathBytes || request.query.size() > kWeatherMaxQueryMembers) return true;
    for (const auto& [name, value] : request.query) {
        if (value.size() > kWeatherMaxQueryValueBytes) return true;
    }
    return false;
}

}  // namespace

OpenMeteoHosts OpenMeteoHosts::from_endpoints(const EndpointTable& table) {
    OpenMeteoHosts hosts;
    hosts.forecast_ = origin_of(table.url("open-meteo-forecast"));
    hosts.geocoding_ = origin_of(table.url("open-meteo-geocoding"));
    return hosts;
}

Result<std::string> OpenMeteoHosts::request_url(std::string_view path, const QueryParameters& query) const {
    auto parsed = parse_web_url(path);
    if (!parsed) return fail(kWeatherUrlInvalid);
    WebUrl url = std::move(parsed).value();
    // Host and path alone are not enough: the URL must also use https and carry no user name or
    // password.
    const bool plain = url.scheme == "https" && url.username.empty() && !url.password && !url.host.empty();
    // Each host is paired with its own path, so the forecast host with the search path is refused
    // unless both endpoints share one origin.
    const bool allowed = (matches(forecast_, url) && url.path == kForecastPath) ||
                         (matches(geocoding_, url) && url.path == kPlaceSearchPath);
    if (!plain || !allowed) return fail(kOpenMeteoRefused);
    url.query = form_urlencoded(query);
    url.fragment.reset();
    // The text sent is rebuilt from the same parsed parts that were checked above, not copied from
    // the page's string.
    return url.href();
}

const OpenMeteoHosts& open_meteo_hosts() {
    // Never destroyed: request threads may still read it while exit tears down statics.
    static const OpenMeteoHosts* hosts = new OpenMeteoHosts(OpenMeteoHosts::from_endpoints(endpoints()));
    return *hosts;
}

bool is_qweather_path(std::string_view path) {
    for (auto fixed : kQWeatherPaths) {
        if (path == fixed) return true;
    }
    if (!path.starts_with(kAlertPrefix)) return false;
    // For "/weatheralert/v1/current/39.90/116.40" the rest is "39.90/116.40", split at the slash
    // into two numbers. "39.90" alone fails for want of a slash, and "39.90/116.40/1" fails
    // because the second part still holds one.
    const std::string_view rest = path.substr(kAlertPrefix.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view second = rest.substr(slash + 1);
    if (second.find('/') != std::string_view::npos) return false;
    return is_bounded_decimal(rest.substr(0, slash)) && is_bounded_decimal(second);
}

std::string weather_answer_text(const LocalResponse& response) {
    // An ordered object keeps the members as inserted; a plain nlohmann object would sort them and
    // put body first.
    nlohmann::ordered_json answer;
    answer["status"] = response.status;
    answer["contentType"] = response.content_type;
    answer["body"] = response.body;
    return to_json_text(answer);
}

// Until the exchange exists, errors go straight to `done`; afterwards every exit goes through the
// exchange, so the slot is released too. A refusal can call `done` before this function returns,
// so callers must be ready for that. The context's open_meteo pointer must be set for "open-meteo"
// requests, since it is used without a null test.
void native_weather_request(const WeatherRequestContext& context, WeatherRequest request,
                            std::function<void(Result<std::string>)> done) {
    if (auto main = ensure_main_window(request.window); !main) return done(std::move(main).take_error());
    if (arguments_too_long(request)) return done(fail(kWeatherArgumentsTooLong));
    auto registration = register_local_request(context.services, request.request_id);
    if (!registration) return done(std::move(registration).take_error());

    auto exchange = std::make_shared<WeatherExchange>();
    exchange->registration = std::move(registration).value();
    exchange->done = std::move(done);
    // Comes after registration and `done` are filled in, because a cancellation may use both as
    // soon as it is watched.
    exchange->watch_cancellation();

    if (request.provider == "open-meteo") {
        auto url = context.open_meteo->request_url(request.path, request.query);
        if (!url) return exchange->finish(std::move(url).take_error());
        return send_open_meteo(context, exchange, *url);
    }
    if (request.provider == "qweather") return send_qweather(context, exchange, request);
    exchange->finish(fail(kWeatherProviderRefused));
}

}  // namespace quorvel::services
