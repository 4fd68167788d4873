#pragma once
// A certificate authority made at test time (nothing secret is committed): the
// fakes serve certificates it issues, and clients trust its PEM file as the
// extra CA, exactly as the endpoint table's "caFile" does in a real run.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::test {

struct TestCertificate {
    std::string certificate_pem{};
    std::string private_key_pem{};
};

class TestCa {
public:
    // One authority per test process, made on first use.
    static const TestCa& instance();

    const std::string& ca_pem() const { return ca_pem_; }
    // The CA certificate as a PEM file, for clients' extra-CA option.
    const std::filesystem::path& ca_file() const { return ca_file_; }

    // A server certificate for "localhost", 127.0.0.1 and ::1.
    const TestCertificate& localhost() const { return localhost_; }

    // A server certificate for the given names; an entry that parses as an IP
    // address becomes an IP subject-alternative name, any other a DNS name.
    TestCertificate issue(const std::vector<std::string>& names) const;

    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;
    ~TestCa();

private:
    TestCa();
    struct Keys;
    std::unique_ptr<Keys> keys_;
    std::string ca_pem_;
    std::filesystem::path folder_;
    std::filesystem::path ca_file_;
    TestCertificate localhost_;
};

}  // namespace quorvel::test
