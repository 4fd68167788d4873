/*
 * Stores and reports a language-model provider setting, and relays one chat request to that
 * provider while streaming the answer back as JSON events. A setup call takes a lock, optionally
 * saves, and then answers a status read back from storage. A request is checked and registered
 * first, then prepared from the stored setting, and from there one shared exchange object carries
 * the byte count, the first failure cause and the callbacks. The transfer's handlers push events
 * through that object, and its end callback turns the way the transfer ended into the single
 * answer.
 */
#include "services/local_intelligence.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "services/local_config.hpp"
#include "services/local_response.hpp"
#include "shell/shell.hpp"
#include "support/json_write.hpp"
#include "support/text_trim.hpp"

namespace quorvel::services {
namespace {

using nlohmann::json;

constexpr std::string_view kChatCompletionsPath = "/chat/completions";

std::string base_url_text(const WebUrl& url) {
    std::string text = url.href();
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// ---- setup ----

Result<std::string> checked_base_url(const json& input) {
    // `find` on a JSON value that is not an object gives `end()`, so calling it ahead of the
    // `is_object` test does no harm.
    auto member = input.find("baseUrl");
    if (!input.is_object() || member == input.end() || !member->is_string()) return fail(kIntelligenceBaseUrlInvalid);
    auto url = validate_api_base_url(member->get_ref<const std::string&>(), false);
    if (!url) return std::move(url).take_error();
    return base_url_text(*url);
}

Result<std::string> checked_model(const json& input) {
    auto member = input.find("model");
    if (member == input.end() || !member->is_string()) return fail(kIntelligenceModelInvalid);
    auto model = support::trim_unicode_space(member->get_ref<const std::string&>());
    // The limit counts bytes after trimming: 200 ASCII letters pass, while 67 three-byte
    // characters (201 bytes) do not.
    if (model.empty() || model.size() > kIntelligenceModelMaxBytes) return fail(kIntelligenceModelInvalid);
    return std::string(model);
}

// The encryptedToken value to store.
Result<json> decided_token(const IntelligenceStorage& storage, const json& config, const json& input) {
    // Three cases: a missing member keeps the stored token, null or a blank string clears it, and
    // any other string is sealed as the new one.
    auto member = input.find("apiToken");
    if (member == input.end()) {
        // A token is kept only if it still opens; the plaintext is thrown away. Otherwise a save
        // would succeed and leave a credential that no request could use.
        if (auto opened = decrypt_model_credential(storage, config); !opened) return std::move(opened).take_error();
        auto stored = config.find("encryptedToken");
        return stored == config.end() ? json(nullptr) : *stored;
    }
    if (member->is_null()) return json(nullptr);
    if (!member->is_string()) return fail(kIntelligenceTokenInvalid);
    auto token = support::trim_unicode_space(member->get_ref<const std::string&>());
    if (token.size() > kIntelligenceTokenMaxBytes) return fail(kIntelligenceTokenTooLong);
    if (token.empty()) return json(nullptr);
    auto sealed = encrypt_model_credential(storage, token);
    if (!sealed) return std::move(sealed).take_error();
    return json(std::move(sealed).value());
}

Status save_setup(const IntelligenceStorage& storage, const json& input) {
    // Starting from the stored config means a malformed file blocks the save instead of being
    // overwritten, and members other than the three assigned below survive.
    auto config = load_intelligence_provider_config(storage);
    if (!config) return std::move(config).take_error();
    auto base_url = checked_base_url(input);
    if (!base_url) return std::move(base_url).take_error();
    auto model = checked_model(input);
    if (!model) return std::move(model).take_error();
    // Decided after the address and the model, because sealing may write a new key to the
    // credential store and a refused input should not cause that. Nothing reaches the config file
    // until all three have passed.
    auto token = decided_token(storage, *config, input);
    if (!token) return std::move(token).take_error();
    (*config)["baseUrl"] = std::move(base_url).value();
    (*config)["model"] = std::move(model).value();
    (*config)["encryptedToken"] = std::move(token).value();
    return write_local_config_atomically(storage.config_dir / kIntelligenceConfigFile, local_config_text(*config));
}

Result<json> setup_status(const IntelligenceStorage& storage) {
    auto config = load_intelligence_provider_config(storage);
    if (!config) return std::move(config).take_error();
    // The token is really opened, not just looked for, because the label needs its last
    // characters. One that cannot be opened makes the whole status an error.
    auto token = decrypt_model_credential(storage, *config);
    if (!token) return std::move(token).take_error();
    json status = json::object();
    status["configurationSupported"] = true;
    status["configured"] = token->has_value();
    status["tokenLabel"] = *token ? json(mask_label(**token)) : json(nullptr);
    status["baseUrl"] = (*config)["baseUrl"];
    status["model"] = (*config)["model"];
    status["message"] = *token ? kIntelligenceTokenStored : kIntelligenceNoToken;
    return status;
}

// ---- request ----

struct PreparedRequest {
    std::string url;
    std::string token;
    std::string body;
};

// Runs after the request is registered, so each failure here is answered through the exchange.
Result<PreparedRequest> prepare_request(const IntelligenceStorageSource& source, const json& body) {
    auto storage = source();
    if (!storage) return std::move(storage).take_error();
    auto config = load_intelligence_provider_config(*storage);
    if (!config) return std::move(config).take_error();
    auto token = decrypt_model_credential(*storage, *config);
    if (!token) return std::move(token).take_error();
    // Having no token is an ordinary state for the setup status, but a request cannot go out
    // without one.
    if (!*token) return fail(kIntelligenceTokenMissing);
    // Loading already checked this address; it is parsed again to get the `WebUrl` that the
    // endpoint is built from.
    auto base = validate_api_base_url((*config)["baseUrl"].get<std::string>(), false);
    if (!base) return std::move(base).take_error();
    // libcurl sends header values as given: a line break in the token would end
    // the header and start another.
    if (!is_sendable_header_value(**token)) return fail(kIntelligenceUnreachable);
    return PreparedRequest{chat_completions_url(*base), std::move(**token),
                           outgoing_intelligence_body(body, (*config)["model"].get<std::string>())};
}

// One streamed request from registration to answer; lives until the answer is given.
struct IntelligenceExchange {
    // Holds the request id's slot; resetting it frees the id.
    std::unique_ptr<LocalRequest> registration;
    IntelligenceEventSink push;
    std::function<void(Status)> done;
    std::size_t total = 0;
    std::optional<std::string> failure;  // why the handler stopped the transfer

    bool take_head(const HttpResponseHead& head) {
        // The answer bound counts the body that follows the latest head.
        total = 0;
        const auto content_type =
            visible_header_value(head, "content-type").value_or(std::string(kDefaultLocalContentType));
        return forward(intelligence_headers_event(static_cast<std::uint16_t>(head.status), content_type));
    }

    bool take_chunk(std::string_view chunk) {
        // `total` never exceeds the maximum, so the subtraction cannot wrap, whereas adding first
        // could overflow. With 2,097,000 bytes counted, a chunk of 152 still passes and one of 153
        // stops the transfer.
        if (chunk.size() > kIntelligenceAnswerMaxBytes - total) {
            failure = kIntelligenceAnswerTooLarge;
            return false;
        }
        total += chunk.size();
        for (auto piece : answer_pieces(chunk)) {
            if (!forward(intelligence_chunk_event(piece))) return false;
        }
        return true;
    }

    // A refused push is recorded as the cause here, so `outcome` can report a closed window rather
    // than a broken connection.
    bool forward(std::string event) {
        if (push(std::move(event))) return true;
        failure = kIntelligenceWindowClosed;
        return false;
    }

    Status outcome(ExchangeEnd end) {
        switch (end) {
            case ExchangeEnd::cancelled: return fail(kRequestCancelled);
            case ExchangeEnd::unreachable: return fail(kIntelligenceUnreachable);
            // A transfer stopped by a handler and one broken by the network both end as
            // interrupted; only the recorded failure tells them apart.
            case ExchangeEnd::interrupted: return fail(failure.value_or(kIntelligenceInterrupted));
            case ExchangeEnd::completed: break;
        }
        if (failure) return fail(*failure);
        // The end event goes out only after a completed transfer with no failure, so the page can
        // take it as proof that the answer is whole.
        if (!push(intelligence_end_event())) return fail(kIntelligenceWindowClosed);
        return {};
    }

    void finish(Status result) {
        // The slot is free before the page hears the answer, so it may reuse the id at once.
        registration.reset();
        done(std::move(result));
    }

    // The callbacks share ownership of the exchange, which keeps it alive after the starting call
    // has returned. The exchange does not store the handler, so no ownership cycle forms.
    HttpStreamHandler stream_handler(const std::shared_ptr<IntelligenceExchange>& self) {
        HttpStreamHandler handler;
        handler.on_head = [self](const HttpResponseHead& head) { return self->take_head(head); };
        handler.on_data = [self](std::string_view chunk) { return self->take_chunk(chunk); };
        return handler;
    }
};

HttpRequest chat_request(const PreparedRequest& prepared) {
    HttpRequest request = make_local_request("POST", prepared.url);
    // The token must have passed `is_sendable_header_value`, as `prepare_request` ensures.
    request.headers.push_back({"Authorization", "Bearer " + prepared.token});
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = prepared.body;
    return request;
}

}  // namespace

IntelligenceEventSink channel_event_sink(const std::shared_ptr<shell::Shell>& shell, shell::Channel channel) {
    // The weak pointer keeps a long answer from holding the shell alive; once the shell is gone
    // the sink returns false and the transfer stops.
    std::weak_ptr<shell::Shell> weak = shell;
    return [weak, channel = std::move(channel)](std::string event) {
        auto alive = weak.lock();
        if (!alive) return false;
        const auto labels = alive->window_labels();
        if (std::find(labels.begin(), labels.end(), channel.window_label()) == labels.end()) return false;
        channel.send_text(std::move(event));
        return true;
    };
}

Result<json> intelligence_setup_request(LocalServices& services, std::string_view window,
                                        const IntelligenceStorageSource& storage_source,
                                        const std::optional<json>& input) {
    if (auto main = ensure_main_window(window); !main) return std::move(main).take_error();
    // Taken after the window check, so a refused window never waits. It must stay in scope to the
    // end, so that the save and the status read see the same file.
    auto held = services.setup_lock.acquire();
    auto storage = storage_source();
    if (!storage) return std::move(storage).take_error();
    if (input && !input->is_null()) {
        if (auto saved = save_setup(*storage, *input); !saved) return std::move(saved).take_error();
    }
    // Read back from storage instead of echoed from the input, so the page sees what was really
    // saved.
    return setup_status(*storage);
}

Result<std::string> checked_intelligence_body(const json& body) {
    std::string text;
    try {
        // `dump` throws when a string holds invalid UTF-8; that is caught here and becomes an
        // ordinary failure.
        text = body.dump();
    } catch (const json::exception&) {
        return fail(kIntelligenceBodyInvalid);
    }
    // The size is that of the compact text as received. "model" and "max_tokens" are set later, so
    // the text sent can be slightly longer than this bound.
    if (text.size() > kIntelligenceBodyMaxBytes || !body.is_object()) return fail(kIntelligenceBodyTooLarge);
    auto messages = body.find("messages");
    if (messages == body.end() || !messages->is_array() || messages->size() > kIntelligenceMaxMessages) {
        return fail(kIntelligenceBodyTooLarge);
    }
    return text;
}

std::string outgoing_intelligence_body(json body, std::string_view model) {
    // Overwrites whatever the page sent under these two names; `body` is a copy, so the caller's
    // value stays as it was.
    body["model"] = std::string(model);
    body["max_tokens"] = kIntelligenceMaxTokens;
    return to_json_text(body);
}

std::string chat_completions_url(const WebUrl& base) {
    std::string url = base_url_text(base);
    if (!std::string_view(url).ends_with(kChatCompletionsPath)) url += kChatCompletionsPath;
    return url;
}

bool is_sendable_header_value(std::string_view value) {
    for (char c : value) {
        // Where `char` is signed, a byte such as 0xE2 would be negative and count as a control
        // byte without this cast. Tab (0x09) is refused too.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

// The pieces are views into `chunk` and must be used while its buffer lives. 20000 bytes give
// 8192, 8192 and 3616; an empty chunk gives none, and so no event.
std::vector<std::string_view> answer_pieces(std::string_view chunk) {
    std::vector<std::string_view> pieces;
    while (!chunk.empty()) {
        pieces.push_back(chunk.substr(0, kIntelligencePieceBytes));
        chunk.remove_prefix(pieces.back().size());
    }
    return pieces;
}

std::string intelligence_headers_event(std::uint16_t status, std::string_view content_type) {
    // The ordered type writes the members in the order they are set, where plain `json` would sort
    // them by name.
    nlohmann::ordered_json event;
    event["kind"] = "headers";
    event["status"] = status;
    event["contentType"] = content_type;
    return to_json_text(event);
}

std::string intelligence_chunk_event(std::string_view piece) {
    // Written by hand: this runs for every piece of every answer, on the client's thread.
    static const auto kDecimal = [] {
        std::array<std::string, 256> texts;
        for (int value = 0; value < 256; ++value) texts[static_cast<std::size_t>(value)] = std::to_string(value);
        return texts;
    }();
    constexpr std::string_view head = R"({"kind":"chunk","data":[)";
    std::string event;
    // A byte takes at most three digits and a comma, and the last 2 are for the closing "]}", so
    // the string never has to grow.
    event.reserve(head.size() + piece.size() * 4 + 2);
    event += head;
    for (std::size_t i = 0; i < piece.size(); ++i) {
        if (i > 0) event += ',';
        // Bytes go out as numbers because a piece may end in the middle of a UTF-8 character,
        // which a JSON string could not carry. "hi" becomes 104,105.
        event += kDecimal[static_cast<unsigned char>(piece[i])];
    }
    event += "]}";
    return event;
}

std::string intelligence_end_event() { return R"({"kind":"end"})"; }

// Refusals call `done` before this function returns, so the caller must be ready for that. Once
// the exchange exists, `finish` is the only way to answer, because it also frees the request id.
void native_intelligence_request(const std::shared_ptr<LocalServices>& services, std::string_view window,
                                 std::string_view request_id, const json& body, IntelligenceStorageSource storage,
                                 IntelligenceEventSink push, std::function<void(Status)> done) {
    if (auto main = ensure_main_window(window); !main) return done(std::move(main));
    if (auto checked = checked_intelligence_body(body); !checked) return done(std::move(checked).take_error());
    auto registration = register_local_request(services, request_id);
    if (!registration) return done(std::move(registration).take_error());

    auto exchange = std::make_shared<IntelligenceExchange>();
    exchange->registration = std::move(registration).value();
    exchange->push = std::move(push);
    exchange->done = std::move(done);

    auto prepared = prepare_request(storage, body);
    // Tested before the preparation's own error, so a request cancelled while the storage was
    // being read is answered as cancelled even if preparing it failed.
    if (exchange->registration->cancelled().cancelled()) return exchange->finish(fail(kRequestCancelled));
    if (!prepared) return exchange->finish(std::move(prepared).take_error());
    auto client = local_http_client(*services);
    if (!client) return exchange->finish(std::move(client).take_error());
    const CancelToken cancel = exchange->registration->cancelled();
    run_local_exchange(**client, chat_request(*prepared), cancel, exchange->stream_handler(exchange),
                       [exchange](ExchangeEnd end, std::string) { exchange->finish(exchange->outcome(end)); });
}

}  // namespace quorvel::services
