#include "desktop/update.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/http_client.hpp"
#include "platform/known_folders.hpp"
#include "platform/process_spawner.hpp"
#include "support/ascii_case.hpp"
#include "support/base64.hpp"
#include "support/endpoints.hpp"
#include "support/text_trim.hpp"

namespace quorvel::embedded {
std::string_view update_signing_public_key();
}

namespace quorvel::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kPemBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kPemEnd = "-----END PUBLIC KEY-----";
constexpr std::size_t kPemShortest = 50;
// The DER SubjectPublicKeyInfo header of an Ed25519 key (RFC 8410), before the 32 key bytes.
constexpr std::string_view kEd25519KeyPrefix{"\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12};
constexpr std::size_t kEd25519KeyBytes = 32;
constexpr std::size_t kEd25519SignatureBytes = 64;
constexpr auto kPolicyTimeout = 20s;

std::atomic<bool> update_in_progress{false};

using support::lower_ascii;

constexpr std::string_view kKeyNotConfigured = "更新签名公钥尚未配置";

HttpRequest policy_request(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    request.timeout = kPolicyTimeout;
    request.connect_timeout = kPolicyTimeout;
    request.follow_redirects = false;
    request.https_only = true;
    request.max_body_bytes = std::numeric_limits<std::size_t>::max();  // bounded by the reader below
    return request;
}

// A GET whose body is read up to `cap` bytes (the rest is not read).
struct CappedReply {
    long status = 0;
    std::string body;
    bool read_failed = false;  // the head came, the body did not
    std::string error;         // transport failure text
};

bool get_capped(HttpClient& client, std::string url, std::size_t cap, CappedReply& reply) {
    bool head_seen = false;
    HttpStreamHandler handler;
    handler.on_head = [&](const HttpResponseHead& head) {
        head_seen = true;
        reply.status = head.status;
        return !(head.status >= 400 && head.status <= 599);
    };
    handler.on_data = [&](std::string_view chunk) {
        reply.body.append(chunk.substr(0, cap - reply.body.size()));
        return reply.body.size() < cap;
    };
    auto head = client.stream(policy_request(std::move(url)), std::move(handler));
    if (!head) {
        reply.error = head.error();
        reply.read_failed = head_seen;
        return false;
    }
    return true;
}

Result<std::string> fetch_policy_body(HttpClient& client, const std::string& url) {
    CappedReply reply;
    if (!get_capped(client, url, kPolicyLimitBytes + 1, reply)) return fail(reply.error);
    if (reply.status >= 400 && reply.status <= 599) return fail(http_status_error_text(reply.status, url));
    if (reply.body.size() > kPolicyLimitBytes) return fail("更新策略超过大小限制");
    return std::move(reply.body);
}

Result<std::string> fetch_signature(HttpClient& client, const std::string& url) {
    CappedReply reply;
    if (!get_capped(client, url, kSignatureReadBytes, reply)) {
        return fail(reply.read_failed ? "无法读取安装包发布签名" : "无法获取安装包发布签名");
    }
    if (reply.status >= 400 && reply.status <= 599) return fail("无法获取安装包发布签名");
    return std::move(reply.body);
}

// The 32 key bytes of the built-in PEM text.
Result<std::string> release_key(std::string_view pem) {
    pem = support::trim_ascii_space(pem);
    if (pem.size() < kPemShortest || !pem.starts_with(kPemBegin) || !pem.ends_with(kPemEnd))
        return fail(std::string(kKeyNotConfigured));
    auto body = pem.substr(kPemBegin.size(), pem.size() - kPemBegin.size() - kPemEnd.size());
    auto der = base64_decode_standard(split_pem_body_lines(body));
    if (!der || der->size() != kEd25519KeyPrefix.size() + kEd25519KeyBytes || !der->starts_with(kEd25519KeyPrefix))
        return fail("更新签名公钥无效");
    return der->substr(kEd25519KeyPrefix.size());
}

bool ed25519_verifies(std::string_view key, std::string_view signature, std::string_view message) {
    if (signature.size() != kEd25519SignatureBytes) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> public_key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                    key.size()),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!public_key || !context) return false;
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) != 1) return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

bool is_hex_sha256(std::string_view text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

Status start_installer(const fs::path& installer, const InstallActions& actions) {
    platform::SpawnRequest request;
    request.program = installer.string();
    request.detached = true;  // nobody waits for the installer
    auto started = actions.spawner.spawn(request);
    if (!started) {
        std::error_code ignored;
        fs::remove(installer, ignored);
        return fail("无法启动更新安装程序：" + started.error());
    }
    return {};
}

}  // namespace

std::string split_pem_body_lines(std::string_view body) {
    std::string joined;
    for (char c : body) {
        if (!support::is_ascii_space(c)) joined.push_back(c);
    }
    return joined;
}

Result<UpdateSettings> update_settings_of_build(std::string running_version) {
    UpdateSettings settings;
    settings.account_base = endpoints().url("quorvel-account");
    settings.downloads_base = endpoints().url("quorvel-downloads");
    settings.public_key_pem = std::string(embedded::update_signing_public_key());
    settings.running_version = std::move(running_version);
    settings.extra_ca_file = endpoints().ca_file();
    auto temporary = platform::known_folders().temporary();
    if (!temporary) return fail("无法创建更新临时文件：" + temporary.error());
    settings.temporary_folder = std::move(temporary).value();
    return settings;
}

std::string expected_installer_url(std::string_view downloads_base, std::string_view version,
                                   std::string_view sha256_lower) {
    std::string url(downloads_base);
    for (std::string_view piece : {kUpdatePlatform, version, sha256_lower, kInstallerFileName}) {
        url += "/";
        url += piece;
    }
    return url;
}

Status verify_update_release(HttpClient& policy_client, const UpdateSettings& settings,
                             std::string_view expected_version, std::string_view update_url,
                             std::string_view update_sha256) {
    if (!is_hex_sha256(update_sha256)) return fail(std::string(kReleaseMismatch));
    std::string expected = expected_installer_url(settings.downloads_base, expected_version, lower_ascii(update_sha256));
    if (update_url != expected) return fail(std::string(kReleaseMismatch));
    auto signature = fetch_signature(policy_client, std::string(update_url) + ".sig");
    if (!signature) return std::move(signature).take_error();
    auto key = release_key(settings.public_key_pem);
    if (!key) return std::move(key).take_error();
    if (!ed25519_verifies(*key, *signature, update_url)) return fail("安装包发布签名验证失败，已取消更新");
    return {};
}

Result<nlohmann::ordered_json> check_and_install_update(const UpdateSettings& settings,
                                                        std::string_view expected_version, ProgressSink& progress,
                                                        const InstallActions& actions) {
    // A build made without a release key could verify no release: it says so at
    // once, before it asks the maker's services anything.
    if (std::all_of(settings.public_key_pem.begin(), settings.public_key_pem.end(), support::is_ascii_space))
        return fail(std::string(kKeyNotConfigured));
    std::unique_ptr<HttpClient> policy_client;
    try {
        policy_client = std::make_unique<HttpClient>(HttpClientOptions{.extra_ca_file = settings.extra_ca_file});
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    auto body = fetch_policy_body(*policy_client, settings.account_base + std::string(kVersionControlPath));
    if (!body) return std::move(body).take_error();
    auto policy = read_update_policy(*body);
    if (!policy) return std::move(policy).take_error();
    if (auto offered = check_update_offer(settings.running_version, *policy, expected_version); !offered)
        return std::move(offered).take_error();
    if (auto verified = verify_update_release(*policy_client, settings, expected_version, *policy->update_url,
                                              *policy->update_sha256);
        !verified) {
        return std::move(verified).take_error();
    }
    policy_client.reset();
    auto installer = download_installer(*policy->update_url, *policy->update_sha256, progress,
                                        {settings.temporary_folder, settings.extra_ca_file});
    if (!installer) return std::move(installer).take_error();
    if (auto started = start_installer(*installer, actions); !started) return std::move(started).take_error();
    if (actions.request_exit) actions.request_exit();
    nlohmann::ordered_json result;
    result["status"] = "installing";
    result["path"] = nullptr;
    result["backupPath"] = nullptr;
    return result;
}

std::optional<UpdateInProgressGuard> UpdateInProgressGuard::try_acquire() {
    if (update_in_progress.exchange(true)) return std::nullopt;
    return UpdateInProgressGuard();
}

bool UpdateInProgressGuard::held_now() { return update_in_progress.load(); }

UpdateInProgressGuard::~UpdateInProgressGuard() {
    if (held_) update_in_progress.exchange(false);
}

}  // namespace quorvel::desktop
