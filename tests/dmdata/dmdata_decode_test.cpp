// Socket data messages: envelope, encoding, compression and text, in step order.

#include <gtest/gtest.h>

#include <zip.h>

#include <nlohmann/json.hpp>

#include "dmdata/dmdata_decode.hpp"
#include "fakes/https_server.hpp"
#include "support/base64.hpp"
#include "test_support.hpp"

namespace quorvel::dmdata {
namespace {

using nlohmann::json;

// The smallest message the decoder accepts, without encoding, compression or format. Each test
// adds or spoils the members it is about.
json message(json body = "<Report/>") {
    return json{{"type", "data"}, {"id", "abc"}, {"classification", "telegram.earthquake"}, {"body", std::move(body)}};
}

// A zip archive built with libzip in a temporary file: entries with their data,
// a name ending in "/" being a directory.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries, bool encrypt = false) {
    // The folder is deleted on return, after the archive's bytes have been copied into the result.
    test::TempDir folder;
    const auto path = folder.path() / "body.zip";
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_TRUE(archive);
    for (const auto& [name, data] : entries) {
        // A directory entry has no data and is never encrypted, so it is done here.
        if (name.ends_with('/')) {
            zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        // libzip reads the data only when the archive is closed, so each entry needs a copy that
        // lives until then. The final 1 given to zip_source_buffer hands the copy over to be
        // released with free, which is why it comes from malloc. The extra byte avoids a request
        // for zero bytes when the data is empty.
        auto* copy = static_cast<char*>(malloc(data.size() + 1));
        memcpy(copy, data.data(), data.size());
        zip_source_t* source = zip_source_buffer(archive, copy, data.size(), 1);
        const auto index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (encrypt) zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, "secret");
    }
    // Closing is what writes the file, so the archive cannot be read back before this.
    EXPECT_EQ(zip_close(archive), 0);
    return test::read_file(path);
}

// Turns success into the text "ok", so that a test can compare every outcome as a string.
std::string decode_error(json input) {
    auto decoded = decode_dmdata_data_message(std::move(input));
    return decoded ? std::string("ok") : decoded.error();
}

// The dump fixes the exact set of members. The type and the compression are not carried over, and
// xmlReport is there as null although the message had none.
TEST(DmdataDecode, ReportKeepsTheMessageParts) {
    json plain = message("本文");
    plain["compression"] = nullptr;
    plain["format"] = "xml";
    plain["head"] = {{"type", "VXSE45"}};
    auto report = decode_dmdata_data_message(plain);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->dump(),
              R"({"body":"本文","classification":"telegram.earthquake","format":"xml","head":{"type":"VXSE45"},)"
              R"("id":"abc","xmlReport":null})");

    // With the binary format the bytes come back in base64, even though this body arrived as plain
    // text.
    json binary = message("ab");
    binary["format"] = "binary";
    EXPECT_EQ((*decode_dmdata_data_message(binary))["body"], base64_encode_standard("ab"));
}

TEST(DmdataDecode, CompressedBodies) {
    const std::string xml = "<Report>電文</Report>";
    // Bytes after the end of the gzip stream must not spoil the result.
    json gzip = message(base64_encode_standard(test::gzip_compress(xml) + "trailing bytes"));
    gzip["encoding"] = "base64";
    gzip["compression"] = "gzip";
    EXPECT_EQ((*decode_dmdata_data_message(gzip))["body"], xml);

    json zipped = message(base64_encode_standard(make_zip({{"VXSE45.xml", xml}})));
    zipped["encoding"] = "base64";
    zipped["compression"] = "zip";
    EXPECT_EQ((*decode_dmdata_data_message(zipped))["body"], xml);
}

TEST(DmdataDecode, FailuresInStepOrder) {
    const std::string gz = test::gzip_compress("<Report/>");
    // Wraps raw bytes as a base64 body with the given compression. The message is taken by value,
    // so the caller's own stays unchanged until it is assigned.
    auto encoded = [](json m, const std::string& bytes, json compression) {
        m["body"] = base64_encode_standard(bytes);
        m["encoding"] = "base64";
        m["compression"] = std::move(compression);
        return m;
    };
    json numeric_id = message();
    numeric_id["id"] = 7;
    json unknown_class = message();
    unknown_class["classification"] = "eew.test";
    // One byte past the limit for the body as received. This is refused as an invalid body, before
    // any decoding.
    json over_text = message(std::string(kMaxDataBodyBytes + 1, 'a'));
    json upper_encoding = message();
    upper_encoding["encoding"] = "UTF-8";
    // The base64 of "ab" is YWI= and the padding is missing here.
    json unpadded = message("YWI");
    unpadded["encoding"] = "base64";
    // The text "none" is refused, while a null compression means that there is none.
    json none = message();
    none["compression"] = "none";
    std::string corrupt = gz;
    // A gzip stream ends with four bytes of CRC and four of length, so the sixth byte from the end
    // lies in the CRC.
    corrupt[corrupt.size() - 6] ^= 0x55;  // the CRC
    json latin1 = message();
    // These two bytes are not UTF-8. With the base64 correct and no compression, the message gets
    // as far as the text check.
    latin1 = encoded(latin1, "\xff\xfe", nullptr);

    // Rows follow the decoder's steps, each message being sound up to the step that refuses it. A
    // directory counts as an entry: one beside a file makes the archive ambiguous, and one alone
    // is a single entry that yields no body.
    const std::vector<std::pair<std::string, json>> cases = {
        {"invalid_body", json::array()},
        {"invalid_body", numeric_id},
        {"invalid_body", unknown_class},
        {"invalid_body", over_text},
        {"invalid_encoding", upper_encoding},
        {"invalid_encoding", unpadded},
        {"unsupported_compression", none},
        {"invalid_compression", encoded(message(), corrupt, "gzip")},
        {"invalid_compression", encoded(message(), gz.substr(0, gz.size() / 2), "gzip")},
        {"invalid_compression", encoded(message(), "not a zip", "zip")},
        {"ambiguous_zip", encoded(message(), make_zip({}), "zip")},
        {"ambiguous_zip", encoded(message(), make_zip({{"a.xml", "a"}, {"dir/", ""}}), "zip")},
        {"invalid_compression", encoded(message(), make_zip({{"dir/", ""}}), "zip")},
        {"invalid_compression", encoded(message(), make_zip({{"a.xml", "a"}}, true), "zip")},
        {"invalid_text", latin1},
    };
    for (const auto& [expected, input] : cases) {
        // The message is cut to 120 characters, since one of the bodies is larger than the size
        // limit.
        EXPECT_EQ(decode_error(input), expected) << input.dump().substr(0, 120);
    }
}

TEST(DmdataDecode, DecodedSizeLimit) {
    // Exactly at the limit is still accepted, and one byte more below is not.
    const std::string exact(kMaxDecodedBodyBytes, 'a');
    json at_limit = message(base64_encode_standard(test::gzip_compress(exact)));
    at_limit["encoding"] = "base64";
    at_limit["compression"] = "gzip";
    EXPECT_EQ(decode_error(at_limit), "ok");

    json over = message(base64_encode_standard(test::gzip_compress(exact + "a")));
    over["encoding"] = "base64";
    over["compression"] = "gzip";
    EXPECT_EQ(decode_error(over), "oversized_body");

    // The same single byte of excess has a different error than in gzip, because a zip archive
    // states the size before anything is unpacked.
    json zip_over = message(base64_encode_standard(make_zip({{"big.xml", exact + "a"}})));
    zip_over["encoding"] = "base64";
    zip_over["compression"] = "zip";
    EXPECT_EQ(decode_error(zip_over), "invalid_compression");  // declared size over the limit

    // The decoded limit applies without compression too. This body is within the limit for
    // received bodies, or the error would be invalid_body, but over the one for decoded text.
    EXPECT_EQ(decode_error(message(std::string(20 * 1024 * 1024, 'a'))), "oversized_body");
}

}  // namespace
}  // namespace quorvel::dmdata
