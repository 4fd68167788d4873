/*
 * Judges a requested URL against a fixed allow-list, fetches it and answers with a small JSON
 * text. The list is built from the endpoint table and the built-in manifest; check() turns a URL
 * into an ObservationTarget whose host picks the reader and whose cap bounds the body.
 * native_observation_request refuses early on the calling thread, then moves registration, target
 * and callback into one shared ObservationExchange. The client feeds the reader inside that
 * exchange, and finish() later builds the answer, releases the registration and calls back, in
 * that order.
 */
#include "services/local_observations.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "services/local_response.hpp"
#include "support/base64.hpp"
#include "support/endpoints.hpp"
#include "support/json_write.hpp"
#include "support/runtime.hpp"
#include "support/digits.hpp"
#include "support/logger.hpp"

namespace quorvel::embedded {
std::string_view catalogue_sources_json();
}

namespace quorvel::services {
namespace {

constexpr Logger kCatalogueLog{"catalogue"};
constexpr std::string_view kCeaReportPath = "/datashare/report.shtml";
// The prefixes here end in a slash. is_hypocentre_path counts on that for its length arithmetic,
// so keep it when changing one.
constexpr std::string_view kNiedHypocentrePrefix = "/img_svr/webservice/hypo/eew/";
constexpr std::string_view kNiedImagePrefix = "/img_svr/data/map_img/RealTimeImg/";
constexpr std::string_view kSiteListPath = "/SiteList/sitelist.json";
constexpr std::string_view kRealTimeDataPrefix = "/RealTimeData/";
constexpr std::array<std::string_view, 4> kImageLayers = {"jma_s", "jma_b", "acmap_s", "acmap_b"};

// Gives one piece more than there are separators: "a//b" yields "a", "" and "b", and empty text
// yields one empty piece. The pieces are views into the caller's text, which must outlive them.
std::vector<std::string_view> split_all(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

// Expects a path that already starts with kNiedHypocentrePrefix; path_fits_family tests that
// first. The subtraction can't wrap: the prefix ends in a slash and ".json" has none, so the two
// can't overlap. A name such as "20240101120000.json" passes, while "2024.json" fails on its
// length.
bool is_hypocentre_path(std::string_view path) {
    if (!std::string_view(path).ends_with(".json")) return false;
    auto stamp = path.substr(kNiedHypocentrePrefix.size(), path.size() - kNiedHypocentrePrefix.size() - 5);
    return stamp.size() == 14 && support::all_ascii_digits(stamp);
}

bool is_realtime_image_path(std::string_view path) {
    if (!std::string_view(path).starts_with(kNiedImagePrefix)) return false;
    auto pieces = split_all(path.substr(kNiedImagePrefix.size()), '/');
    // Exactly layer, folder and file, so an extra or missing slash is refused.
    // "jma_s/20240101/20240101120000.jma_s.gif" is a fitting remainder.
    if (pieces.size() != 3) return false;
    const auto layer = pieces[0];
    const auto folder = pieces[1];
    const auto file = pieces[2];
    if (std::find(kImageLayers.begin(), kImageLayers.end(), layer) == kImageLayers.end()) return false;
    if (folder.size() != 8 || !support::all_ascii_digits(folder)) return false;
    // The layer is repeated in the file name and must agree with the folder:
    // "jma_s/.../20240101120000.jma_b.gif" is refused.
    const std::string suffix = "." + std::string(layer) + ".gif";
    if (!std::string_view(file).ends_with(suffix)) return false;
    return is_realtime_image_stamp(file.substr(0, file.size() - suffix.size()), folder);
}

bool is_realtime_data_path(std::string_view path) {
    if (!std::string_view(path).starts_with(kRealTimeDataPrefix) || !std::string_view(path).ends_with(".json")) return false;
    // Sizes are unsigned, so the subtraction below relies on prefix and ".json" both fitting.
    if (path.size() < kRealTimeDataPrefix.size() + 5) return false;
    auto middle = path.substr(kRealTimeDataPrefix.size(), path.size() - kRealTimeDataPrefix.size() - 5);
    // Splitting at the first slash is enough: in "20240101/x/20240101120000" the second half keeps
    // its own slash and fails the stamp test.
    auto parts = split_at_first_slash(middle);
    return parts && is_dated_stamp_pair(parts->first, parts->second);
}

// The query is part of the rule: the cea_datashare page needs one, while the other two hosts
// refuse even an empty query if the parser reports it as present.
bool path_fits_family(ObservationHost host, const WebUrl& url) {
    switch (host) {
        case ObservationHost::cea_datashare:
            return url.path == kCeaReportPath && has_ground_motion_list_page(url.query);
        case ObservationHost::nied:
            if (url.query) return false;
            if (std::string_view(url.path).starts_with(kNiedHypocentrePrefix)) return is_hypocentre_path(url.path);
            return is_realtime_image_path(url.path);
        case ObservationHost::strong_motion_cdn:
            if (url.query) return false;
            return url.path == kSiteListPath || is_realtime_data_path(url.path);
        case ObservationHost::catalogue: return false;
    }
    return false;
}

// An unparsable URL gives an empty host, which family_of can't match because it turns away URLs
// without a host. A bad endpoint setting thus disables its family and nothing else.
ObservationAllowList::Origin origin_of(std::string_view url_text) {
    auto parsed = parse_web_url(url_text);
    if (!parsed) return {};
    return {parsed->host, parsed->port};
}

// "scheme://host[:port]" of a configured base URL, normalised.
std::optional<std::string> normalised_origin(std::string_view url_text) {
    auto parsed = parse_web_url(url_text);
    if (!parsed || parsed->host.empty()) return std::nullopt;
    std::string origin = parsed->scheme + "://" + parsed->host;
    if (parsed->port) origin += ":" + std::to_string(*parsed->port);
    return origin;
}

nlohmann::ordered_json rebased_manifest(const EndpointTable& table) {
    nlohmann::ordered_json manifest = catalogue_source_manifest();
    for (auto& [id, source] : manifest.items()) {
        auto url = source.find("url");
        if (url == source.end() || !url->is_string()) continue;
        auto origin = normalised_origin(table.url("catalogue-" + id));
        auto parsed = parse_web_url(url->get<std::string>());
        if (!origin || !parsed) continue;
        std::string rebased = *origin + parsed->path;
        if (parsed->query) rebased += "?" + *parsed->query;
        *url = rebased;
    }
    return manifest;
}

// The answer's body as read from a host other than the strong-motion CDN:
// untouched bytes under the cap.
struct RawObservationReader {
    explicit RawObservationReader(std::size_t body_cap) : cap(body_cap) {}

    std::size_t cap;
    long status = 0;
    std::string content_type{kObservationDefaultContentType};
    std::string body;
    bool too_large = false;

    // The handler holds a plain pointer to this reader, so the reader must stay at the same
    // address and outlive the transfer.
    HttpStreamHandler stream_handler() {
        HttpStreamHandler handler;
        handler.on_head = [this](const HttpResponseHead& head) {
            status = head.status;
            content_type = visible_header_value(head, "content-type").value_or(std::string(kObservationDefaultContentType));
            return true;
        };
        handler.on_data = [this](std::string_view chunk) {
            // Comparing with the room left avoids an overflowing sum, and body never grows past
            // cap, so the subtraction can't wrap. With a cap of 1048576 and 1048000 bytes held, a
            // chunk of 576 fits and one of 577 sets too_large without being appended.
            if (chunk.size() > cap - body.size()) {
                too_large = true;
                return false;
            }
            body.append(chunk);
            return true;
        };
        return handler;
    }
};

// Base64 lets arbitrary bytes travel in JSON text, at a third more size: a full 1048576-byte body
// becomes 1398104 characters. The ordered object keeps the members in the order they are assigned.
std::string answer_text(long status, const std::string& content_type, std::string_view body) {
    nlohmann::ordered_json answer;
    answer["status"] = status;
    answer["contentType"] = content_type;
    answer["base64"] = base64_encode_standard(body);
    return to_json_text(answer);
}

// One request from registration to answer. Lives until the answer is given.
struct ObservationExchange {
    std::unique_ptr<LocalRequest> registration;
    ObservationTarget target;
    std::function<void(Result<std::string>)> done;
    // native_observation_request fills exactly one of the two readers before the exchange starts;
    // outcome() relies on it when it dereferences raw_reader without a test.
    std::optional<LocalResponseReader> cdn_reader;
    std::optional<RawObservationReader> raw_reader;

    Result<std::string> outcome(ExchangeEnd end) {
        switch (end) {
            case ExchangeEnd::cancelled: return fail(kRequestCancelled);
            case ExchangeEnd::unreachable: return fail(kObservationUnreachable);
            case ExchangeEnd::interrupted:
                if (cdn_reader) return fail(kResponseInterrupted);
                return fail(kObservationInterrupted);
            case ExchangeEnd::completed: break;
        }
        if (cdn_reader) {
            auto response = cdn_reader->finish();
            if (!response) return std::move(response).take_error();
            return answer_text(response->status, response->content_type, response->body);
        }
        // An oversized body becomes an error here rather than a shortened answer.
        if (raw_reader->too_large) return fail(kObservationTooLarge);
        return answer_text(raw_reader->status, raw_reader->content_type, raw_reader->body);
    }

    void finish(ExchangeEnd end) {
        auto result = outcome(end);
        // The slot is free before the page hears the answer, so it may reuse the id at once.
        registration.reset();
        done(std::move(result));
    }
};

}  // namespace

const nlohmann::ordered_json& catalogue_source_manifest() {
    // Never destroyed, like the allow-list below.
    static const nlohmann::ordered_json* manifest = [] {
        // Runs inside the static's initialiser, so threads arriving together on first use wait for
        // a single parse.
        try {
            return new nlohmann::ordered_json(nlohmann::ordered_json::parse(embedded::catalogue_sources_json()));
        } catch (const std::exception&) {
            kCatalogueLog.line("catalogue source manifest");
            std::abort();
        }
    }();
    return *manifest;
}

// Pairs are split before decoding, so a separator that only appears through form_decode can't
// start a new pair. One matching pair is enough whatever else the query holds; a name without "="
// counts as having an empty value and doesn't match.
bool has_ground_motion_list_page(const std::optional<std::string>& query) {
    if (!query) return false;
    for (auto pair : split_all(*query, '&')) {
        auto equals = pair.find('=');
        auto name = form_decode(pair.substr(0, equals));
        auto value = equals == std::string_view::npos ? std::string() : form_decode(pair.substr(equals + 1));
        if (name == "PAGEID" && value == "ground_motion_list") return true;
    }
    return false;
}

std::optional<std::pair<std::string_view, std::string_view>> split_at_first_slash(std::string_view text) {
    auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return std::make_pair(text.substr(0, slash), text.substr(slash + 1));
}

// The folder's digits need no test of their own, since it must equal the first eight characters of
// an all-digit stamp. Only the shape is checked, not the calendar: "20249999" with
// "20249999000000" passes.
bool is_dated_stamp_pair(std::string_view folder, std::string_view stamp) {
    return folder.size() == 8 && stamp.size() == 14 && stamp.substr(0, 8) == folder && support::all_ascii_digits(stamp);
}

// The folder's length is left to the caller: an empty folder would be a prefix of any stem.
// is_realtime_image_path has already required eight digits.
bool is_realtime_image_stamp(std::string_view stem, std::string_view folder) {
    return stem.size() == 14 && support::all_ascii_digits(stem) && std::string_view(stem).starts_with(folder);
}

ObservationAllowList ObservationAllowList::from_endpoints(const EndpointTable& table) {
    ObservationAllowList list;
    list.manifest_ = std::make_shared<const nlohmann::ordered_json>(rebased_manifest(table));
    list.cea_datashare_ = origin_of(table.url("cea-datashare"));
    list.nied_ = origin_of(table.url("nied-lmoni"));
    list.strong_motion_cdn_ = origin_of(table.url("strong-motion-cdn"));
    return list;
}

// Compares the text byte for byte, with no normalisation. The returned pointer leads into the
// shared manifest, so it is valid only while this list or a copy of it exists.
const nlohmann::ordered_json* ObservationAllowList::find_catalogue_source_by_url(std::string_view text) const {
    if (!manifest_->is_object()) return nullptr;
    for (const auto& [id, source] : manifest_->items()) {
        auto url = source.find("url");
        if (url != source.end() && url->is_string() && url->get_ref<const std::string&>() == text) return &source;
    }
    return nullptr;
}

// A URL without a port passes here even if its origin names one; family_of then finds no match
// because the ports differ.
bool ObservationAllowList::port_allowed(const WebUrl& url) const {
    if (!url.port) return true;
    // A configured origin with a port of its own (a local test server) admits exactly that port.
    for (const Origin* origin : {&cea_datashare_, &nied_, &strong_motion_cdn_}) {
        if (origin->port && origin->host == url.host && origin->port == url.port) return true;
    }
    return false;
}

// Host and port must both agree. If two families are configured on one origin, the earlier test
// wins and the later family's paths are refused.
std::optional<ObservationHost> ObservationAllowList::family_of(const WebUrl& url) const {
    if (url.host.empty()) return std::nullopt;
    auto matches = [&](const Origin& origin) { return origin.host == url.host && origin.port == url.port; };
    if (matches(cea_datashare_)) return ObservationHost::cea_datashare;
    if (matches(nied_)) return ObservationHost::nied;
    if (matches(strong_motion_cdn_)) return ObservationHost::strong_motion_cdn;
    return std::nullopt;
}

Result<ObservationTarget> ObservationAllowList::check(std::string_view url_text) const {
    if (url_text.size() > kObservationMaxUrlBytes) return fail(kObservationUrlTooLong);
    auto parsed = parse_web_url(url_text);
    if (!parsed) return fail(kObservationUrlInvalid);
    ObservationTarget target;
    target.url = std::move(parsed).value();
    const WebUrl& url = target.url;
    const auto family = family_of(url);

    // An exact manifest match skips the scheme, credential, port, fragment and path rules below,
    // which is how a source rebased onto a plain http origin gets through.
    if (!find_catalogue_source_by_url(url_text)) {
        if (url.scheme != "https" || !url.username.empty() || url.password || !port_allowed(url) || url.fragment) {
            return fail(kObservationUrlRefused);
        }
        if (!family || !path_fits_family(*family, url)) return fail(kObservationInterfaceRefused);
    }
    // A manifest source on a family's origin keeps that family's host, and so its reader; other
    // manifest sources count as catalogue.
    target.host = family.value_or(ObservationHost::catalogue);
    // Looked up by the parsed URL's href, the form that is requested, so the larger cap and the
    // User-Agent follow that spelling and not the caller's.
    target.manifest_source = find_catalogue_source_by_url(url.href()) != nullptr;
    target.body_cap = target.manifest_source ? kManifestBodyCap : kObservationBodyCap;
    return target;
}

const ObservationAllowList& observation_allow_list() {
    // Never destroyed: a command thread may still be judging a URL while exit
    // tears down static objects.
    static const ObservationAllowList* list = new ObservationAllowList(ObservationAllowList::from_endpoints(endpoints()));
    return *list;
}

void native_observation_request(const std::shared_ptr<LocalServices>& services, const ObservationAllowList& allow,
                                std::string_view window, std::string_view request_id, std::string_view url,
                                std::function<void(Result<std::string>)> done) {
    // Each failure up to the client lookup calls done on the calling thread and returns. The URL
    // is judged before registering, so a refused one takes no request slot.
    if (auto main = ensure_main_window(window); !main) return done(std::move(main).take_error());
    auto target = allow.check(url);
    if (!target) return done(std::move(target).take_error());
    auto registration = register_local_request(services, request_id);
    if (!registration) return done(std::move(registration).take_error());
    auto client = local_http_client(*services);
    if (!client) return done(std::move(client).take_error());

    // Shared ownership keeps the readers alive for their handlers and carries the exchange through
    // the end callback into the blocking task.
    auto exchange = std::make_shared<ObservationExchange>();
    exchange->registration = std::move(registration).value();
    exchange->target = std::move(target).value();
    exchange->done = std::move(done);

    HttpRequest request = make_local_request("GET", exchange->target.url.href());
    request.timeout = kObservationTimeout;
    if (exchange->target.manifest_source) request.headers.push_back({"User-Agent", kCatalogueUserAgent});
    HttpStreamHandler handler;
    if (exchange->target.host == ObservationHost::strong_motion_cdn) {
        // The reader is built in place inside the exchange before its handler is taken, so the
        // handler's pointer stays good.
        handler = exchange->cdn_reader.emplace(exchange->target.body_cap).stream_handler();
    } else {
        handler = exchange->raw_reader.emplace(exchange->target.body_cap).stream_handler();
    }
    const CancelToken cancel = exchange->registration->cancelled();
    run_local_exchange(**client, request, cancel, std::move(handler), [exchange](ExchangeEnd end, std::string) {
        // Encoding up to 4 MiB as Base64 is no work for the client's thread.
        Runtime::instance().spawn_blocking([exchange, end] { exchange->finish(end); });
    });
}

}  // namespace quorvel::services
