// The online client: envelopes and answer parsing at 1 KiB and 1 MiB, and plain against enveloped round
// trips to the fake service on 127.0.0.1.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "online/cipher.hpp"
#include "online/client.hpp"
#include "online/download.hpp"
#include "online/envelope.hpp"
#include "online/response.hpp"
#include "support/fake_service.hpp"

using namespace korvane::online;
using korvane::testing::ScopedEnv;

namespace {

// Measures the client first in memory, building an envelope and parsing a signed answer, and then
// over connections to a FakeService that each network benchmark starts for itself. ScopedEnv
// objects direct the client to that service and its certificate, and stay in scope for the whole
// loop. Post and download errors are reported through SkipWithError. The last two benchmarks fetch
// the same 256 MiB body, once through the client and once through curl, so that their throughput
// can be compared.
const std::vector<uint8_t> kSecret(32, 9);
// The same 32 bytes as kSecret in hexadecimal. Answers are built with the bytes while the client
// is given this text through the environment, so both must change together.
const char* kSecretHex = "0909090909090909090909090909090909090909090909090909090909090909";

// The size applies to the content string alone; the keys and the title make the JSON slightly
// longer.
nlohmann::json body_of(size_t bytes) {
    return {{"content", std::string(bytes, 'x')}, {"title", "反馈"}};
}

void BM_Envelope(benchmark::State& state) {
    const auto body = body_of(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(build_envelope(kSecret, body, 1700000000));
    // Throughput is based on the content size, so the envelope's own overhead costs time but adds
    // no bytes.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Envelope)->Arg(1 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_ParseSignedEncryptedAnswer(benchmark::State& state) {
    // parse_response_json takes no key argument, so the secret is supplied here and must stay set
    // until the loop ends.
    ScopedEnv secret("KORVANE_API_SECRET", kSecretHex);
    const std::string plain = compact_json(body_of(static_cast<size_t>(state.range(0))));
    auto data =
        std::get<0>(encrypt_data(kSecret, {reinterpret_cast<const uint8_t*>(plain.data()), plain.size()}));
    // The signature covers the encrypted data, the timestamp and the request id, joined by bars,
    // so encryption has to come first. The 5 and req_1 must equal the fields of the answer below.
    const std::string sig = hmac_sha256_hex(kSecret, data + "|5|req_1");
    const std::string text = compact_json(
        {{"code", 200}, {"data", data}, {"timestamp", 5}, {"request_id", "req_1"}, {"signature", sig}});
    for (auto _ : state) benchmark::DoNotOptimize(parse_response_json(text));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseSignedEncryptedAnswer)->Arg(1 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_PostJson(benchmark::State& state) {
    korvane::testing::FakeService fake;
    // The fake must exist before these variables, since they take its certificate path and
    // addresses. Being declared later, they are also restored before it is destroyed.
    ScopedEnv ca("KORVANE_CA_FILE", fake.cert().c_str());
    ScopedEnv key("KORVANE_API_KEY", "benchkey");
    ScopedEnv secret("KORVANE_API_SECRET", kSecretHex);
    ScopedEnv base("KORVANE_SERVICE_BASE_URL", fake.url("").c_str());
    ScopedEnv time("KORVANE_TIME_SERVICE_URL", fake.url("/api/server/_stm").c_str());
    fake.script("/api/public/feedbacks", {{{"json", {{"code", 200}}}}});
    // Argument 1 sends the body plain and 0 sends it in an envelope; the label shows which in the
    // report.
    const bool plain = state.range(0) == 1;
    const auto body = body_of(1 << 10);
    for (auto _ : state) {
        auto r = post_json(fake.url("/api/public/feedbacks"), body, plain);
        // Index 0 holds the answer and index 1 the error text.
        if (r.index() != 0) state.SkipWithError(std::get<1>(r).c_str());
    }
    state.SetLabel(plain ? "plain" : "enveloped");
}
BENCHMARK(BM_PostJson)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(50);

// download_update of 256 MiB beside curl piped into sha256sum from the same fake; peak RSS growth of the
// process is reported as a counter.
void BM_DownloadUpdate(benchmark::State& state) {
    korvane::testing::FakeService fake;
    // The process id keeps simultaneous runs apart, and XDG_CACHE_HOME moves the downloads out of
    // the user's own cache.
    const std::string dir = "/tmp/korvane-bench-dl-" + std::to_string(getpid());
    ScopedEnv ca("KORVANE_CA_FILE", fake.cert().c_str());
    ScopedEnv cache("XDG_CACHE_HOME", dir.c_str());
    const long size = 256L << 20;
    fake.script("/pkg.deb", {{{"fill", {{"byte", 7}, {"size", size}}}}});
    rusage before{};
    // Taken after the service is set up, so that its start is not counted as growth during the
    // downloads.
    getrusage(RUSAGE_SELF, &before);
    int run = 0;
    for (auto _ : state) {
        DownloadRequest req;
        req.url = fake.url("/pkg.deb");
        // A name of its own each time: a package kept under the same name would serve without a request.
        req.file_name = "pkg-" + std::to_string(run++) + ".deb";
        auto r = download_update_file(req);
        if (r.index() != 0) state.SkipWithError(std::get<1>(r).c_str());
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // Linux gives ru_maxrss in KiB, so growth of 51200 is shown as 50 MiB. It is a peak that never
    // falls: if an earlier benchmark in the process already reached a higher one, the growth is 0.
    state.counters["rss_growth_MiB"] = static_cast<double>(after.ru_maxrss - before.ru_maxrss) / 1024.0;
    state.SetBytesProcessed(state.iterations() * size);
    // Runs after the loop, so deleting the packages is not timed.
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DownloadUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CurlSha256sum(benchmark::State& state) {
    korvane::testing::FakeService fake;
    const long size = 256L << 20;
    // Keep this fill identical to the one in BM_DownloadUpdate, or the two results no longer
    // compare.
    fake.script("/pkg.deb", {{{"fill", {{"byte", 7}, {"size", size}}}}});
    const std::string cmd =
        "curl -s --cacert '" + fake.cert() + "' '" + fake.url("/pkg.deb") + "' | sha256sum > /dev/null";
    // std::system waits for the pipeline, so the wall time includes starting the shell and both
    // programs.
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_CurlSha256sum)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
