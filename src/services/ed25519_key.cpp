/*
 * Makes, stores, reads and uses Ed25519 keys through OpenSSL. A pair holds only the raw seed and
 * the public key derived from it; OpenSSL key objects are built for each call and freed at its
 * end. The documents are fixed byte strings with the raw keys put between them, so reading one is
 * a matter of comparing its length and fixed parts rather than general DER parsing.
 */
#include "services/ed25519_key.hpp"

#include <algorithm>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace quorvel::services {
namespace {

using namespace std::string_view_literals;

// The fixed parts of the documents (see the header).
constexpr std::string_view kPkcs8V1Head = "\x30\x2E\x02\x01\x00\x30\x05\x06\x03\x2B\x65\x70\x04\x22\x04\x20"sv;
constexpr std::string_view kPkcs8V2Head = "\x30\x51\x02\x01\x01\x30\x05\x06\x03\x2B\x65\x70\x04\x22\x04\x20"sv;
// The sv suffix keeps the closing zero byte: made from a plain char pointer, this view would have
// 2 bytes instead of 3. The same holds for kSpkiHead.
constexpr std::string_view kPkcs8V2PublicKeyTag = "\x81\x21\x00"sv;
constexpr std::string_view kSpkiHead = "\x30\x2A\x30\x05\x06\x03\x2B\x65\x70\x03\x21\x00"sv;
// 16 bytes of head and 32 of seed.
constexpr std::size_t kPkcs8V1Bytes = 48;
// 16 bytes of head, 32 of seed, 3 of tag and 32 of public key.
constexpr std::size_t kPkcs8V2Bytes = 83;

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextDeleter>;

// Gives an empty pointer when OpenSSL refuses, so callers must test it before use.
Pkey private_key_of(std::span<const std::uint8_t, kEd25519SeedBytes> seed) {
    return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

// The view borrows the bytes and is good only while they live; the callers append it to a string
// at once.
std::string_view bytes_of(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

Result<Ed25519KeyPair> Ed25519KeyPair::from_seed(std::span<const std::uint8_t, kEd25519SeedBytes> seed) {
    Pkey key = private_key_of(seed);
    if (!key) return fail("Ed25519 key rejected");
    Ed25519KeyPair pair;
    std::copy(seed.begin(), seed.end(), pair.seed_.begin());
    // Goes in as the buffer's size and comes back as the number of bytes written, hence the second
    // comparison below.
    std::size_t length = pair.public_key_.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), pair.public_key_.data(), &length) != 1 ||
        length != pair.public_key_.size()) {
        return fail("Ed25519 public key unavailable");
    }
    return pair;
}

// OPENSSL_cleanse is used because a plain memset just before the object's end may be optimised
// away. This also wipes the local pair in from_seed when that returns.
Ed25519KeyPair::~Ed25519KeyPair() { OPENSSL_cleanse(seed_.data(), seed_.size()); }

Result<std::string> Ed25519KeyPair::sign(std::string_view message) const {
    Pkey key = private_key_of(seed_);
    MdContext context(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL takes the whole
    // message in one call for this key type.
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return fail("Ed25519 signing unavailable");
    }
    std::string signature(kEd25519SignatureBytes, '\0');
    std::size_t length = signature.size();
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        length != kEd25519SignatureBytes) {
        return fail("Ed25519 signing failed");
    }
    return signature;
}

std::string Ed25519KeyPair::pkcs8_v2() const {
    std::string document(kPkcs8V2Head);
    document += bytes_of(seed_);
    document += kPkcs8V2PublicKeyTag;
    document += bytes_of(public_key_);
    return document;
}

std::string Ed25519KeyPair::subject_public_key_info() const {
    std::string document(kSpkiHead);
    document += bytes_of(public_key_);
    return document;
}

// The length picks the form first, which also keeps the later reads in bounds: at least 48 bytes
// are present, and the seed is bytes 16 to 47.
Result<Ed25519KeyPair> parse_ed25519_pkcs8(std::string_view der) {
    std::string_view head;
    if (der.size() == kPkcs8V1Bytes) {
        head = kPkcs8V1Head;
    } else if (der.size() == kPkcs8V2Bytes) {
        head = kPkcs8V2Head;
        // The tag sits at offset 16 + 32 = 48, between the seed and the public key.
        if (der.substr(head.size() + kEd25519SeedBytes, kPkcs8V2PublicKeyTag.size()) != kPkcs8V2PublicKeyTag) {
            return fail("not an Ed25519 PKCS#8 public key field");
        }
    } else {
        return fail("not an Ed25519 PKCS#8 document");
    }
    if (der.substr(0, head.size()) != head) return fail("not an Ed25519 PKCS#8 document");
    std::array<std::uint8_t, kEd25519SeedBytes> seed{};
    std::copy_n(der.begin() + static_cast<std::ptrdiff_t>(head.size()), seed.size(), seed.begin());
    auto pair = Ed25519KeyPair::from_seed(seed);
    // The local copy is wiped before returning, whether or not from_seed succeeded; the pair has
    // its own copy of the seed by then.
    OPENSSL_cleanse(seed.data(), seed.size());
    return pair;
}

bool verify_ed25519(std::span<const std::uint8_t, kEd25519PublicKeyBytes> public_key, std::string_view message,
                    std::string_view signature) {
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
    MdContext context(EVP_MD_CTX_new());
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    // Compared with 1 because OpenSSL may return a negative number on an error, which would count
    // as true. A wrong signature and a failed call both give false.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace quorvel::services
