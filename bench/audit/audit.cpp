// Time of one audit: a typical document text, and long adversarial texts full of separators and
// near-matches of the keywords, the suspicious patterns and the host-name expression.
#include "audit/audit.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Pieces that start many patterns without completing them: "加 … 微信 …" without a trade word, "123分钟"
// without "到账", "不看" without "征信", dotted labels without a final letter label, separators between
// Chinese characters, written-out dots and half keywords.
std::string adversarial_text(size_t bytes) {
    static const char* const kPieces[] = {
        "加 · 微 - 信 ~ 联 系 ",      "123分钟  不看  咨询QQ ", "a-1.b-2.c-3.d-4.5 ",
        "水印 图片 正版 客服 ",       "赌 . 博 * 平 + 台 = ",   "12 dot 34 点 56 (.) [ 。 ] ",
        "稳赚计 刷单返 日赚 钓鱼网 ", "Ｖ－Ｘ\u200b ｗｅｉ ",
    };
    std::string out;
    size_t i = 0;
    while (out.size() < bytes) out += kPieces[i++ % (sizeof kPieces / sizeof kPieces[0])];
    return out;
}

void BM_AuditShortText(benchmark::State& state) {
    const auto& filter = korvane::audit::get_filter();
    for (auto _ : state) benchmark::DoNotOptimize(filter.check_content("公司内部资料 禁止外传 2024"));
}
BENCHMARK(BM_AuditShortText)->Unit(benchmark::kMillisecond);

void BM_AuditAdversarial(benchmark::State& state) {
    const auto& filter = korvane::audit::get_filter();
    std::string text = adversarial_text(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(filter.check_content(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_AuditAdversarial)->Arg(1 << 10)->Arg(16 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// One dotted run that never ends in a letter label: every start position begins a failing host name.
void BM_AuditDottedRun(benchmark::State& state) {
    const auto& filter = korvane::audit::get_filter();
    std::string text;
    while (text.size() < static_cast<size_t>(state.range(0))) text += "a.";
    for (auto _ : state) benchmark::DoNotOptimize(filter.check_content(text));
}
BENCHMARK(BM_AuditDottedRun)->Arg(64 << 10)->Unit(benchmark::kMillisecond);

}  // namespace
