// The language-model commands through the whole program: the headless host with
// its real start-up, the chat service faked on http://127.0.0.1.

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/chat_server.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Shared by all the model requests here, so a cancellation that names it applies to whichever one
// is running.
const std::string kId = "7e1d0f3a-0000-4000-8000-0000000000a1";
constexpr int kChannel = 41;

json two_messages() {
    return json::array({{{"role", "system"}, {"content", "你是地震简报助手"}},
                        {{"role", "user"}, {"content", "总结最近的地震"}}});
}

// The command id identifies the answer line, while the request id inside the arguments is what
// cancel_local_request refers to. The streamed pieces arrive on the channel, apart from both.
std::string ask(int id, const json& body) {
    return json{{"id", id},
                {"command", "native_intelligence_request"},
                {"args", {{"requestId", kId}, {"body", body}, {"channel", "__CHANNEL__:" + std::to_string(kChannel)}}}}
        .dump();
}

std::string setup(int id, const json& input) {
    return json{{"id", id}, {"command", "intelligence_setup_request"}, {"args", {{"input", input}}}}.dump();
}

// The repeating alphabet makes lost or reordered pieces visible, which a single repeated letter
// would not; index 27, for example, holds "b".
std::string bytes_of_size(std::size_t size) {
    std::string bytes(size, 'a');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

class IntelligenceHost : public testing::Test {
protected:
    IntelligenceHost()
        : endpoints_(test::offline_endpoints_file(home_.path())), host_(home_.path(), {{"QUORVEL_ENDPOINTS", endpoints_.string()}}) {}

    // An earlier wait for something else may already have read past this answer, so the lines seen
    // are searched first. In that case last_line_text need not belong to it.
    json answer(int id) {
        for (const auto& seen : host_.seen()) {
            if (seen.value("id", -1) == id) return seen;
        }
        auto line = host_.wait_for([id](const json& l) { return l.value("id", -1) == id; }, 60s);
        EXPECT_FALSE(line.is_null()) << "no answer " << id << "; host said: " << host_.standard_error();
        return line;
    }

    std::string error_of(int id) {
        auto line = answer(id);
        return line.value("ok", true) ? "(ok) " + line.dump() : line.value("error", "");
    }

    // The channel's messages read so far, in order.
    std::vector<json> channel_messages() const {
        std::vector<json> messages;
        for (const auto& line : host_.seen()) {
            if (line.value("channel", -1) == kChannel) messages.push_back(line["message"]);
        }
        return messages;
    }

    // The address is given with a trailing slash and must come back without it; the label shows
    // only the last four characters of the token. A failed assertion here leaves this helper, not
    // the calling test.
    void configure() {
        host_.send(setup(1, {{"baseUrl", chat_.base_url() + "/"}, {"model", "deepseek-flash"}, {"apiToken", "sk-quorvel-test"}}));
        answer(1);
        ASSERT_EQ(host_.last_line_text(),
                  R"({"id":1,"ok":true,"value":{"baseUrl":")" + chat_.base_url() +
                      R"(","configurationSupported":true,"configured":true,"message":"模型凭据已加密保存在本机",)"
                      R"("model":"deepseek-flash","tokenLabel":"••••••••test"}})");
    }

    test::TempDir home_;
    // Declared before host_ so that the fake service outlives the host, as do the home directory
    // and the endpoint file.
    test::FakeChatServer chat_{"/v1", "sk-quorvel-test"};
    std::filesystem::path endpoints_;
    test::IpcHostSession host_;
};

TEST_F(IntelligenceHost, ASealedTokenCarriesAStreamedAnswerToTheChannel) {
    configure();
    // The token must not appear in plain text in any file under the configuration directory.
    for (const auto& item : std::filesystem::recursive_directory_iterator(home_.path() / "config")) {
        if (!item.is_regular_file()) continue;
        EXPECT_EQ(test::read_file(item.path()).find("sk-quorvel-test"), std::string::npos) << item.path();
    }

    host_.send(ask(2, {{"messages", two_messages()}, {"stream", true}}));
    ASSERT_TRUE(chat_.wait_for_stream()) << host_.standard_error();
    const auto sent = chat_.http().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/v1/chat/completions");
    EXPECT_EQ(*sent[0].header("authorization"), "Bearer sk-quorvel-test");
    const json forwarded = json::parse(sent[0].body);
    // The request set neither a token limit nor a model: the host adds the limit and takes the
    // model from the saved setup.
    EXPECT_EQ(forwarded["max_tokens"], 8192);
    EXPECT_EQ(forwarded["model"], "deepseek-flash");
    EXPECT_EQ(forwarded["messages"], two_messages());

    // The headers must reach the channel before the service has sent any text, so they are not
    // held back until the first piece.
    auto headers = host_.wait_for([](const json& l) { return l.value("channel", -1) == kChannel; }, 30s);
    ASSERT_FALSE(headers.is_null());
    EXPECT_EQ(host_.last_line_text(), R"({"channel":41,"message":{"kind":"headers","status":200,)"
                                      R"("contentType":"text/event-stream; charset=utf-8"}})");
    chat_.send_delta("今日");
    // 20000 bytes do not fit one message of at most 8192, so the host has to split them into three
    // or more.
    chat_.send_raw(bytes_of_size(20000));
    chat_.send_delta("无强震");
    chat_.finish();

    answer(2);
    EXPECT_EQ(host_.last_line_text(), R"({"id":2,"ok":true,"value":null})");
    std::string joined;
    const auto messages = channel_messages();
    ASSERT_GE(messages.size(), 3u);
    // Skips the first message, which is the headers, and the last, which is the end. The bytes are
    // joined before comparing because a split may fall inside a Chinese character.
    for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
        ASSERT_EQ(messages[i]["kind"], "chunk");
        EXPECT_LE(messages[i]["data"].size(), 8192u);
        for (const auto& byte : messages[i]["data"]) joined.push_back(static_cast<char>(byte.get<int>()));
    }
    EXPECT_EQ(joined, chat_.streamed());
    EXPECT_EQ(messages.back(), json({{"kind", "end"}}));

    // A token of spaces counts as none: the setup succeeds but reports itself as not configured.
    host_.send(setup(3, {{"baseUrl", chat_.base_url()}, {"model", "deepseek-flash"}, {"apiToken", "   "}}));
    answer(3);
    EXPECT_EQ(host_.last_line_text(),
              R"({"id":3,"ok":true,"value":{"baseUrl":")" + chat_.base_url() +
                  R"(","configurationSupported":true,"configured":false,"message":"未配置 Token，将使用本地简报引擎",)"
                  R"("model":"deepseek-flash","tokenLabel":null}})");
    EXPECT_EQ(host_.finish(), 0);
}

TEST_F(IntelligenceHost, OversizedAnswersAndRequestsAndCancellation) {
    configure();
    host_.send(ask(2, {{"messages", two_messages()}, {"stream", true}}));
    ASSERT_TRUE(chat_.wait_for_stream()) << host_.standard_error();
    // One byte more than 2 MiB (2,097,152). The loop sends 32 full pieces of 65536 bytes and then
    // a last one of a single byte.
    const std::string answer_bytes = bytes_of_size(2'097'153);
    for (std::size_t at = 0; at < answer_bytes.size(); at += 65536) chat_.send_raw(answer_bytes.substr(at, 65536));
    EXPECT_EQ(error_of(2), "智能模型响应超出大小限制");
    // A failed answer must not look complete: the page gets the error, and no end message on the
    // channel.
    for (const auto& message : channel_messages()) EXPECT_NE(message["kind"], "end");
    ASSERT_TRUE(chat_.wait_for_close());

    json thirteen = two_messages();
    while (thirteen.size() < 13) thirteen.push_back(thirteen.back());
    host_.send(ask(3, {{"messages", thirteen}}));
    EXPECT_EQ(error_of(3), "模型请求超出大小限制");

    host_.send(ask(4, {{"messages", two_messages()}, {"stream", true}}));
    ASSERT_TRUE(chat_.wait_for_stream()) << host_.standard_error();
    chat_.send_delta("正在生成");
    // Waiting for a first piece makes sure that the cancellation meets an answer already being
    // streamed.
    auto is_chunk = [](const json& l) { return l.value("channel", -1) == kChannel && l["message"]["kind"] == "chunk"; };
    ASSERT_FALSE(host_.wait_for(is_chunk, 30s).is_null()) << "the new answer's first piece arrived";
    host_.send(json{{"id", 5}, {"command", "cancel_local_request"}, {"args", {{"requestId", kId}}}}.dump());
    // The cancelled request itself gets the error, under its own id 4, not the cancel command with
    // id 5.
    EXPECT_EQ(error_of(4), "请求已取消");
    EXPECT_TRUE(chat_.wait_for_close()) << "the service sees the connection close";
    // The two are requests 2 and 4; the one with thirteen messages was refused before anything was
    // sent to the service.
    EXPECT_EQ(chat_.http().requests().size(), 2u);

    host_.send(R"({"id":6,"window":"settings","command":"intelligence_setup_request","args":{}})");
    EXPECT_EQ(error_of(6), "Command intelligence_setup_request not allowed by ACL");
    EXPECT_EQ(host_.finish(), 0);
}

TEST_F(IntelligenceHost, ClearingLocalDataForgetsTheSealingKey) {
    configure();
    const auto key_file = home_.path() / "data/com.quorvel.weather/credentials/com.quorvel.weather/intelligence-provider-key-v1";
    // Checked before clearing too, so that its absence afterwards proves a removal and not a wrong
    // path.
    EXPECT_TRUE(std::filesystem::exists(key_file));
    host_.send(R"({"id":2,"command":"clear_local_app_data"})");
    answer(2);
    EXPECT_EQ(host_.last_line_text(), R"({"id":2,"ok":true,"value":null})");
    EXPECT_FALSE(std::filesystem::exists(key_file));
    // A null input changes nothing and just asks for the current setup. The chat address saved by
    // configure must be gone along with the token.
    host_.send(setup(3, nullptr));
    answer(3);
    EXPECT_EQ(host_.last_line_text(),
              R"({"id":3,"ok":true,"value":{"baseUrl":"https://127.0.0.1:9","configurationSupported":true,)"
              R"("configured":false,"message":"未配置 Token，将使用本地简报引擎","model":"deepseek-flash","tokenLabel":null}})");
    EXPECT_EQ(host_.finish(), 0);
}

}  // namespace
}  // namespace quorvel
