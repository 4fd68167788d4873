/*
 * Plays both hosts of the service: a REST host that answers socket requests, and a WebSocket host
 * whose address those answers name. One route handler checks the key and passes POSTs to
 * answer_socket_request, which returns a scripted reply or a ticket with a socket URL; tests read
 * the traffic back from the REST server's own record. The mutex guards the scripted reply and the
 * URL override, which a test may change while requests arrive. run_in_private_network restarts the
 * current test where port 443 can be bound and the host names resolve, so a test calls it before
 * building a server and leaves when it answers false.
 */
#include "fakes/dmdata_server.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "fakes/test_ca.hpp"
#include "support/base64.hpp"
#include "test_support.hpp"

namespace quorvel::test {
namespace {

using nlohmann::json;

// Set in the forked child before it starts the program again; finding it tells the second run that
// it is already inside the namespaces.
constexpr const char* kChildVariable = "QUORVEL_PRIVATE_NETWORK_CHILD";

FakeHttpServer::Options rest_options(const FakeDmdataOptions& options) {
    FakeHttpServer::Options rest;
    rest.certificate = TestCa::instance().issue({options.api_host});
    rest.address = options.api_address;
    rest.port = 443;
    return rest;
}

// The certificate covers the region hosts as well as the main socket host, so a client sent to one
// of them by hand_out_url can still match the name it dialled.
FakeWebSocketServer::Options socket_options(const FakeDmdataOptions& options) {
    FakeWebSocketServer::Options socket;
    std::vector<std::string> names = options.other_socket_hosts;
    names.push_back(options.socket_host);
    socket.certificate = TestCa::instance().issue(names);
    socket.address = options.socket_address;
    socket.port = 443;
    socket.subprotocol = "dmdata.v2";
    if (options.send_start) {
        // The socketId equals the starting value of next_socket_id_, which the REST answer gives
        // as the websocket id; change one and the greeting no longer agrees with the answer.
        socket.on_open = [](const FakeRequest& upgrade) -> std::vector<std::string> {
            json start = {{"type", "start"},
                          {"socketId", 12345},
                          {"classifications", json::array({"eew.forecast"})},
                          {"time", "2026-12-14T07:30:00.000Z"}};
            (void)upgrade;
            return {start.dump()};
        };
    }
    return socket;
}

// The counter is shared by the whole process and atomic, so answers built on different threads
// still get distinct ids, starting at "fake-response-1".
std::string response_id() {
    static std::atomic<int> counter{0};
    return "fake-response-" + std::to_string(++counter);
}

}  // namespace

// `code` goes into the JSON only; the caller sets the HTTP status on the response itself.
std::string dmdata_error_body(int code, const std::string& message) {
    return json{{"responseId", response_id()},
                {"responseTime", "2026-12-14T07:30:00.000Z"},
                {"status", "error"},
                {"error", {{"message", message}, {"code", code}}}}
        .dump();
}

// Both option builders read options_, not the parameter, which has been moved from by then. This
// relies on options_ being declared before the two servers, since members are initialised in
// declaration order.
FakeDmdataServer::FakeDmdataServer(FakeDmdataOptions options)
    : options_(std::move(options)), rest_(rest_options(options_)), socket_(socket_options(options_)) {
    rest_.route_prefix("/v2/socket", [this](const FakeRequest& request) -> FakeResponse {
        // The API key is the user name and the password is empty, hence the colon at the end
        // before encoding.
        const std::string expected = "Basic " + base64_encode_standard(options_.api_key + ":");
        const std::string* authorization = request.header("Authorization");
        if (!authorization || *authorization != expected)
            return FakeResponse{.status = 401, .headers = {{"Content-Type", "application/json"}},
                                .body = dmdata_error_body(401, "Unauthorized.")};
        if (request.method == "POST" && request.path == "/v2/socket") return answer_socket_request(request);
        // Any id under the path is accepted, whether or not it was handed out.
        if (request.method == "DELETE" && request.path.starts_with("/v2/socket/"))
            return FakeResponse{.status = 200, .headers = {{"Content-Type", "application/json"}},
                                .body = json{{"responseId", response_id()},
                                             {"responseTime", "2026-12-14T07:30:00.000Z"},
                                             {"status", "ok"}}
                                            .dump()};
        // The prefix route also catches other methods, such as GET on /v2/socket, and they end
        // here. The key was checked first, so a wrong one gets 401 rather than this 404.
        return FakeResponse{.status = 404, .headers = {{"Content-Type", "application/json"}},
                            .body = dmdata_error_body(404, "Not found.")};
    });
}

FakeResponse FakeDmdataServer::answer_socket_request(const FakeRequest& request) {
    std::lock_guard lock(mutex_);
    // A scripted reply wins before the body is looked at and stays in force until it is replaced
    // or cleared with nullopt. A request with a wrong key never gets this far.
    if (scripted_) return *scripted_;
    // With exceptions turned off, malformed text comes back as a discarded value, which the next
    // test turns into a 400.
    auto body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("classifications"))
        return FakeResponse{.status = 400, .headers = {{"Content-Type", "application/json"}},
                            .body = dmdata_error_body(400, "Invalid request body.")};
    const std::uint64_t id = next_socket_id_;
    const std::string ticket = "ticket-" + std::to_string(id);
    const std::string url = url_.value_or("wss://" + options_.socket_host + "/v2/websocket?ticket=" + ticket);
    json answer = {{"responseId", response_id()},
                   {"responseTime", "2026-12-14T07:30:00.000Z"},
                   {"status", "ok"},
                   {"ticket", ticket},
                   {"websocket", {{"id", id}, {"url", url}, {"protocol", json::array({"dmdata.v2"})},
                                  {"expiration", 300}}},
                   {"classifications", body["classifications"]},
                   {"test", "no"},
                   {"types", nullptr},
                   {"formats", json::array({"xml", "a/n", "binary"})},
                   {"appName", body.value("appName", json())}};
    return FakeResponse{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = answer.dump()};
}

void FakeDmdataServer::answer_socket_requests_with(std::optional<FakeResponse> response) {
    std::lock_guard lock(mutex_);
    scripted_ = std::move(response);
}

void FakeDmdataServer::hand_out_url(std::optional<std::string> url) {
    std::lock_guard lock(mutex_);
    url_ = std::move(url);
}

std::vector<FakeRequest> FakeDmdataServer::socket_requests() const {
    std::vector<FakeRequest> found;
    for (auto& request : rest_.requests())
        if (request.method == "POST" && request.path == "/v2/socket") found.push_back(request);
    return found;
}

std::vector<FakeRequest> FakeDmdataServer::deletions() const {
    std::vector<FakeRequest> found;
    for (auto& request : rest_.requests())
        if (request.method == "DELETE") found.push_back(request);
    return found;
}

// The POSTs are counted again after each wait, so being woken by some other request does not end
// the loop early. Waiting in slices of 100 ms lets the deadline be checked, and a count already
// reached succeeds even with a zero timeout.
bool FakeDmdataServer::wait_for_socket_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (socket_requests().size() < count) {
        if (std::chrono::steady_clock::now() > until) return false;
        rest_.wait_for_requests("/v2/socket", rest_.request_count("/v2/socket") + 1, std::chrono::milliseconds(100));
    }
    return true;
}

bool FakeDmdataServer::wait_for_deletions(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (deletions().size() < count) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string FakeDmdataServer::hosts_file() const {
    std::string hosts = options_.api_address + " " + options_.api_host + "\n" + options_.socket_address + " " +
                        options_.socket_host;
    for (const auto& name : options_.other_socket_hosts) hosts += " " + name;
    return hosts + "\n";
}

bool run_in_private_network(const std::string& hosts, const std::optional<std::string>& resolver) {
    if (std::getenv(kChildVariable)) return true;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The exact "Suite.Name" makes the child run this one test only.
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    // The folder has to last until the child is done, as its files are mounted there; the parent's
    // waitpid below keeps it in scope.
    TempDir folder;
    const auto hosts_path = folder.path() / "hosts";
    write_file(hosts_path, "127.0.0.1 localhost\n" + hosts);
    const auto resolver_path = folder.path() / "resolv.conf";
    if (resolver) write_file(resolver_path, *resolver);
    // Resolved before exec, because /proc/self/exe would name the shell once that is running.
    // readlink adds no terminator, so one byte of the zeroed buffer is held back for it.
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) {
        ADD_FAILURE() << "cannot find the test program";
        return false;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv(kChildVariable, "1", 1);
        // The word "sh" after the script becomes $0, so $1 is the hosts file, $2 the test program,
        // $3 the filter and $4 the resolver file. Passing paths as quoted arguments keeps spaces
        // in them harmless. The mounts exist only in the new mount namespace, and `exec` makes the
        // test program's exit status the one the parent sees.
        const std::string script = std::string("ip link set lo up && mount --bind \"$1\" /etc/hosts && ") +
                                   (resolver ? "mount --bind \"$4\" /etc/resolv.conf && " : "") +
                                   "exec \"$2\" --gtest_filter=\"$3\"";
        ::execlp("unshare", "unshare", "-rnm", "sh", "-c", script.c_str(), "sh", hosts_path.c_str(), self,
                 filter.c_str(), resolver_path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal fails here too, since WIFEXITED is then false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the test failed inside its private network namespace (its output is above; a namespace "
           "that cannot be made fails here too)";
    return false;
}

}  // namespace quorvel::test
