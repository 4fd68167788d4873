/*
 * Drives the hub that stores the newest entry per feed source and sends changes to the windows
 * that asked for them. Publications raise one version counter shared by the sources, and a
 * recording shell keeps the envelopes sent to a window until received() takes them out. A window
 * has two delivery slots, one for eew and one for the other feeds. While a slot holds an
 * unacknowledged envelope, later changes wait, folded into one per source, until ack() or, for
 * eew, a time-out lets the next go. Except in the background task test, times are plain numbers,
 * so limits are tested to the millisecond.
 */
#include "feeds/map_feeds.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "feeds/recording_shell.hpp"
#include "support/clock.hpp"
#include "support/rfc3339.hpp"

namespace quorvel::feeds {
namespace {

using nlohmann::json;

// 2024-01-01T00:00:00 UTC in milliseconds.
constexpr std::int64_t kFeedsT0 = 1'704'067'200'000;

// A NIED value whose two intensity layers both show a frame of `frame_ms`.
json nied_payload(std::int64_t frame_ms) {
    // Both layers are listed because the hub reports nied as pending until surface and underground
    // each have a status.
    json statuses = json::array();
    for (const char* layer : {"surface", "underground"}) {
        statuses.push_back({{"layer", layer}, {"failed", false}, {"frameTime", format_rfc3339_ms(frame_ms)}});
    }
    return {{"layerStatuses", statuses}, {"readings", json::array({{{"id", "N1"}, {"layer", "surface"}}})}};
}

class HubTest : public ::testing::Test {
protected:
    std::shared_ptr<test::RecordingShell> shell = std::make_shared<test::RecordingShell>();
    MapFeedHub hub;

    // The window and channel id choose the delivery record: the same id again keeps it, a new one
    // starts afresh. The hub's JSON text is parsed, so tests compare values and not spacing.
    Result<json> subscribe(const std::string& window, FeedRequest request, shell::ChannelId channel_id = 1,
                           std::int64_t now = kFeedsT0) {
        const std::string ref = "__CHANNEL__:" + std::to_string(channel_id);
        auto answer = subscribe_map_feeds(hub, window, request, ref, shell::Channel(shell, window, channel_id), now);
        if (!answer) return std::move(answer).take_error();
        return json::parse(*answer);
    }

    // Used where the subscription must work. ASSERT macros need a void function, so a failure is
    // recorded with EXPECT and a null value returned.
    json subscribe_ok(const std::string& window, const std::string& consumer, std::vector<std::string> sources,
                      shell::ChannelId channel_id = 1, std::int64_t now = kFeedsT0) {
        FeedRequest request;
        request.consumer_id = consumer;
        request.sources = std::move(sources);
        auto answer = subscribe(window, request, channel_id, now);
        EXPECT_TRUE(answer.ok()) << answer.error();
        return answer.ok() ? *answer : json();
    }

    // The empty second member of PublishMode leaves out the generation check, so these
    // publications are taken whatever the options are.
    void publish(const std::string& source, json payload, FeedStatus status, bool merge = false,
                 std::int64_t now = kFeedsT0) {
        hub.publish_feed_update(source, std::move(payload), std::move(status), PublishMode{merge, std::nullopt}, now);
    }

    void publish_ready(const std::string& source, json payload, std::int64_t frame_time = kFeedsT0) {
        publish(source, std::move(payload), new_feed_status(FeedHealth::ready, std::nullopt, frame_time));
    }

    std::vector<json> received(const std::string& window = "main") { return shell->take(window); }

    std::uint64_t version() {
        return hub.with_state([](MapFeedHubState& state) { return state.version; });
    }
    std::uint64_t updates(const std::string& source) {
        return hub.with_state([&](MapFeedHubState& state) { return state.metrics[source].updates; });
    }
    // Expects success for mismatched acknowledgements too, as the hub ignores them without an
    // error. Normally a version must be acknowledged before the next envelope of its class leaves.
    void ack(std::uint64_t version, const std::string& window = "main", std::uint32_t channel_id = 1) {
        ASSERT_TRUE(acknowledge_map_feed(hub, window, channel_id, version).ok());
    }
};

// --- envelopes and the subscription answer

TEST_F(HubTest, FreshSubscriptionAnswersPendingConnecting) {
    json answer = subscribe_ok("main", "a", {"kma"});
    EXPECT_EQ(answer, json::parse(R"([{"source":"kma","version":0,"data":null,
        "health":{"status":"pending","reason":"connecting","frameTime":null},"partial":false}])"));
    // The entry came back as the answer to the call, and nothing went over the channel.
    EXPECT_TRUE(received().empty());

    FeedEntry pending{std::nullopt, FeedHealth::pending, std::string("connecting"), "kma", nullptr, 0, false};
    EXPECT_EQ(write_feed_envelope(pending),
              R"({"source":"kma","version":0,"data":null,"health":{"status":"pending","reason":"connecting","frameTime":null},"partial":false})");
}

TEST_F(HubTest, EnvelopeTextKeepsMemberOrder) {
    // The edge values are a negative frame time and the largest 64-bit version, which must come
    // out as digits without rounding. The data object lists a before z since nlohmann's default
    // object sorts its keys, while the envelope's own members keep a fixed order.
    FeedEntry entry{-5, FeedHealth::ready, std::nullopt, "snet", make_feed_data(json::parse(R"({"z":1,"a":[1.5,"é"]})")),
                    18446744073709551615ull, true};
    EXPECT_EQ(write_feed_envelope(entry),
              R"({"source":"snet","version":18446744073709551615,"data":{"a":[1.5,"é"],"z":1},)"
              R"("health":{"status":"ready","reason":null,"frameTime":-5},"partial":true})");
}

TEST_F(HubTest, SubscriptionChecks) {
    FeedRequest request;
    request.sources = {"kma"};
    request.consumer_id = std::string(128, 'c');
    EXPECT_TRUE(subscribe("main", request).ok());
    request.consumer_id = std::string(129, 'c');
    EXPECT_EQ(subscribe("main", request).error(), "Invalid feed subscription");

    request.consumer_id = "a";
    request.sources = {"kma", "jma"};
    request.api_base_url = "ftp://bad";
    EXPECT_EQ(subscribe("main", request).error(), "Invalid feed subscription");  // checked before the address

    request.api_base_url.reset();
    request.sources = {"kma"};
    // An unknown NIED source is refused even though the request asks for kma alone.
    request.nied_source = "hinet";
    EXPECT_EQ(subscribe("main", request).error(), "Invalid NIED source");

    request.nied_source.reset();
    request.sources = {};
    auto empty = subscribe("main", request);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, json::array());

    // Repeats count once, however many: the answer holds one envelope per source.
    request.sources = std::vector<std::string>(1000, "kma");
    request.sources.push_back("eew");
    request.sources.push_back("kma");
    auto repeated = subscribe("main", request);
    ASSERT_TRUE(repeated.ok());
    ASSERT_EQ(repeated->size(), 2u);
    EXPECT_EQ((*repeated)[0]["source"], "kma");
    EXPECT_EQ((*repeated)[1]["source"], "eew");
}

TEST(ObservationApiBase, AddressRules) {
    struct Case {
        const char* input;
        const char* expected;  // normalised address, or the error text
    };
    // Plain http is accepted for the loopback hosts and refused for a private network address. The
    // host is compared whole, so localhost.example.com does not pass as localhost. A missing slash
    // goes at the end of the path, before a query: /v2?x=1 becomes /v2/?x=1.
    const Case cases[] = {
        {"http://localhost:8080/api", "http://localhost:8080/api/"},
        {"http://127.0.0.1:9000", "http://127.0.0.1:9000/"},
        {"http://[::1]/x/", "http://[::1]/x/"},
        {"https://obs.example.com/v2?x=1", "https://obs.example.com/v2/?x=1"},
        {"http://192.168.1.20/", "原生观测处理器只允许 HTTPS 或本机 API 地址"},
        {"http://localhost.example.com/", "原生观测处理器只允许 HTTPS 或本机 API 地址"},
        {"ftp://example.com/", "原生观测处理器只允许 HTTPS 或本机 API 地址"},
    };
    for (const auto& c : cases) {
        auto result = validate_observation_api_base(c.input);
        EXPECT_EQ(result.ok() ? *result : result.error(), c.expected) << c.input;
    }
    for (const char* bad : {"", "not a url", "https://", "/relative/path"}) {
        auto result = validate_observation_api_base(bad);
        ASSERT_FALSE(result.ok()) << bad;
        // Just the prefix is fixed; some detail has to follow it, which the size check below
        // proves without tying the test to its words.
        EXPECT_TRUE(result.error().starts_with("观测 API 地址无效：")) << result.error();
        EXPECT_GT(result.error().size(), std::string("观测 API 地址无效：").size());
    }
    // The explicit length keeps the zero byte and what follows in the view. Built from a plain
    // const char*, it would end at the zero and look like a valid https address.
    EXPECT_FALSE(validate_observation_api_base(std::string_view("https://a.example\0.evil", 24)).ok());
    EXPECT_EQ(default_feed_source(std::nullopt), "auto");
    EXPECT_EQ(default_feed_source("kmoni"), "kmoni");
}

// --- publication

TEST_F(HubTest, UnchangedPublicationChangesNothing) {
    subscribe_ok("main", "a", {"snet"});
    publish_ready("snet", json::parse(R"({"v":[1,2]})"));
    ASSERT_EQ(version(), 1u);
    // Same value, same status: neither the version nor the update count moves.
    publish_ready("snet", json::parse(R"({"v":[1,2]})"));
    EXPECT_EQ(version(), 1u);
    EXPECT_EQ(updates("snet"), 1u);

    // 1.0 is not 1: a change.
    publish_ready("snet", json::parse(R"({"v":[1.0,2]})"));
    EXPECT_EQ(version(), 2u);
    EXPECT_EQ(updates("snet"), 2u);
    // Same data, other status: a change.
    publish("snet", json::parse(R"({"v":[1.0,2]})"), new_feed_status(FeedHealth::ready, std::nullopt, kFeedsT0 + 1));
    EXPECT_EQ(version(), 3u);
    EXPECT_EQ(received().size(), 1u);  // the rest waits behind the unacknowledged first envelope
}

TEST_F(HubTest, NullPayloadKeepsStoredData) {
    subscribe_ok("main", "a", {"kma", "trem"});
    publish_ready("kma", json{{"n", 1}});
    ack(1);
    // Merging null changes the status alone: the window gets null with partial set and must keep
    // what it has, while the stored entry still holds the data.
    publish("kma", nullptr, new_feed_status(FeedHealth::interrupted, "request-failed", kFeedsT0), true);
    auto merged = received();
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[1]["data"], nullptr);
    EXPECT_EQ(merged[1]["partial"], true);
    EXPECT_EQ(merged[1]["health"]["reason"], "request-failed");
    EXPECT_EQ(hub.copy_feed_entry("kma")->json_data(), (json{{"n", 1}}));

    ack(2);
    // Without merge the null still does not erase anything; the envelope is a full one and repeats
    // the stored data.
    publish("kma", nullptr, new_feed_status(FeedHealth::interrupted, "stale", kFeedsT0), false);
    auto full = received();
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0]["data"], (json{{"n", 1}}));
    EXPECT_EQ(full[0]["partial"], false);
}

TEST_F(HubTest, StaleGenerationIsDropped) {
    // A producer names the generation it worked under. With the hub at 3, a result from 2 is
    // dropped before it reaches the entry, and one from 3 is stored, even with no subscriber.
    hub.with_state([](MapFeedHubState& state) { state.options.generation = 3; });
    hub.publish_feed_update("kma", json{{"new", true}}, new_feed_status(FeedHealth::ready), PublishMode{false, 2}, kFeedsT0);
    EXPECT_FALSE(hub.copy_feed_entry("kma"));
    hub.publish_feed_update("kma", json{{"new", true}}, new_feed_status(FeedHealth::ready), PublishMode{false, 3}, kFeedsT0);
    EXPECT_TRUE(hub.copy_feed_entry("kma"));
}

TEST_F(HubTest, NiedPublicationDerivesItsStatusFromTheMergedLayers) {
    subscribe_ok("main", "a", {"nied"});
    auto layer = [](const std::string& name, bool failed) {
        return json{{"hasLayerFailures", failed},
                    {"layerStatuses", json::array({{{"layer", name}, {"failed", failed},
                                                    {"frameTime", format_rfc3339_ms(kFeedsT0 - 1000)}}})},
                    {"readings", json::array({{{"id", "S1"}, {"layer", name}, {"intensity", 1.5}}})}};
    };
    // The ready passed in here is not taken over; for nied the status comes from the merged
    // layerStatuses.
    publish("nied", layer("surface", false), new_feed_status(FeedHealth::ready), true);
    EXPECT_EQ(hub.copy_feed_entry("nied")->status, FeedHealth::pending);  // "underground" not yet reported
    ack(1);
    publish("nied", layer("underground", true), new_feed_status(FeedHealth::ready), true);
    auto entry = hub.copy_feed_entry("nied");
    // One failed layer makes the whole entry interrupted, though surface is fine and the caller
    // again said ready.
    EXPECT_EQ(entry->status, FeedHealth::interrupted);
    EXPECT_EQ(entry->reason, "request-failed");
    EXPECT_EQ(entry->frame_time, kFeedsT0 - 1000);
    EXPECT_EQ(entry->json_data()["readings"].size(), 2u);

    // Both publications went out because ack(1) freed the slot in between. The store holds two
    // readings, but the window gets the new layer alone.
    auto sent = received();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["partial"], true);
    EXPECT_EQ(sent[1]["data"]["readings"].size(), 1u);  // the piece only
    EXPECT_EQ(sent[1]["data"]["hasLayerFailures"], true);
}

TEST_F(HubTest, ConcurrentLayerPublicationsLoseNothing) {
    // Four producers fold their own layer into "nied" at once, as the NIED workers do;
    // merges made against an entry that changed meanwhile must be redone, not stored.
    subscribe_ok("main", "a", {"nied"});
    // 4 layers with 40 rounds give 160 different pairs of id and layer, so a single lost merge
    // shows as a missing reading.
    constexpr int kRounds = 40;
    std::vector<std::thread> producers;
    for (const char* layer : {"surface", "underground", "pga-surface", "pga-underground"}) {
        producers.emplace_back([this, layer] {
            for (int round = 0; round < kRounds; ++round) {
                json piece = {{"layerStatuses", json::array({{{"layer", layer}, {"failed", false},
                                                              {"frameTime", format_rfc3339_ms(kFeedsT0)}}})},
                              {"readings", json::array({{{"id", std::to_string(round)}, {"layer", layer}}})}};
                hub.publish_feed_update("nied", std::move(piece), new_feed_status(FeedHealth::ready), PublishMode{true, {}}, kFeedsT0);
                // Acknowledging in rounds 0, 8, 16, 24 and 32 keeps deliveries going while other
                // threads merge.
                if (round % 8 == 0) {
                    hub.with_state([](MapFeedHubState& state) {
                        auto& channel = state.channels.at("main");
                        if (channel.pending_feed_version) {
                            // The pending version is read and acknowledged inside one with_state
                            // call, so both steps work on the same state.
                            acknowledge_feed_locked(state, "main", 1, *channel.pending_feed_version, kFeedsT0);
                        }
                    });
                }
            }
        });
    }
    for (auto& producer : producers) producer.join();
    auto entry = hub.copy_feed_entry("nied");
    EXPECT_EQ(entry->json_data()["readings"].size(), 4u * kRounds);
    EXPECT_EQ(entry->json_data()["layerStatuses"].size(), 4u);
    // A merge that is redone must count once: 160 publications, version 160.
    EXPECT_EQ(entry->version, 4u * kRounds);
    EXPECT_EQ(updates("nied"), 4u * kRounds);
}

// --- delivery, hold-back and acknowledgement

TEST_F(HubTest, HeldBackUpdatesCoalescePerSource) {
    subscribe_ok("main", "a", {"snet", "kma"});
    publish_ready("snet", json{{"n", 1}});  // v1 sent
    publish_ready("snet", json{{"n", 2}});  // v2 held
    publish_ready("kma", json{{"k", 1}});   // v3 held
    publish_ready("snet", json{{"n", 3}});  // v4 replaces v2
    auto first = received();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["version"], 1);

    ack(1);  // lowest held version of the class goes next, whatever its source
    auto second = received();
    ASSERT_EQ(second.size(), 1u);
    // v4 took the place of v2 but not its turn: the order goes by version, so kma's 3 leaves
    // before snet's 4.
    EXPECT_EQ(second[0]["source"], "kma");
    EXPECT_EQ(second[0]["version"], 3);

    ack(3);
    auto third = received();
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(third[0]["data"], (json{{"n", 3}}));
    EXPECT_EQ(third[0]["version"], 4);

    ack(4);
    EXPECT_TRUE(received().empty());
}

TEST_F(HubTest, PartialChangeBehindAFullEntryIsSentFull) {
    subscribe_ok("main", "a", {"catalogue", "kma"});
    publish_ready("kma", json{{"k", 1}});  // v1 occupies the feed slot
    // The window has not yet received this full list. Sent as a mere change, v4 would leave it
    // without jma_eqlist, so the folded envelope must stay full.
    publish("catalogue", json::array({{{"type", "jma_eqlist"}}}), new_feed_status(FeedHealth::ready), false);  // v2 full, held
    publish("catalogue", json::array({{{"type", "cenc_eqlist"}}}), new_feed_status(FeedHealth::ready), true);  // v3 change
    publish("catalogue", nullptr, new_feed_status(FeedHealth::interrupted, "socket closed"), true);            // v4 no data
    received();
    ack(1);
    auto sent = received();
    ASSERT_EQ(sent.size(), 1u);
    // Folding keeps the newest version and health and the union of the data; v4 brought none, so
    // both records remain.
    EXPECT_EQ(sent[0]["version"], 4);
    EXPECT_EQ(sent[0]["partial"], false);
    EXPECT_EQ(sent[0]["health"]["reason"], "socket closed");
    EXPECT_EQ(sent[0]["data"], json::parse(R"([{"type":"cenc_eqlist"},{"type":"jma_eqlist"}])"));
}

TEST_F(HubTest, ChangeAfterChangeStaysAChange) {
    subscribe_ok("main", "a", {"catalogue", "kma"});
    publish("catalogue", json::array({{{"type", "a"}}}), new_feed_status(FeedHealth::ready), true);  // v1 sent
    publish("catalogue", json::array({{{"type", "b"}}}), new_feed_status(FeedHealth::ready), true);  // v2 held (change)
    publish("catalogue", json::array({{{"type", "c"}}}), new_feed_status(FeedHealth::ready), true);  // v3 folded into it
    received();
    ack(1);
    auto sent = received();
    ASSERT_EQ(sent.size(), 1u);
    // The type a already went out in v1, so b and c are enough and the envelope stays partial.
    EXPECT_EQ(sent[0]["partial"], true);
    EXPECT_EQ(sent[0]["data"], json::parse(R"([{"type":"b"},{"type":"c"}])"));
}

TEST_F(HubTest, EewClassFlowsWhileAFeedEnvelopeIsUnacknowledged) {
    // With a slot of its own, eew gets through while the window still owes an acknowledgement for
    // kma; each ack frees the slot whose version it names.
    subscribe_ok("main", "a", {"kma", "eew"});
    publish_ready("kma", json{{"k", 1}});    // v1 feed slot
    publish_ready("kma", json{{"k", 2}});    // v2 held
    publish_ready("eew", json{{"e", 1}});    // v3 eew slot, sent at once
    publish_ready("eew", json{{"e", 2}});    // v4 held behind v3
    auto sent = received();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["version"], 1);
    EXPECT_EQ(sent[1]["source"], "eew");
    EXPECT_EQ(sent[1]["version"], 3);

    ack(3);  // frees the EEW slot only
    sent = received();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["version"], 4);
    ack(1);
    sent = received();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["version"], 2);
}

TEST_F(HubTest, AnUnacknowledgedEewEnvelopeIsReplacedByTheNewestAfterTheTimeOut) {
    subscribe_ok("main", "a", {"eew"});
    publish("eew", json{{"e", "warning"}}, new_feed_status(FeedHealth::ready), false, kFeedsT0);  // v1, never acknowledged
    publish("eew", json{{"e", "update"}}, new_feed_status(FeedHealth::ready), false, kFeedsT0 + 1000);  // v2 held back
    publish("eew", json{{"e", "cancel"}}, new_feed_status(FeedHealth::ready), false, kFeedsT0 + 2000);  // v3 replaces v2
    auto sent = received();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["version"], 1);

    // Not yet overdue: the sweep leaves the window alone.
    run_feed_health_sweep(hub, *shell, kFeedsT0 + kEewAcknowledgementTimeoutMs - 1);
    EXPECT_TRUE(received().empty());
    // Overdue: the newest snapshot goes out in place of the lost one.
    run_feed_health_sweep(hub, *shell, kFeedsT0 + kEewAcknowledgementTimeoutMs);
    auto texts = shell->take_texts("main");
    ASSERT_EQ(texts.size(), 1u);
    // Version 3, not 2: v2 was replaced while it waited and is not sent at all.
    EXPECT_EQ(texts[0], R"({"source":"eew","version":3,"data":{"e":"cancel"},)"
                                   R"("health":{"status":"ready","reason":null,"frameTime":null},"partial":false})");

    // Still no acknowledgement and nothing newer: the newest is sent again after
    // another time-out, and a later publication goes out at once once overdue.
    run_feed_health_sweep(hub, *shell, kFeedsT0 + 2 * kEewAcknowledgementTimeoutMs);
    sent = received();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["version"], 3);
    // The resend at twice the time-out started a new period, which is over at three times, so
    // publishing alone replaces v3; no sweep is needed.
    publish("eew", json{{"e", "again"}}, new_feed_status(FeedHealth::ready), false, kFeedsT0 + 3 * kEewAcknowledgementTimeoutMs);
    sent = received();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["version"], 4);

    // Acknowledged in time, delivery goes on as before.
    ack(4);
    // One millisecond after v4 was sent nothing is overdue, so v5 leaves because of the
    // acknowledgement.
    publish("eew", json{{"e", "last"}}, new_feed_status(FeedHealth::ready), false, kFeedsT0 + 3 * kEewAcknowledgementTimeoutMs + 1);
    sent = received();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["version"], 5);
}

TEST_F(HubTest, MismatchedAcknowledgementsChangeNothing) {
    subscribe_ok("main", "a", {"kma"});
    publish_ready("kma", json{{"k", 1}});
    publish_ready("kma", json{{"k", 2}});
    received();
    // v1 is pending and v2 held. Each of these three must leave v1 pending; taking one as valid
    // would release v2 early.
    ack(1, "main", 2);        // wrong channel id
    ack(7);                   // version of neither slot
    ack(1, "settings", 1);    // another window
    EXPECT_TRUE(received().empty());
    ack(1);
    EXPECT_EQ(received().size(), 1u);
}

TEST_F(HubTest, TwoConsumersOfOneWindowShareItsChannel) {
    subscribe_ok("main", "a", {"kma"});
    subscribe_ok("main", "b", {"trem"}, 2);  // new channel reference replaces the record
    // Consumer a subscribed through channel 1, yet its kma goes out through channel 2: a window
    // has one delivery record, and the latest reference wins.
    publish_ready("kma", json{{"k", 1}});
    auto sent = shell->take("main");
    ASSERT_EQ(sent.size(), 1u);
    hub.with_state([](MapFeedHubState& state) { EXPECT_EQ(state.channels.at("main").channel.id(), 2u); });

    ASSERT_TRUE(unsubscribe_map_feeds(hub, "main", "a").ok());
    // Consumer b still needs the channel; it goes with the last consumer of the window.
    hub.with_state([](MapFeedHubState& state) { EXPECT_TRUE(state.channels.contains("main")); });
    ASSERT_TRUE(unsubscribe_map_feeds(hub, "main", "b").ok());
    hub.with_state([](MapFeedHubState& state) { EXPECT_FALSE(state.channels.contains("main")); });
    ASSERT_TRUE(unsubscribe_map_feeds(hub, "main", "nobody").ok());
}

TEST_F(HubTest, ResubscribingWithTheSameChannelKeepsDeliveryState) {
    subscribe_ok("main", "a", {"kma"});
    publish_ready("kma", json{{"k", 1}});
    publish_ready("kma", json{{"k", 2}});
    subscribe_ok("main", "a", {"kma"}, 1);
    hub.with_state([](MapFeedHubState& state) {
        EXPECT_EQ(state.channels.at("main").pending_feed_version, 1u);
        EXPECT_EQ(state.channels.at("main").held_back.size(), 1u);
    });
    // A new channel has received nothing, so waiting for an acknowledgement of v1 would block it.
    // The pending and held state is dropped; the answer to the subscription carries the current
    // entry.
    subscribe_ok("main", "a", {"kma"}, 9);
    hub.with_state([](MapFeedHubState& state) {
        EXPECT_FALSE(state.channels.at("main").pending_feed_version);
        EXPECT_TRUE(state.channels.at("main").held_back.empty());
    });
}

// --- consumers and the subscriber test

TEST_F(HubTest, ConsumersExpireAfterFortyFiveSeconds) {
    subscribe_ok("main", "a", {"kma"}, 1, kFeedsT0);
    // Subscribed one millisecond later than a, which puts the two on either side of the 45,000 ms
    // limit below.
    subscribe_ok("settings", "b", {"kma"}, 1, kFeedsT0 + 1);

    // Renewed 44 999 ms ago: still receives and still counts.
    publish("kma", json{{"k", 1}}, new_feed_status(FeedHealth::ready), false, kFeedsT0 + 44'999);
    EXPECT_EQ(received("main").size(), 1u);
    EXPECT_EQ((*get_map_feed_diagnostics(hub, kFeedsT0 + 44'999))["consumers"], 2);
    EXPECT_EQ((*get_map_feed_diagnostics(hub, kFeedsT0 + 45'000))["consumers"], 1);

    // 45 000 ms: pruned by the subscriber test; renewal then answers false.
    EXPECT_TRUE(hub.source_has_subscribers("kma", kFeedsT0 + 45'000));  // "settings" still live
    EXPECT_EQ(*renew_map_feed_subscription(hub, "main", "a", kFeedsT0 + 45'000), false);
    EXPECT_EQ(*renew_map_feed_subscription(hub, "settings", "b", kFeedsT0 + 45'000), true);
    EXPECT_EQ(*renew_map_feed_subscription(hub, "main", "b", kFeedsT0 + 45'000), false);  // another window's id
}

TEST_F(HubTest, ExpiredButUnprunedConsumerCanRenewButReceivesNothing) {
    subscribe_ok("main", "a", {"kma"}, 1, kFeedsT0);
    // Expired at exactly 45,000 ms, so nothing is sent, but publishing does not remove the
    // consumer. Without a call of source_has_subscribers it is still there and can renew; the
    // skipped envelope is not sent later.
    publish("kma", json{{"k", 1}}, new_feed_status(FeedHealth::ready), false, kFeedsT0 + 45'000);
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(*renew_map_feed_subscription(hub, "main", "a", kFeedsT0 + 50'000), true);
    publish("kma", json{{"k", 2}}, new_feed_status(FeedHealth::ready), false, kFeedsT0 + 50'000);
    EXPECT_EQ(received().size(), 1u);
}

TEST_F(HubTest, SourceStaysWantedFifteenSecondsAfterItsLastSubscriber) {
    subscribe_ok("main", "a", {"snet"}, 1, kFeedsT0);
    // This call matters beyond its answer: it notes when snet was last seen with a subscriber, and
    // the 15 s run from there.
    EXPECT_TRUE(hub.source_has_subscribers("snet", kFeedsT0 + 1000));
    EXPECT_FALSE(hub.source_has_subscribers("kma", kFeedsT0 + 1000));
    ASSERT_TRUE(unsubscribe_map_feeds(hub, "main", "a").ok());
    EXPECT_TRUE(hub.source_has_subscribers("snet", kFeedsT0 + 1000 + 14'999));
    // The positive answer one millisecond earlier did not prolong the period.
    EXPECT_FALSE(hub.source_has_subscribers("snet", kFeedsT0 + 1000 + 15'000));

    EXPECT_FALSE(hub.source_has_subscribers("eew", kFeedsT0));
    hub.set_lightweight_eew_active(true);
    // The flag alone makes eew wanted; nobody has subscribed to it here.
    EXPECT_TRUE(hub.source_has_subscribers("eew", kFeedsT0));
}

// --- subscription side effects

TEST_F(HubTest, SubscriptionAnswersOldReadyDataAsStalePerSource) {
    subscribe_ok("settings", "watcher", {"nied", "snet", "kma"}, 5);
    // Published with a clock 31 s back, when the frame was fresh; at kFeedsT0 the same frame is
    // past the 30 s limit of nied.
    publish("nied", nied_payload(kFeedsT0 - 31'000), new_feed_status(FeedHealth::ready), true, kFeedsT0 - 31'000);
    ASSERT_EQ(hub.copy_feed_entry("nied")->status, FeedHealth::ready);
    publish_ready("snet", json{{"s", 1}}, kFeedsT0 - 31'000);
    publish_ready("kma", json{{"k", 1}}, kFeedsT0 - 60'001);
    shell->clear();

    // Limits apply per source: snet at 31 s is inside its 180 s, kma at 60,001 ms is just over its
    // 60 s. Catalogue has no entry and is answered as pending with the hub's current version.
    json answer = subscribe_ok("main", "a", {"nied", "snet", "kma", "catalogue"}, 1, kFeedsT0);
    EXPECT_EQ(answer[0]["health"]["status"], "interrupted");
    EXPECT_EQ(answer[0]["health"]["reason"], "stale");
    EXPECT_EQ(answer[0]["data"]["readings"].size(), 1u);
    EXPECT_EQ(answer[1]["health"]["status"], "ready");
    EXPECT_EQ(answer[2]["health"]["reason"], "stale");
    EXPECT_EQ(answer[3]["health"]["status"], "pending");
    EXPECT_EQ(answer[3]["version"], version());
    EXPECT_EQ(updates("nied"), 1u);  // marking is not an update

    // The marks are distributed; the caller takes part.
    auto sent = received("main");
    // Two sources were marked, but the kma mark waits behind the unacknowledged nied envelope.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["source"], "nied");
    EXPECT_EQ(sent[0]["partial"], false);
}

TEST_F(HubTest, ObservationOptionsRaiseTheGenerationOnlyWhenChanged) {
    FeedRequest request;
    request.consumer_id = "a";
    request.sources = {"kma"};
    request.api_base_url = "http://localhost:8080/api";
    request.nied_stations = {{"N.1", "K-NET", 10, 20}};
    ASSERT_TRUE(subscribe("main", request).ok());
    FeedOptions options = hub.read_feed_options();
    // The first options take the generation from 0 to 1.
    EXPECT_EQ(options.generation, 1u);
    EXPECT_EQ(options.api_base_url, "http://localhost:8080/api");  // kept as given
    EXPECT_EQ(options.nied_source, "auto");
    EXPECT_EQ(options.nied_stations.size(), 1u);

    publish_ready("kma", json{{"k", 1}});
    const auto before = version();
    ASSERT_TRUE(subscribe("main", request).ok());
    EXPECT_EQ(hub.read_feed_options().generation, 1u);
    EXPECT_EQ(hub.copy_feed_entry("kma")->status, FeedHealth::ready);
    EXPECT_EQ(version(), before);

    // The request asks for kma, yet the options are shared by the hub: the change raises the
    // generation and resets the five sources checked below, so kma data from the old options is no
    // longer shown.
    request.nied_pga_enabled = true;
    auto answer = subscribe("main", request);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(hub.read_feed_options().generation, 2u);
    EXPECT_EQ((*answer)[0]["health"]["status"], "pending");
    EXPECT_EQ((*answer)[0]["data"], nullptr);
    for (const char* source : {"nied", "snet", "kma", "trem", "palert"}) {
        EXPECT_EQ(hub.copy_feed_entry(source)->reason, "connecting") << source;
    }
    EXPECT_FALSE(hub.copy_feed_entry("catalogue"));

    // Without "nied" in the request, the hub's NIED source stays.
    request.nied_source = "kmoni";
    ASSERT_TRUE(subscribe("main", request).ok());
    EXPECT_EQ(hub.read_feed_options().nied_source, "auto");
    request.sources = {"nied"};
    ASSERT_TRUE(subscribe("main", request).ok());
    EXPECT_EQ(hub.read_feed_options().nied_source, "kmoni");
    // Three, not four: the kmoni request without nied changed nothing, and the one with it raised
    // the generation by one.
    EXPECT_EQ(hub.read_feed_options().generation, 3u);
}

TEST_F(HubTest, DiagnosticsReportCountersAndEntries) {
    subscribe_ok("main", "a", {"catalogue", "nied"});
    publish("catalogue", json::array({{{"type", "a"}}, {{"type", "b"}}}), new_feed_status(FeedHealth::ready), false);
    publish("nied", json{{"readings", json::array({{{"id", "x"}, {"layer", "surface"}}})}},
            new_feed_status(FeedHealth::ready), true);
    hub.count_request("kma");
    hub.count_connection_opened("wolfx-eew");
    hub.count_connection_opened("wolfx-eew");
    hub.count_connection_closed("wolfx-eew");

    json diagnostics = *get_map_feed_diagnostics(hub, kFeedsT0);
    EXPECT_EQ(diagnostics["consumers"], 1);
    EXPECT_EQ(diagnostics["generation"], 0);
    EXPECT_EQ(diagnostics["metrics"]["kma"], json::parse(R"({"connections":0,"requests":1,"updates":0})"));
    // Connections is the number open now, 2 opened less 1 closed, while requests and updates count
    // up.
    EXPECT_EQ(diagnostics["metrics"]["wolfx-eew"]["connections"], 1);
    EXPECT_EQ(diagnostics["metrics"]["catalogue"]["updates"], 1);
    ASSERT_EQ(diagnostics["feeds"].size(), 2u);
    EXPECT_EQ(diagnostics["feeds"][0]["source"], "catalogue");
    // Records are the items of the array for catalogue, and the items of readings for nied below.
    EXPECT_EQ(diagnostics["feeds"][0]["cachedRecords"], 2);
    EXPECT_EQ(diagnostics["feeds"][1]["cachedRecords"], 1);
    EXPECT_EQ(diagnostics["feeds"][1]["health"]["status"], "pending");
}

// --- feed health

TEST(FeedStaleAfter, ThresholdsPerSource) {
    // A frame exactly as old as its limit still passes; the sweep tests below rely on these
    // numbers.
    EXPECT_EQ(feed_stale_after_ms("kma"), 60'000);
    EXPECT_EQ(feed_stale_after_ms("snet"), 180'000);
    for (const char* source : {"nied", "trem", "palert", "catalogue", "eew"}) {
        EXPECT_EQ(feed_stale_after_ms(source), 30'000) << source;
    }
}

TEST_F(HubTest, HealthSweepMarksOldReadyDataStale) {
    subscribe_ok("main", "a", {"nied", "snet", "kma", "trem", "palert"});
    const std::int64_t now = kFeedsT0 + 10'000;
    publish("nied", nied_payload(now - 30'001), new_feed_status(FeedHealth::ready), true);
    ASSERT_EQ(hub.copy_feed_entry("nied")->status, FeedHealth::ready);
    publish_ready("snet", json{{"s", 1}}, now - 180'000);
    // snet and kma sit exactly on their limits, which still counts as ready; the second sweep, 1
    // ms later, finds both over.
    publish_ready("kma", json{{"k", 1}}, now - 60'000);
    publish("trem", json{{"t", 1}}, new_feed_status(FeedHealth::ready));  // no frame time: never marked
    publish("palert", json{{"p", 1}}, new_feed_status(FeedHealth::interrupted, "request-failed", now - 99'000));

    run_feed_health_sweep(hub, *shell, now);
    EXPECT_EQ(hub.copy_feed_entry("nied")->reason, "stale");
    EXPECT_EQ(hub.copy_feed_entry("nied")->json_data()["readings"].size(), 1u);
    EXPECT_EQ(hub.copy_feed_entry("nied")->frame_time, now - 30'001);
    EXPECT_EQ(hub.copy_feed_entry("snet")->status, FeedHealth::ready);
    EXPECT_EQ(hub.copy_feed_entry("kma")->status, FeedHealth::ready);
    EXPECT_EQ(hub.copy_feed_entry("trem")->status, FeedHealth::ready);
    // An entry that is already interrupted is not marked again: the 99 s old palert keeps the
    // reason it had.
    EXPECT_EQ(hub.copy_feed_entry("palert")->reason, "request-failed");

    run_feed_health_sweep(hub, *shell, now + 1);
    EXPECT_EQ(hub.copy_feed_entry("snet")->reason, "stale");
    EXPECT_EQ(hub.copy_feed_entry("kma")->reason, "stale");
    const auto marked = version();
    run_feed_health_sweep(hub, *shell, now + 2);  // repeated marks change nothing
    EXPECT_EQ(version(), marked);
}

TEST_F(HubTest, HealthSweepLeavesUnwantedSourcesAlone) {
    // 90 s is well past the 30 s limit for trem, but nobody subscribes to it, so no fresh data is
    // expected and the sweep leaves the entry as it is.
    publish_ready("trem", json{{"n", 1}}, kFeedsT0 - 90'000);
    run_feed_health_sweep(hub, *shell, kFeedsT0);
    EXPECT_EQ(hub.copy_feed_entry("trem")->status, FeedHealth::ready);
}

TEST_F(HubTest, InterruptionDoesNotOverwriteANewerPublication) {
    subscribe_ok("main", "a", {"nied"});
    publish_ready("snet", json{{"old", true}}, kFeedsT0 - 200'000);
    auto checked = hub.copy_feed_entry("snet");
    // A producer publishes between the check and the mark.
    publish_ready("snet", json{{"fresh", true}}, kFeedsT0);
    // The mark names the version that was checked. The entry has moved on since, so the mark is
    // dropped and the fresh data stays ready.
    hub.mark_feed_interrupted("snet", "stale", checked->version, kFeedsT0);
    EXPECT_EQ(hub.copy_feed_entry("snet")->status, FeedHealth::ready);
    EXPECT_EQ(hub.copy_feed_entry("snet")->frame_time, kFeedsT0);

    hub.mark_feed_interrupted("snet", "stale", hub.copy_feed_entry("snet")->version, kFeedsT0);
    EXPECT_EQ(hub.copy_feed_entry("snet")->reason, "stale");
    hub.mark_feed_interrupted("kma", "closed", std::nullopt, kFeedsT0);  // without an entry: data null, no frame time
    EXPECT_EQ(hub.copy_feed_entry("kma")->status, FeedHealth::interrupted);
    EXPECT_FALSE(hub.copy_feed_entry("kma")->frame_time);
}

TEST_F(HubTest, HealthSweepForgetsClosedWindowsButNotTheirConsumers) {
    subscribe_ok("main", "a", {"kma"});
    subscribe_ok("settings", "b", {"kma"});
    // The settings window closes without unsubscribing. Its channel goes at the next sweep, but
    // its consumer stays, so both consumers are still counted.
    shell->set_windows({"main"});
    run_feed_health_sweep(hub, *shell, kFeedsT0 + 1000);
    hub.with_state([](MapFeedHubState& state) {
        EXPECT_TRUE(state.channels.contains("main"));
        EXPECT_FALSE(state.channels.contains("settings"));
        EXPECT_EQ(state.consumers.size(), 2u);
    });
}

TEST_F(HubTest, HealthTaskSweepsInTheBackground) {
    auto shared_hub = std::make_shared<MapFeedHub>();
    // The task takes no time argument, so the subscription is made at real time instead of
    // kFeedsT0.
    const std::int64_t now = utc_now_ms();
    ASSERT_TRUE(subscribe_map_feeds(*shared_hub, "gone", FeedRequest{"a", {"kma"}, {}, {}, false, {}, {}},
                                    "__CHANNEL__:1", shell::Channel(shell, "gone", 1), now)
                    .ok());
    auto task = spawn_feed_health_task(shell, shared_hub, std::chrono::milliseconds(10));
    bool removed = false;
    // Polls for about 3 s at most, 300 rounds of 10 ms, and leaves as soon as a sweep has emptied
    // the channels.
    for (int i = 0; i < 300 && !removed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        removed = shared_hub->with_state([](MapFeedHubState& state) { return state.channels.empty(); });
    }
    // Stopped before the check, so that the sweeping is over when the test ends.
    task->stop();
    EXPECT_TRUE(removed);
}

}  // namespace
}  // namespace quorvel::feeds
