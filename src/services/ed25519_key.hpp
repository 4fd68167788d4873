#pragma once
// Ed25519 key pairs as the weather signing key uses them: made from a 32-byte
// seed, signed with OpenSSL, and kept on disk as a PKCS#8 private-key document.
//
// The documents are read and written by a small codec of our own, because
// OpenSSL 3.0 refuses the version-2 document that carries the public key.
// Layouts (DER, all lengths in short form):
//   version 1, 48 bytes: 30 2E | 02 01 00 | 30 05 06 03 2B 65 70 | 04 22 04 20 <seed 32>
//   version 2, 83 bytes: 30 51 | 02 01 01 | 30 05 06 03 2B 65 70 | 04 22 04 20 <seed 32>
//                        | 81 21 00 <public key 32>
// The public key is always derived from the seed; one embedded in a document
// is not trusted.
//   SubjectPublicKeyInfo, 44 bytes: 30 2A 30 05 06 03 2B 65 70 03 21 00 <public key 32>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvel::services {

inline constexpr std::size_t kEd25519SeedBytes = 32;
inline constexpr std::size_t kEd25519PublicKeyBytes = 32;
inline constexpr std::size_t kEd25519SignatureBytes = 64;

class Ed25519KeyPair {
public:
    // Derives the public key; fails only when the crypto library does.
    static Result<Ed25519KeyPair> from_seed(std::span<const std::uint8_t, kEd25519SeedBytes> seed);

    Ed25519KeyPair(const Ed25519KeyPair& other) = default;
    Ed25519KeyPair& operator=(const Ed25519KeyPair& other) = default;
    ~Ed25519KeyPair();

    const std::array<std::uint8_t, kEd25519PublicKeyBytes>& public_key() const { return public_key_; }

    // The 64-byte signature of `message` (deterministic, RFC 8032).
    Result<std::string> sign(std::string_view message) const;

    // The 83-byte PKCS#8 version-2 document, with the public key.
    std::string pkcs8_v2() const;

    // The 44-byte SubjectPublicKeyInfo of the public key.
    std::string subject_public_key_info() const;

private:
    Ed25519KeyPair() = default;
    std::array<std::uint8_t, kEd25519SeedBytes> seed_{};
    std::array<std::uint8_t, kEd25519PublicKeyBytes> public_key_{};
};

// Reads a version-1 or version-2 document of the layouts above; a short English
// text names what did not fit.
Result<Ed25519KeyPair> parse_ed25519_pkcs8(std::string_view der);

// Whether `signature` is a valid signature of `message` under `public_key`.
bool verify_ed25519(std::span<const std::uint8_t, kEd25519PublicKeyBytes> public_key, std::string_view message,
                    std::string_view signature);

}  // namespace quorvel::services
