/*
 * Carries out the weather setup commands: creating keys, storing and testing a binding, choosing a
 * provider and clearing it all. Each command holds the setup lock while a short-lived WeatherSetup
 * object performs the action, then builds its status report by reading the files again, so the
 * report shows what is on disk. The usual path is to generate a key, register its public half with
 * the provider and save the identifiers. Three things on disk work together: the binding, the key
 * pair and a separate selection file naming the provider in use.
 */
#include "services/weather_setup.hpp"

#include <array>
#include <future>

#include <nlohmann/json.hpp>

#include "platform/file_replace.hpp"
#include "services/local_config.hpp"
#include "services/qweather_client.hpp"
#include "services/weather_provider.hpp"
#include "support/json_read.hpp"
#include "support/json_write.hpp"
#include "support/text_length.hpp"
#include "support/text_trim.hpp"

namespace quorvel::services {
namespace {

// The inner quotes belong to the value: the selection file is parsed as JSON, and its content must
// be a JSON string for the comparison in status() to match.
constexpr std::string_view kOpenMeteoSelection = "\"open-meteo\"";
constexpr std::string_view kQWeatherSelection = "\"qweather\"";
constexpr std::string_view kProofPath = "/geo/v2/city/lookup";
constexpr std::int64_t kStoredTimeLimitMs = 10'000;
constexpr std::int64_t kStoredRequestsPerSecond = 5;

constexpr std::array<std::pair<std::string_view, WeatherSetupAction>, 7> kActions = {{
    {"status", WeatherSetupAction::status},
    {"generate_key", WeatherSetupAction::generate_key},
    {"rotate_key", WeatherSetupAction::rotate_key},
    {"save", WeatherSetupAction::save},
    {"clear", WeatherSetupAction::clear},
    {"use_open_meteo", WeatherSetupAction::use_open_meteo},
    {"use_qweather", WeatherSetupAction::use_qweather},
}};

// scheme "://" host [":" port], the port only when it is not the scheme's default.
std::string origin_text(const WebUrl& url) {
    std::string origin = url.scheme + "://" + url.host;
    if (url.port) origin += ":" + std::to_string(*url.port);
    return origin;
}

// Serves one command and keeps a reference to the caller's context, so it must not outlive that
// call. The folder and the time are fixed at construction, and all steps of a command use the same
// ones.
class WeatherSetup {
public:
    WeatherSetup(const WeatherSetupContext& context, std::filesystem::path folder, std::int64_t now_ms)
        : context_(context), folder_(std::move(folder)), now_ms_(now_ms) {}

    Status run(WeatherSetupAction action, const std::optional<nlohmann::json>& setup) {
        switch (action) {
            // Nothing to do here, because weather_setup_request builds the report after every
            // successful action.
            case WeatherSetupAction::status: return {};
            case WeatherSetupAction::generate_key: return generate_key();
            case WeatherSetupAction::rotate_key: return rotate_key();
            case WeatherSetupAction::save: return save(setup);
            case WeatherSetupAction::clear: return clear();
            case WeatherSetupAction::use_open_meteo: return select(kOpenMeteoSelection);
            case WeatherSetupAction::use_qweather: return use_qweather();
        }
        return {};
    }

    Result<std::string> status(std::uint64_t revision) const;

private:
    std::filesystem::path file(std::string_view name) const { return folder_ / name; }

    Status select(std::string_view selection) const {
        return write_local_config_atomically(file(kWeatherSelectionFile), selection);
    }

    // Creates a key just when there is none. An existing file that cannot be read or parsed
    // returns its error instead of being replaced, and a usable key is kept, so repeating the
    // command does not invalidate a public key already registered. Replacing a key takes
    // rotate_key.
    Status generate_key() {
        auto key = load_qweather_private_key(folder_);
        if (!key) return std::move(key).take_error();
        if (*key) return {};
        return rotate_key();
    }

    Status rotate_key() {
        // The context may supply its own random source; a null pointer means the system's.
        auto& random = context_.random ? *context_.random : platform::system_random();
        std::array<std::uint8_t, kEd25519SeedBytes> seed{};
        if (!random.fill(seed)) return fail(kWeatherKeyGenerationFailed);
        auto generated = Ed25519KeyPair::from_seed(seed);
        seed.fill(0);
        if (!generated) return fail(kWeatherKeyGenerationFailed);
        const std::string document = generated->pkcs8_v2();
        // The new document is parsed back before anything is written, so a key the loader's parser
        // would reject does not replace the stored one. The public file is then made from this
        // reparsed pair and so matches the private document.
        auto reread = parse_ed25519_pkcs8(document);
        if (!reread) return fail(kWeatherKeyGenerationFailed);
        auto written = write_private_local_config_atomically(file(kWeatherPrivateKeyFile),
                                                             pem_encode(kPkcs8PemLabel, document));
        if (!written) return written;
        // Written after the private key, which is the one that counts: status() derives the public
        // key it reports from the private file and does not read this one.
        return write_local_config_atomically(file(kWeatherPublicKeyFile), encode_ed25519_public_pem(*reread));
    }

    // Checks the input, tries it against the live service, stores it, then selects it. The
    // selection comes last so that it does not switch to the new binding before that is on disk. A
    // failure up to and including the live test leaves the files as they were.
    Status save(const std::optional<nlohmann::json>& setup) {
        if (!setup) return fail(kWeatherSetupMissing);
        auto api_host = read_weather_setup_input(*setup, "apiHost");
        if (!api_host) return std::move(api_host).take_error();
        auto host = validate_api_base_url(*api_host, true);
        if (!host) return std::move(host).take_error();
        auto project = read_weather_setup_input(*setup, "projectId");
        if (!project) return std::move(project).take_error();
        auto credential = read_weather_setup_input(*setup, "credentialId");
        if (!credential) return std::move(credential).take_error();
        const std::string key_path = file(kWeatherPrivateKeyFile).string();
        // The path becomes a JSON string, and nlohmann's default dump throws on text that is not
        // UTF-8, so it is refused here with a readable error.
        if (!is_valid_utf8(key_path)) return fail(kWeatherConfigDirNotText);

        nlohmann::json candidate = {
            {"schemaVersion", 1},
            {"provider", "qweather"},
            {"apiHost", origin_text(*host)},
            {"projectId", *project},
            {"credentialId", *credential},
            {"privateKeyPath", key_path},
            {"requestTimeoutMs", kStoredTimeLimitMs},
            {"maxRequestsPerSecond", kStoredRequestsPerSecond},
        };
        if (auto proved = prove(candidate); !proved) return proved;
        auto written = write_local_config_atomically(file(kWeatherProviderFile), local_config_text(candidate));
        if (!written) return written;
        return select(kQWeatherSelection);
    }

    // One live request with the candidate binding; nothing is written before it passed.
    Status prove(const nlohmann::json& candidate) const {
        // Turns the callback into a blocking wait. The lambda can capture the promise by reference
        // because this frame stays in place until the answer is set. It relies on the client
        // calling back exactly once: a second set_value would throw.
        std::promise<Result<LocalResponse>> answered;
        auto answer = answered.get_future();
        QWeatherCall call{.config_dir = folder_,
                          .path = std::string(kProofPath),
                          .now_ms = now_ms_,
                          .configuration = candidate,
                          .query = {{"lang", "zh"}, {"location", "北京"}, {"number", "20"}, {"range", "cn"}}};
        qweather_request(context_.services, std::move(call),
                         [&answered](Result<LocalResponse> response) { answered.set_value(std::move(response)); });
        auto response = answer.get();
        if (!response) return std::move(response).take_error();
        auto body = json_read::parse_strict(response->body);
        if (!body) return fail(kWeatherProofUnreadable);
        // The HTTP status alone does not prove the binding: the JSON body must also carry its own
        // code, as the string "200". A numeric 200, a missing code or a body that is not an object
        // is refused.
        auto code = body->is_object() ? body->find("code") : body->end();
        const bool accepted = response->status == 200 && body->is_object() && code != body->end() &&
                              code->is_string() && code->get_ref<const std::string&>() == "200";
        if (!accepted) return fail(kWeatherProofRefused);
        return {};
    }

    Status clear() const {
        // The switch to the open service comes before the deletions, so if a removal fails and
        // stops the loop, the selection no longer names the provider whose files are partly gone.
        if (auto selected = select(kOpenMeteoSelection); !selected) return selected;
        for (auto name : {kWeatherProviderFile, kWeatherPrivateKeyFile, kWeatherPublicKeyFile}) {
            if (!platform::remove_file_if_present(file(name))) return fail(kWeatherClearFailed);
        }
        return {};
    }

    // Selects a binding that is already stored, without a live test. Both files must load: a
    // damaged one returns its own error, and a missing one counts as not bound.
    Status use_qweather() const {
        auto configuration = load_weather_provider_config(folder_);
        if (!configuration) return std::move(configuration).take_error();
        auto key = load_qweather_private_key(folder_);
        if (!key) return std::move(key).take_error();
        if (!*configuration || !*key) return fail(kWeatherNotBound);
        return select(kQWeatherSelection);
    }

    const WeatherSetupContext& context_;
    std::filesystem::path folder_;
    std::int64_t now_ms_;
};

// Here `configured` means that the binding file is present, with or without a key. That differs
// from the report's "configured" member, which needs both.
const char* status_message(bool configured, bool has_key) {
    if (configured) return has_key ? "和风天气凭据已配置" : "本机和风私钥缺失，请重新配置";
    return has_key ? "公钥已生成，请在和风控制台创建凭据" : "尚未配置和风天气";
}

Result<std::string> WeatherSetup::status(std::uint64_t revision) const {
    auto configuration = load_weather_provider_config(folder_);
    if (!configuration) return std::move(configuration).take_error();
    auto key = load_qweather_private_key(folder_);
    if (!key) return std::move(key).take_error();
    auto selection = parse_local_config(file(kWeatherSelectionFile));
    if (!selection) return std::move(selection).take_error();

    const bool has_config = configuration->has_value();
    const bool has_key = key->has_value();
    // Without a usable selection the provider follows from the binding: present means "qweather",
    // absent means "open-meteo". A stored selection overrides this when it is one of the two known
    // strings, even with no binding; any other JSON value compares unequal and is ignored, so the
    // string read below cannot throw.
    std::string provider = has_config ? "qweather" : "open-meteo";
    if (*selection && (**selection == "qweather" || **selection == "open-meteo")) {
        provider = (*selection)->get<std::string>();
    }

    nlohmann::ordered_json status;
    status["configurationSupported"] = true;
    status["configured"] = has_config && has_key;
    status["hasKeyPair"] = has_key;
    status["providerId"] = provider;
    status["publicKey"] = has_key ? nlohmann::ordered_json(encode_ed25519_public_pem(**key)) : nullptr;
    // Set to null first so that the three members exist without a binding too; filling them in
    // later keeps their place in the ordered object.
    status["apiHostLabel"] = nullptr;
    status["projectIdLabel"] = nullptr;
    status["credentialIdLabel"] = nullptr;
    if (has_config) {
        const auto& stored = **configuration;
        // Parsed again because the loader checks the host but returns just the stored JSON. The
        // label shows the host name without scheme or port.
        auto host = validate_api_base_url(stored["apiHost"].get<std::string>(), true);
        if (!host) return std::move(host).take_error();
        status["apiHostLabel"] = host->host;
        status["projectIdLabel"] = mask_label(stored["projectId"].get<std::string>());
        status["credentialIdLabel"] = mask_label(stored["credentialId"].get<std::string>());
    }
    status["message"] = status_message(has_config, has_key);
    status["revision"] = revision;
    return to_json_text(status);
}

}  // namespace

// Matches the whole text, case included; an unknown name gives an empty optional.
std::optional<WeatherSetupAction> weather_setup_action(std::string_view text) {
    for (const auto& [name, action] : kActions) {
        if (name == text) return action;
    }
    return std::nullopt;
}

Result<std::string> read_weather_setup_input(const nlohmann::json& setup, const char* member) {
    if (!setup.is_object()) return fail(kWeatherSetupFieldInvalid);
    auto found = setup.find(member);
    if (found == setup.end() || !found->is_string()) return fail(kWeatherSetupFieldInvalid);
    // The limit applies after trimming and counts bytes, so surrounding spaces do not use it up. "
    // abc " is returned as "abc", while a text of spaces alone is refused as empty.
    const auto text = support::trim_ascii_space(found->get_ref<const std::string&>());
    if (text.empty() || text.size() > kWeatherSetupFieldMaxBytes) return fail(kWeatherSetupFieldInvalid);
    return std::string(text);
}

Result<std::string> weather_setup_request(const WeatherSetupContext& context, const std::string& window,
                                          WeatherSetupAction action, const std::optional<nlohmann::json>& setup) {
    if (window != "main") return fail(kWeatherSetupMainWindowOnly);
    const std::int64_t now_ms = context.corrected_now();
    // Held until this function returns, so the action, the revision and the report belong together
    // and no other setup command can come in between.
    auto held = context.services->setup_lock.acquire();
    auto folder = context.config_dir();
    if (!folder) return std::move(folder).take_error();

    WeatherSetup setup_run(context, *folder, now_ms);
    if (auto done = setup_run.run(action, setup); !done) return std::move(done).take_error();
    std::uint64_t revision = context.services->weather_revision.load();
    // Failed actions have already returned and are not counted. fetch_add gives the value before
    // the addition, hence the + 1: from 4 the counter goes to 5 and the report says 5. A
    // successful action counts even if it changed nothing, such as generate_key with a key in
    // place.
    if (action != WeatherSetupAction::status) revision = context.services->weather_revision.fetch_add(1) + 1;
    return setup_run.status(revision);
}

}  // namespace quorvel::services
