/*
 * Serves published byte strings and redirects over the fake HTTP server, and provides the keys,
 * signatures and hashes that tests of downloads need. Each route's handler first asks the shared
 * state for an injected fault, and only without one gives its normal answer, which for files may
 * be a byte range. The handlers hold that state by shared pointer, so a fault set later also
 * reaches paths published earlier. The signing helpers report failure by an empty string.
 */
#include "fakes/release_host.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <charconv>
#include <mutex>

#include "build_paths.hpp"

namespace quorvel::test {
namespace {

// Accepts plain decimal digits only: empty text, signs and spaces give none, and so does a number
// too large for 64 bits.
std::optional<std::uint64_t> digits(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The complete file with the default status 200. The body shares `bytes` with the other answers,
// so a large file is not copied per request.
FakeResponse whole(const std::shared_ptr<const std::string>& bytes) {
    FakeResponse response;
    response.headers = {{"Accept-Ranges", "bytes"}, {"Content-Type", "application/octet-stream"}};
    response.shared_body = FakeResponse::SharedBody{bytes};
    return response;
}

}  // namespace

// Both ends of a range are inclusive. For 1000 bytes, "bytes=200-299" sends 100 bytes from 200,
// "bytes=-300" sends 700 to 999, and "bytes=900-5000" is cut to 900 to 999.
FakeResponse ranged_answer(const std::shared_ptr<const std::string>& bytes, const std::string* range_header) {
    const std::uint64_t size = bytes->size();
    if (!range_header) return whole(bytes);
    std::string_view range = *range_header;
    // Several ranges, another unit or a malformed header: the whole file, as many hosts do.
    if (!range.starts_with("bytes=") || range.find(',') != std::string_view::npos) return whole(bytes);
    range.remove_prefix(6);
    auto dash = range.find('-');
    if (dash == std::string_view::npos) return whole(bytes);
    auto first_text = range.substr(0, dash);
    auto last_text = range.substr(dash + 1);
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (first_text.empty()) {  // the last n bytes
        auto suffix = digits(last_text);
        if (!suffix) return whole(bytes);
        // Ruling out an empty file here also keeps `size - 1` below from wrapping around.
        if (*suffix == 0 || size == 0) {
            return FakeResponse{.status = 416, .headers = {{"Content-Range", "bytes */" + std::to_string(size)}}};
        }
        // A suffix longer than the file selects all of it, still answered with 206.
        first = *suffix >= size ? 0 : size - *suffix;
        last = size - 1;
    } else {
        auto from = digits(first_text);
        // For an empty file `size - 1` wraps to the largest value; "bytes=0-" then passes the
        // order check and gets 416 from the size check below.
        auto to = last_text.empty() ? std::optional<std::uint64_t>(size - 1) : digits(last_text);
        if (!from || !to || *to < *from) return whole(bytes);
        if (*from >= size) {
            return FakeResponse{.status = 416, .headers = {{"Content-Range", "bytes */" + std::to_string(size)}}};
        }
        first = *from;
        last = std::min(*to, size - 1);
    }
    FakeResponse response;
    response.status = 206;
    response.headers = {{"Accept-Ranges", "bytes"},
                        {"Content-Type", "application/octet-stream"},
                        {"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                              std::to_string(size)}};
    response.shared_body = FakeResponse::SharedBody{bytes, static_cast<std::size_t>(first),
                                                    static_cast<std::size_t>(last - first + 1)};
    return response;
}

struct FakeReleaseHost::Shared {
    std::mutex mutex;
    Fault fault;

    // The fault is copied under the lock and called after its release, so a slow one does not
    // block other requests and it may itself call `fault`. None means the normal answer applies.
    std::optional<FakeResponse> fault_for(const FakeRequest& request) {
        Fault current;
        {
            std::lock_guard lock(mutex);
            current = fault;
        }
        if (!current) return std::nullopt;
        return current(request);
    }
};

FakeReleaseHost::FakeReleaseHost() : shared_(std::make_shared<Shared>()) {}

// The handler owns shares of the bytes and the fault state, so it does not depend on the caller
// keeping either. With `ranges` false the Range header is ignored and the whole file is sent.
void FakeReleaseHost::publish(const std::string& path, std::shared_ptr<const std::string> bytes, bool ranges) {
    server_.route(path, [shared = shared_, bytes, ranges](const FakeRequest& request) {
        if (auto faulty = shared->fault_for(request)) return *faulty;
        return ranged_answer(bytes, ranges ? request.header("Range") : nullptr);
    });
}

void FakeReleaseHost::redirect(const std::string& path, const std::string& location, int status) {
    server_.route(path, [shared = shared_, location, status](const FakeRequest& request) {
        if (auto faulty = shared->fault_for(request)) return *faulty;
        return FakeResponse{.status = status, .headers = {{"Location", location}}, .body = "moved"};
    });
}

// Replaces the previous fault for all paths; an empty one restores normal answers.
void FakeReleaseHost::fault(Fault fault) {
    std::lock_guard lock(shared_->mutex);
    shared_->fault = std::move(fault);
}

// Gives one entry per request to the path, with an empty string for a request without a Range
// header, so the size is also the request count.
std::vector<std::string> FakeReleaseHost::ranges_requested(std::string_view path) const {
    std::vector<std::string> ranges;
    for (const auto& request : server_.requests()) {
        if (request.path != path) continue;
        const std::string* range = request.header("Range");
        ranges.push_back(range ? *range : "");
    }
    return ranges;
}

bool test_release_key_available() {
#ifdef QUORVEL_HAS_UPDATE_TEST_KEY
    return true;
#else
    return false;
#endif
}

namespace {

// Ed25519 takes the whole message in one call and names no separate digest, hence the null digest
// argument. Its signature is 64 bytes. A null key gives an empty result, so callers can pass on a
// failed load unchecked.
std::string ed25519_sign(EVP_PKEY* key, std::string_view message) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1) return {};
    std::string signature(64, '\0');
    std::size_t size = signature.size();
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
        return {};
    }
    signature.resize(size);
    return signature;
}

}  // namespace

// Empty when the build has no test key, or when its file cannot be opened or parsed.
std::string sign_with_test_release_key(std::string_view message) {
#ifdef QUORVEL_HAS_UPDATE_TEST_KEY
    std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(QUORVEL_UPDATE_TEST_PRIVATE_KEY, "r"), &BIO_free);
    if (!file) return {};
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    return ed25519_sign(key.get(), message);
#else
    (void)message;
    return {};
#endif
}

// Each object generates a key pair of its own. The pointer is held as void, so the deleter casts
// it back before freeing.
Ed25519TestKey::Ed25519TestKey()
    : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), [](void* key) { EVP_PKEY_free(static_cast<EVP_PKEY*>(key)); }) {
}

std::string Ed25519TestKey::public_pem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    if (!out || PEM_write_bio_PUBKEY(out.get(), static_cast<EVP_PKEY*>(key_.get())) != 1) return {};
    char* data = nullptr;
    // `data` points into memory owned by the BIO, so the text is copied into the string before the
    // BIO is freed.
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string Ed25519TestKey::sign(std::string_view message) const {
    return ed25519_sign(static_cast<EVP_PKEY*>(key_.get()), message);
}

// Writes each digest byte as two lowercase digits, high half first: 0xA7 becomes "a7". The 32
// bytes of SHA-256 give 64 characters.
std::string sha256_hex_of(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0x0f]);
    }
    return text;
}

}  // namespace quorvel::test
