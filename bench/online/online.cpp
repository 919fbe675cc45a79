// The online client: envelopes and answer parsing at 1 KiB and 1 MiB, and plain against enveloped round
// trips to the fake service on 127.0.0.1.
#include <benchmark/benchmark.h>

#include "online/cipher.hpp"
#include "online/client.hpp"
#include "online/envelope.hpp"
#include "online/response.hpp"
#include "support/fake_service.hpp"

using namespace korvane::online;
using korvane::testing::ScopedEnv;

namespace {

const std::vector<uint8_t> kSecret(32, 9);
const char* kSecretHex = "0909090909090909090909090909090909090909090909090909090909090909";

nlohmann::json body_of(size_t bytes) {
    return {{"content", std::string(bytes, 'x')}, {"title", "反馈"}};
}

void BM_Envelope(benchmark::State& state) {
    const auto body = body_of(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(build_envelope(kSecret, body, 1700000000));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Envelope)->Arg(1 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_ParseSignedEncryptedAnswer(benchmark::State& state) {
    ScopedEnv secret("KORVANE_API_SECRET", kSecretHex);
    const std::string plain = compact_json(body_of(static_cast<size_t>(state.range(0))));
    auto data =
        std::get<0>(encrypt_data(kSecret, {reinterpret_cast<const uint8_t*>(plain.data()), plain.size()}));
    const std::string sig = hmac_sha256_hex(kSecret, data + "|5|req_1");
    const std::string text = compact_json(
        {{"code", 200}, {"data", data}, {"timestamp", 5}, {"request_id", "req_1"}, {"signature", sig}});
    for (auto _ : state) benchmark::DoNotOptimize(parse_response_json(text));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseSignedEncryptedAnswer)->Arg(1 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_PostJson(benchmark::State& state) {
    korvane::testing::FakeService fake;
    ScopedEnv ca("KORVANE_CA_FILE", fake.cert().c_str());
    ScopedEnv key("KORVANE_API_KEY", "benchkey");
    ScopedEnv secret("KORVANE_API_SECRET", kSecretHex);
    ScopedEnv base("KORVANE_SERVICE_BASE_URL", fake.url("").c_str());
    ScopedEnv time("KORVANE_TIME_SERVICE_URL", fake.url("/api/server/_stm").c_str());
    fake.script("/api/public/feedbacks", {{{"json", {{"code", 200}}}}});
    const bool plain = state.range(0) == 1;
    const auto body = body_of(1 << 10);
    for (auto _ : state) {
        auto r = post_json(fake.url("/api/public/feedbacks"), body, plain);
        if (r.index() != 0) state.SkipWithError(std::get<1>(r).c_str());
    }
    state.SetLabel(plain ? "plain" : "enveloped");
}
BENCHMARK(BM_PostJson)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
