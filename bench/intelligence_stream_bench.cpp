// Forwarding a streamed language-model answer: a 2 MiB answer cut into
// 8192-byte pieces, each written as a chunk event and pushed on a page channel of
// the headless shell (the window check included), against Base64 of the same
// bytes as the cheapest text form a piece could take. The goal is well under
// 10 ms per piece; the ratio to Base64 shows what the byte-array form costs.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "services/local_intelligence.hpp"
#include "shell/headless_shell.hpp"
#include "shell/shell.hpp"
#include "support/base64.hpp"

namespace {

using namespace quorvel;

constexpr std::size_t kAnswerBytes = 2 * 1024 * 1024;

std::string answer_bytes() {
    std::string bytes(kAnswerBytes, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 256);
    return bytes;
}

void PushChunkEventsOfA2MiBAnswer(benchmark::State& state) {
    const std::string answer = answer_bytes();
    std::size_t delivered = 0;
    auto shell = std::make_shared<shell::HeadlessShell>(shell::HeadlessShell::Sinks{
        .channel = [&delivered](const std::string&, shell::ChannelId, const std::string& message) {
            delivered += message.size();
        }});
    auto push = services::channel_event_sink(shell, shell::Channel(shell, "main", 7));
    std::size_t pieces = 0;
    for (auto _ : state) {
        for (auto piece : services::answer_pieces(answer)) {
            if (!push(services::intelligence_chunk_event(piece))) state.SkipWithError("the channel refused a piece");
            ++pieces;
        }
    }
    benchmark::DoNotOptimize(delivered);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
    state.counters["per_piece"] =
        benchmark::Counter(static_cast<double>(pieces), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(PushChunkEventsOfA2MiBAnswer)->Unit(benchmark::kMillisecond);

void Base64OfTheSame2MiBInPieces(benchmark::State& state) {
    const std::string answer = answer_bytes();
    std::size_t pieces = 0;
    for (auto _ : state) {
        for (auto piece : services::answer_pieces(answer)) {
            benchmark::DoNotOptimize(base64_encode_standard(piece));
            ++pieces;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
    state.counters["per_piece"] =
        benchmark::Counter(static_cast<double>(pieces), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(Base64OfTheSame2MiBInPieces)->Unit(benchmark::kMillisecond);

}  // namespace
