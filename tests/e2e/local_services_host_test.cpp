// The local-service requests through the whole program: the headless host with
// its real start-up, the observation sources pointed at fake servers on 127.0.0.1.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "fakes/https_server.hpp"
#include "fakes/test_ca.hpp"
#include "support/base64.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Drives one running host session line by line: a test sets routes on the fake servers, sends a
// command as a JSON line, waits for the answer with the same id and compares its error or its
// exact text. The fixture owns the servers, the endpoints file that points the host at them, and
// the session itself. A route has to be set before the request that needs it. The request counts
// kept by the fakes show whether a refused command reached the network. Each test ends the session
// with finish() and expects exit code 0.
constexpr std::size_t kOneMiB = 1'048'576;
const std::string kImagePath = "/img_svr/data/map_img/RealTimeImg/jma_s/20241214/20241214120000.jma_s.gif";

// The fixed part has 24 characters and the padded hex number 12, so the closing zero exactly fills
// the 37 bytes. The number appears in hex: request_id(105) ends in 000000000069.
std::string request_id(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "5f0c1a2b-0000-4000-8000-%012x", n);
    return text;
}

// The loop starts behind the 6-byte signature, at i = 6 with (6 * 131 + 7) % 256 = 25, and 256
// steps in a row give every byte value once. Bytes lost or treated as text on the way would
// therefore change the base64 being compared. The last resize matters only for a size below 6,
// where it shortens the signature.
std::string gif_of_size(std::size_t size) {
    std::string bytes = "GIF89a";
    bytes.reserve(size);
    for (std::size_t i = bytes.size(); i < size; ++i) bytes.push_back(static_cast<char>((i * 131 + 7) % 256));
    bytes.resize(size);
    return bytes;
}

// The window is a parameter so that a test can send the same request as another caller, such as
// "settings", and see it refused.
std::string observe(int id, const std::string& request, const std::string& url, const char* window = "main") {
    return json{{"id", id}, {"window", window}, {"command", "native_observation_request"},
                {"args", {{"requestId", request}, {"url", url}}}}
        .dump();
}

// The line names no window, and the host accepts it where the same command from "settings" is
// refused.
std::string cancel(int id, const std::string& request) {
    return json{{"id", id}, {"command", "cancel_local_request"}, {"args", {{"requestId", request}}}}.dump();
}

std::set<std::string> socket_inodes(const std::string& process) {
    namespace fs = std::filesystem;
    std::set<std::string> owned;
    for (const auto& entry : fs::directory_iterator("/proc/" + process + "/fd")) {
        std::error_code error;
        // A descriptor can close between the listing and this read. The error code turns that into
        // a skipped entry instead of an exception.
        auto target = fs::read_symlink(entry.path(), error).string();
        // The prefix "socket:[" takes 8 characters and the closing bracket one more, so
        // "socket:[12345]" with its 14 characters gives a substring of 5, the inode number.
        if (!error && target.starts_with("socket:[")) owned.insert(target.substr(8, target.size() - 9));
    }
    return owned;
}

// Listening TCP sockets (IPv4 or IPv6) the process opened itself. The test's
// own fake servers' sockets, inherited when the host was started, do not count.
std::set<std::string> listening_socket_inodes(int pid) {
    auto owned = socket_inodes(std::to_string(pid));
    for (const auto& inherited : socket_inodes("self")) owned.erase(inherited);
    std::set<std::string> listening;
    for (const char* table : {"/net/tcp", "/net/tcp6"}) {
        // This table covers the whole network namespace of the process, not just its own sockets,
        // which is why each row is matched against the owned inodes below.
        std::ifstream lines("/proc/" + std::to_string(pid) + table);
        std::string line;
        std::getline(lines, line);  // heading
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            // The kernel writes the socket state in hex, and 0A means listening. Connected sockets
            // have other codes and are left out.
            if (state == "0A" && owned.contains(inode)) listening.insert(inode);
        }
    }
    return listening;
}

class LocalServicesHost : public testing::Test {
protected:
    // Members are built in the order of their declaration, not of this list: the servers must
    // exist before endpoints_ asks for their origins, and the file must be written before host_
    // starts and is told its path. Destruction runs the other way, so the session goes before the
    // servers it talks to.
    LocalServicesHost()
        : catalogue_(test::FakeHttpServer::Options{.tls = false}),
          endpoints_(test::offline_endpoints_file(
              home_.path(), json{{"nied-lmoni", nied_.origin() + "/img_svr"},
                                 {"strong-motion-cdn", cdn_.origin()},
                                 {"catalogue-krdae", catalogue_.origin()},
                                 {"caFile", test::TestCa::instance().ca_file().string()}})),
          host_(home_.path(), {{"QUORVEL_ENDPOINTS", endpoints_.string()}}) {}

    // The answer to `id`, from the lines already read or the next ones.
    json answer(int id, std::chrono::milliseconds timeout = 20s) {
        // Answers can come in another order than the test asks for them. After a cancel, the
        // cancelled request's answer may be read while waiting for the cancel's own, and is then
        // found here. Events without an id count as -1 and match no request.
        for (const auto& seen : host_.seen()) {
            if (seen.value("id", -1) == id) return seen;
        }
        auto line = host_.wait_for([id](const json& l) { return l.value("id", -1) == id; }, timeout);
        EXPECT_FALSE(line.is_null()) << "no answer " << id << "; host said: " << host_.standard_error();
        return line;
    }

    std::string error_of(int id) {
        auto line = answer(id);
        // An answer that succeeded becomes "(ok) " plus text, so a comparison with an expected
        // error fails and shows what came instead.
        return line.value("ok", true) ? "(ok) " + host_.last_line_text() : line.value("error", "");
    }

    test::TempDir home_;
    test::FakeHttpServer nied_;
    test::FakeHttpServer cdn_;
    test::FakeHttpServer catalogue_;
    std::filesystem::path endpoints_;
    test::IpcHostSession host_;
};

TEST_F(LocalServicesHost, AnEarlyCancelStopsTheRequestOnceAndTheImageComesBackWhole) {
    const std::string gif = gif_of_size(kOneMiB);
    nied_.route(kImagePath, test::FakeResponse{.headers = {{"Content-Type", "image/gif"}}, .body = gif});
    const std::string url = nied_.url(kImagePath);

    // The cancel is sent before any request with this id exists. The host remembers it, refuses
    // the next request with that id without contacting the server, and then forgets it, so the
    // third line with the same id gets the image.
    host_.send(cancel(1, request_id(1)));
    answer(1);
    EXPECT_EQ(host_.last_line_text(), R"({"id":1,"ok":true,"value":null})");
    host_.send(observe(2, request_id(1), url));
    EXPECT_EQ(error_of(2), "请求已取消");
    EXPECT_EQ(nied_.request_count(kImagePath), 0u);

    host_.send(observe(3, request_id(1), url));
    answer(3);
    // The raw text is compared, because parsing would hide the member order and the spelling of
    // the answer.
    EXPECT_EQ(host_.last_line_text(), R"({"id":3,"ok":true,"value":{"status":200,"contentType":"image/gif","base64":")" +
                                          base64_encode_standard(gif) + R"("}})");

    // One byte above the limit: 1,048,577 bytes are refused, while the 1,048,576 bytes before were
    // returned whole.
    nied_.route(kImagePath, test::FakeResponse{.body = gif + "!"});
    host_.send(observe(4, request_id(2), url));
    EXPECT_EQ(error_of(4), "历史观测响应超出大小限制");

    // A URL outside the families, and a caller other than the main window.
    host_.send(observe(5, request_id(3),
                       nied_.url("/img_svr/data/map_img/RealTimeImg/jma_s/20241214/20241214120000.jma_b.gif")));
    // The path differs from the accepted one only in jma_b instead of jma_s.
    EXPECT_EQ(error_of(5), "不支持的历史查询接口");
    // No other window holds the permission; the command's own guard stands behind it.
    host_.send(observe(6, request_id(4), url, "settings"));
    EXPECT_EQ(error_of(6), "Command native_observation_request not allowed by ACL");
    host_.send(R"({"id":7,"window":"settings","command":"cancel_local_request","args":{"requestId":"x"}})");
    EXPECT_EQ(error_of(7), "Command cancel_local_request not allowed by ACL");

    // This has to come before finish(), since the /proc entries can only be read while the host is
    // running.
    EXPECT_TRUE(listening_socket_inodes(host_.pid()).empty()) << "the program must listen on no TCP port";
    EXPECT_EQ(host_.finish(), 0);
}

TEST_F(LocalServicesHost, CatalogueListsCarryTheirUserAgentAndContentTypesHaveDefaults) {
    // The two leading bytes are not valid UTF-8, so the expected base64 shows that the body is
    // passed on as bytes and not decoded as text.
    catalogue_.route("/scripts/lst4.asp", test::FakeResponse{.headers = {{"Content-Type", "text/html"}}, .body = "\xFE\xFD list"});
    nied_.route(kImagePath, test::FakeResponse{.body = "GIF89a"});
    cdn_.route("/SiteList/sitelist.json", test::FakeResponse{.body = R"({"items":[]})"});
    nied_.route("/img_svr/webservice/hypo/eew/20241214120000.json",
                test::FakeResponse{.status = 404, .headers = {{"Content-Type", "text/html"}}, .body = "missing"});

    const std::string list_url = catalogue_.url("/scripts/lst4.asp");
    host_.send(observe(1, request_id(1), list_url));
    answer(1);
    EXPECT_EQ(host_.last_line_text(), R"({"id":1,"ok":true,"value":{"status":200,"contentType":"text/html","base64":")" +
                                          base64_encode_standard("\xFE\xFD list") + R"("}})");
    const auto sent = catalogue_.requests();
    ASSERT_EQ(sent.size(), 1u);
    const auto* agent = sent[0].header("user-agent");
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(*agent, "QuorvelWeather/1.0 (public earthquake catalogue)");

    host_.send(observe(2, request_id(2), list_url + "?x=1"));
    // The path alone was accepted above. The added query is what gets it refused, with a different
    // message from the one for an unknown path.
    EXPECT_EQ(error_of(2), "不支持的历史查询地址");

    host_.send(observe(3, request_id(3), nied_.url(kImagePath)));
    answer(3);
    // The route sets no content type, so the host supplies application/octet-stream. For the site
    // list below, also without one, it supplies application/json.
    EXPECT_EQ(host_.last_line_text(),
              R"({"id":3,"ok":true,"value":{"status":200,"contentType":"application/octet-stream","base64":"R0lGODlh"}})");
    EXPECT_EQ(nied_.requests().back().header("user-agent"), nullptr) << "only catalogue lists name themselves";

    host_.send(observe(4, request_id(4), cdn_.url("/SiteList/sitelist.json")));
    answer(4);
    EXPECT_EQ(host_.last_line_text(), R"({"id":4,"ok":true,"value":{"status":200,"contentType":"application/json","base64":")" +
                                          base64_encode_standard(R"({"items":[]})") + R"("}})");

    host_.send(observe(5, request_id(5), nied_.url("/img_svr/webservice/hypo/eew/20241214120000.json")));
    answer(5);
    // A 404 is not an error for this command: the answer is ok and carries the status, the type
    // and the body.
    EXPECT_EQ(host_.last_line_text(),
              R"({"id":5,"ok":true,"value":{"status":404,"contentType":"text/html","base64":"bWlzc2luZw=="}})");
    EXPECT_EQ(host_.finish(), 0);
}

TEST_F(LocalServicesHost, ThirtyTwoSlowRequestsFillTheRegistryAndACancelFreesOne) {
    // The delay is far longer than the 20 seconds answer() waits, so these requests stay open
    // until they are cancelled.
    cdn_.route("/SiteList/sitelist.json", test::FakeResponse{.body = "{}", .delay = 120s});
    cdn_.route("/RealTimeData/20241214/20241214120000.json", test::FakeResponse{.body = "{}"});
    const std::string slow = cdn_.url("/SiteList/sitelist.json");
    for (int i = 0; i < 32; ++i) host_.send(observe(100 + i, request_id(100 + i), slow));
    // All 32 must have reached the server before the next request is sent. Otherwise the registry
    // might not be full yet and the busy answer would depend on timing.
    ASSERT_TRUE(cdn_.wait_for_requests("/SiteList/sitelist.json", 32, 120s))
        << cdn_.request_count("/SiteList/sitelist.json") << " of 32 arrived\n" << host_.standard_error();

    host_.send(observe(1, request_id(1), slow));
    EXPECT_EQ(error_of(1), "本机请求繁忙");

    // request_id(105) belongs to the line with id 105, the sixth of the slow ones. Two answers
    // follow, one for the cancel and one for the stopped request.
    host_.send(cancel(2, request_id(105)));
    answer(2);
    EXPECT_EQ(error_of(105), "请求已取消");

    // This path answers without delay, so success shows that the cancelled request gave its place
    // back while 31 others still wait.
    host_.send(observe(3, request_id(3), cdn_.url("/RealTimeData/20241214/20241214120000.json")));
    answer(3);
    EXPECT_EQ(host_.last_line_text(), R"({"id":3,"ok":true,"value":{"status":200,"contentType":"application/json","base64":"e30="}})");

    // Clearing local data shuts the services down: every request still waiting ends as cancelled.
    host_.send(R"({"id":4,"command":"clear_local_app_data"})");
    EXPECT_EQ(answer(4).value("ok", false), true) << host_.last_line_text();
    // The range includes 105, whose answer was read earlier and is found again among the seen
    // lines.
    for (int id = 100; id < 132; ++id) EXPECT_EQ(error_of(id), "请求已取消") << id;
    EXPECT_EQ(host_.finish(), 0);
}

}  // namespace
}  // namespace quorvel
