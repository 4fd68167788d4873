/*
 * Creates a self-signed certificate authority in memory, writes its certificate to a temporary
 * folder and signs server certificates with its key. Authority and server certificates share one
 * path: make_certificate fills in the basic fields, add_extension adds the extensions, and the
 * signature comes last. The authority is built once per process, and its folder is removed when it
 * is destroyed. Failures in the checked OpenSSL steps are thrown as exceptions.
 */
#include "fakes/test_ca.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>

namespace quorvel::test {
namespace {

// Turns an OpenSSL free function into a deleter type, so the pointers below release their objects
// on every path, exceptions included.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

KeyPtr make_key() {
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// The context lets OpenSSL derive values: "hash" is computed from the certificate's public key,
// and "keyid:always" copies the issuer's subject key identifier. Both must therefore be in place
// before the call.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(extension != nullptr, "extension");
    // X509_add_ext stores a copy, so the original is still ours to free.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// The result is unsigned, so callers can still add extensions. A null issuer makes the certificate
// name itself as issuer.
CertPtr make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer) {
    CertPtr cert(X509_new());
    check(cert != nullptr, "certificate");
    // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial_bytes[16];
    RAND_bytes(serial_bytes, sizeof serial_bytes);
    // With the top bit clear, the serial needs no leading zero byte in DER and stays within 16
    // bytes.
    serial_bytes[0] &= 0x7f;
    BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
    BN_free(serial);
    // Starting an hour in the past keeps the certificate valid for a clock that runs a little
    // behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    return cert;
}

std::string to_pem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    // The data still belongs to the BIO, so it is copied into the string before the BIO is freed.
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string to_pem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // Without a cipher the key is written unencrypted and loads without a passphrase.
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

bool is_ip_address(const std::string& text) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

}  // namespace

struct TestCa::Keys {
    KeyPtr key;
    CertPtr cert;
};

const TestCa& TestCa::instance() {
    static TestCa authority;
    return authority;
}

TestCa::TestCa() : keys_(std::make_unique<Keys>()) {
    keys_->key = make_key();
    keys_->cert = make_certificate(keys_->key.get(), "Quorvel Test CA", nullptr);
    X509* cert = keys_->cert.get();
    add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert, cert, NID_subject_key_identifier, "hash");
    // The signature covers all fields and extensions, so nothing may be changed after it.
    check(X509_sign(cert, keys_->key.get(), EVP_sha256()) > 0, "signing the CA");
    ca_pem_ = to_pem(cert);

    std::random_device random;
    // The random number keeps test processes running side by side out of each other's folders.
    folder_ = std::filesystem::temp_directory_path() / ("quorvel-test-ca-" + std::to_string(random()));
    std::filesystem::create_directories(folder_);
    ca_file_ = folder_ / "ca.pem";
    // The temporary stream closes at the end of this statement, so the file is flushed before a
    // client opens it.
    std::ofstream(ca_file_, std::ios::binary) << ca_pem_;

    // Comes after the authority's key and certificate are complete, as issue() uses both.
    localhost_ = issue({"localhost", "127.0.0.1", "::1"});
}

TestCa::~TestCa() {
    std::error_code ignored;
    // The error_code overload reports a failed removal there instead of throwing from the
    // destructor.
    std::filesystem::remove_all(folder_, ignored);
}

TestCertificate TestCa::issue(const std::vector<std::string>& names) const {
    KeyPtr key = make_key();
    CertPtr cert = make_certificate(key.get(), names.empty() ? "server" : names.front(), keys_->cert.get());
    X509* issuer = keys_->cert.get();
    add_extension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), issuer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), issuer, NID_subject_key_identifier, "hash");
    add_extension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
    std::string alternative_names;
    for (const auto& name : names) {
        if (!alternative_names.empty()) alternative_names += ",";
        alternative_names += (is_ip_address(name) ? "IP:" : "DNS:") + name;
    }
    if (!alternative_names.empty()) add_extension(cert.get(), issuer, NID_subject_alt_name, alternative_names);
    // Signed with the authority's key; the new key only goes into the certificate as its public
    // half and back to the caller.
    check(X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) > 0, "signing a server certificate");
    return {to_pem(cert.get()), to_pem(key.get())};
}

}  // namespace quorvel::test
