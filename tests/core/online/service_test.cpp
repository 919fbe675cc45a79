// The service client against the scripted fake service on 127.0.0.1: what goes over the wire, the
// envelope as the far side checks it, the time lookup and every transport failure.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "online/client.hpp"
#include "online/response.hpp"
#include "online/settings.hpp"
#include "support/fake_service.hpp"

using namespace korvane::online;
using korvane::testing::FakeService;
using korvane::testing::ScopedEnv;

namespace {

// Sends requests through post_json and network_timestamp to one scripted HTTPS server and checks
// both the returned variant and the log that the server kept. Index 0 of a result is an answer of
// whatever HTTP status, index 1 a failure text. The server is shared by the suite, so a test
// starts from a reset, scripts its paths, sends, and only then reads the log. The plain flag
// chooses between sending the body as it stands and wrapping it in an envelope, which first costs
// a time lookup.
const std::string kSecretHex = "000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0";

int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class OnlineService : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { fake_ = new FakeService(); }
    static void TearDownTestSuite() {
        delete fake_;
        fake_ = nullptr;
    }
    void SetUp() override {
        // The server outlives each test, so replies and log entries of the test before must go
        // first, or the counts of log entries would be off.
        fake_->reset();
        // The blanks around the key are deliberate: the header test needs them to show that the
        // client does not trim it.
        env_.emplace(*fake_, " key with spaces ", kSecretHex);
    }
    void TearDown() override { env_.reset(); }
    // For tests that need an answer: a transport failure is recorded with its text but not thrown,
    // and the caller goes on with a default ServiceAnswer.
    ServiceAnswer post(const nlohmann::json& body, bool plain, long timeout_ms = 20000) {
        auto r = post_json(fake_->url("/api/public/feedbacks"), body, plain, timeout_ms);
        EXPECT_EQ(r.index(), 0u) << (r.index() == 1 ? std::get<1>(r) : "");
        return r.index() == 0 ? std::get<0>(r) : ServiceAnswer{};
    }
    // The reverse of post(): an answer of whatever status becomes "(answered)", so comparing with
    // a failure constant fails readably instead of throwing on the wrong variant index.
    std::string failure(const nlohmann::json& body, bool plain,
                        const std::string& path = "/api/public/feedbacks", long timeout_ms = 20000) {
        auto r = post_json(fake_->url(path), body, plain, timeout_ms);
        return r.index() == 1 ? std::get<1>(r) : "(answered)";
    }

    static FakeService* fake_;
    std::optional<korvane::testing::FakeServiceEnv> env_;
};

FakeService* OnlineService::fake_ = nullptr;

TEST_F(OnlineService, PlainBodyIsCompactSortedUtf8WithTheKeyHeader) {
    fake_->script("/api/public/feedbacks", {{{"json", {{"code", 200}, {"data", {{"id", 5}}}}}}});
    const nlohmann::json body = {
        {"title", "反馈 ✓"}, {"content", "line\n\u0001tab\t"}, {"key with spaces", 1}, {"a", nullptr}};
    const ServiceAnswer a = post(body, true);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(read_service_answer(a.status, a.text).data["id"], 5);
    const auto log = fake_->log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["body"],
              "{\"a\":null,\"content\":\"line\\n\\u0001tab\\t\",\"key with spaces\":1,\"title\":\"反馈 ✓\"}");
    // Sent unchanged; the receiving HTTP parser drops the leading blank as every field value's.
    EXPECT_EQ(log[0]["headers"]["X-API-Key"], "key with spaces ");
    EXPECT_EQ(log[0]["headers"]["Content-Type"], "application/json");
    EXPECT_TRUE(log[0]["verdict"].is_null());  // not an envelope
}

TEST_F(OnlineService, EnvelopeVerifiesOnTheFarSide) {
    for (const char* id : {"", "7"}) {
        fake_->reset();
        std::optional<ScopedEnv> key;
        // Declared outside the if, the override lasts for the whole round; the empty id skips it,
        // and the server is then told to expect a null key_id.
        if (*id) key.emplace("KORVANE_KEY_ID", id);
        fake_->config({{"secret", kSecretHex},
                       {"key_id", *id ? nlohmann::json(7) : nlohmann::json()},
                       {"served_time", 1700000000}});
        fake_->script("/api/public/feedbacks", {{{"json", {{"code", 200}}}}});
        const nlohmann::json body = {
            {"application_id", 1002}, {"current_version", "1.0.0"}, {"note", "中文"}};
        post(body, false);
        const auto log = fake_->log();
        ASSERT_EQ(log.size(), 2u);  // the time lookup, then the request
        EXPECT_EQ(log[0]["path"], "/api/server/_stm");
        // The time lookup must not carry the API key.
        EXPECT_FALSE(log[0]["headers"].contains("X-API-Key"));
        const auto& v = log[1]["verdict"];
        EXPECT_TRUE(v["ok"].get<bool>()) << v.dump();
        EXPECT_EQ(v["body"], body.dump(-1, ' ', false));
    }
}

TEST_F(OnlineService, ShortSecretOrMissingSettingsSendNothing) {
    {
        // 62 valid hex digits are 31 bytes, one short of kSecretHex's 32, so the length alone is
        // wrong.
        ScopedEnv secret("KORVANE_API_SECRET", std::string(62, 'a').c_str());
        EXPECT_EQ(failure({{"a", 1}}, false), kSecretMisconfigured);
    }
    {
        ScopedEnv base("KORVANE_SERVICE_BASE_URL", nullptr);
        EXPECT_EQ(failure({{"a", 1}}, true), kNotConfigured);
    }
    {
        // Host and port are right here; the http scheme alone makes the setting count as absent.
        ScopedEnv base("KORVANE_SERVICE_BASE_URL",
                       ("http://127.0.0.1:" + std::to_string(fake_->port())).c_str());
        EXPECT_EQ(failure({{"a", 1}}, true), kNotConfigured);
    }
    {
        // A plain request builds no envelope, yet it too is refused without the secret.
        ScopedEnv secret("KORVANE_API_SECRET", nullptr);
        EXPECT_EQ(failure({{"a", 1}}, true), kNotConfigured);
    }
    EXPECT_TRUE(fake_->log().empty());
}

TEST_F(OnlineService, TimeServiceAnswers) {
    struct Case {
        nlohmann::json answer;
        int64_t want;  // -1: the local clock
    };
    // A value above 1000000000000 is taken as milliseconds: 1700000000123 ÷ 1000 gives 1700000000.
    // Exactly 1000000000000 is still seconds, and a negative integer passes through. Fractions,
    // strings, a missing field, bad JSON, status 500 and a late reply fall back to the local
    // clock.
    const Case cases[] = {
        {{{"json", {{"server_time", 1700000000123LL}}}}, 1700000000},
        {{{"json", {{"server_time", 1000000000000LL}}}}, 1000000000000LL},
        {{{"json", {{"server_time", -20}}}}, -20},
        {{{"json", {{"server_time", 12.5}}}}, -1},
        {{{"json", {{"server_time", "x"}}}}, -1},
        {{{"json", {{"other", 1}}}}, -1},
        {{{"body", "not json"}}, -1},
        {{{"status", 500}, {"json", {{"server_time", 1700000000}}}}, -1},
        {{{"delay", 1.0}, {"json", {{"server_time", 1700000000}}}}, -1},
    };
    for (const auto& c : cases) {
        fake_->script("/api/server/_stm", nlohmann::json::array({c.answer}));
        const int64_t before = now_seconds();
        // The short limit of 300 is what makes the delayed case count as unanswered.
        auto t = network_timestamp(300);
        ASSERT_EQ(t.index(), 0u);
        // -20 is a real expected time, so it is named here; testing the sign alone would send it
        // to the clock branch.
        if (c.want >= 0 || c.want == -20) {
            EXPECT_EQ(std::get<0>(t), c.want) << c.answer.dump();
        } else {
            // The clock may tick during the call, so the result is held between two readings
            // rather than compared with one.
            EXPECT_GE(std::get<0>(t), before) << c.answer.dump();
            EXPECT_LE(std::get<0>(t), now_seconds()) << c.answer.dump();
        }
    }
    // No time service configured: the local clock, and nothing is asked of anyone.
    fake_->reset();
    ScopedEnv none("KORVANE_TIME_SERVICE_URL", nullptr);
    const int64_t before = now_seconds();
    EXPECT_GE(std::get<0>(network_timestamp()), before);
    EXPECT_TRUE(fake_->log().empty());
}

TEST_F(OnlineService, TransportFailuresAndAnswerRules) {
    fake_->script("/ok", {{{"json", {{"code", 200}}}}});
    fake_->script("/slow", {{{"delay", 2.0}, {"json", {{"code", 200}}}}});
    // 9 << 20 is 9437184 bytes. This reply must end in kBadAnswer, not kUnreachable, because the
    // server did respond.
    fake_->script("/big", {{{"fill", {{"byte", 65}, {"size", 9 << 20}}}}});
    // Status and body disagree on purpose: read_service_answer has to report 500, not the 200 in
    // the JSON.
    fake_->script("/status500", {{{"status", 500}, {"json", {{"code", 200}}}}});
    fake_->script("/latin1", {{{"body_b64", "eyJtZXNzYWdlIjoi/yJ9"}}});  // {"message":"\xff"}
    // The target answers 200, so a followed redirect would show up as 200 instead of 302.
    fake_->script("/redirect", {{{"redirect", fake_->url("/ok")}}});
    {
        ScopedEnv no_ca("KORVANE_CA_FILE", nullptr);  // the system's roots do not know the fake
        EXPECT_EQ(failure({}, true, "/ok"), kUnreachable);
    }
    {
        auto r = post_json("https://localhost:" + std::to_string(fake_->port()) + "/ok", {}, true);
        EXPECT_EQ(std::get<1>(r), kUnreachable);  // the certificate names 127.0.0.1 only
    }
    EXPECT_EQ(failure({}, true, "/slow", 300), kUnreachable);
    EXPECT_EQ(failure({}, true, "/big"), kBadAnswer);
    {
        auto r = post_json(fake_->url("/status500"), {}, true);
        const auto& a = std::get<0>(r);
        EXPECT_EQ(a.status, 500);
        EXPECT_EQ(read_service_answer(a.status, a.text).code, 500);
    }
    {
        auto r = post_json(fake_->url("/latin1"), {}, true);
        // post_json hands over the raw byte 0xFF; parsing replaces it with U+FFFD, which is EF BF
        // BD in UTF-8.
        EXPECT_EQ(parse_response_json(std::get<0>(r).text).message, "\xef\xbf\xbd");
    }
    {
        auto r = post_json(fake_->url("/redirect"), {}, true);
        EXPECT_EQ(std::get<0>(r).status, 302);  // API requests follow no redirect
    }
    {
        // Replacing the five letters of "https" sends plaintext to the TLS port.
        auto r = post_json(fake_->url("/ok").replace(0, 5, "http"), {}, true);
        EXPECT_EQ(std::get<1>(r), kUnreachable);
    }
}

TEST_F(OnlineService, ConcurrentEnvelopesAllVerify) {
    fake_->config({{"secret", kSecretHex}, {"key_id", nullptr}});
    // One scripted reply has to serve all 16 requests.
    fake_->script("/api/public/feedbacks", {{{"json", {{"code", 200}}}}});
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int i = 0; i < 16; ++i) {
        // i is captured by value because the loop changes it; the rest may go by reference since
        // the threads are joined before those variables die.
        threads.emplace_back([&, i] {
            auto r = post_json(fake_->url("/api/public/feedbacks"), {{"n", i}}, false);
            if (r.index() == 0 && std::get<0>(r).status == 200) ++answered;
        });
    }
    // Joining comes before reading the counter and the log, or late requests would be missed.
    for (auto& t : threads) t.join();
    EXPECT_EQ(answered.load(), 16);
    std::set<std::string> nonces;
    int verified = 0;
    for (const auto& e : fake_->log()) {
        // Time lookups are logged too but carry no envelope, so they are passed over.
        if (!e.contains("verdict") || e["verdict"].is_null()) continue;
        verified += e["verdict"]["ok"].get<bool>() ? 1 : 0;
        nonces.insert(nlohmann::json::parse(e["body"].get<std::string>())["nonce"].get<std::string>());
    }
    EXPECT_EQ(verified, 16);
    // The set drops duplicates, so 16 entries mean that no two threads shared a nonce.
    EXPECT_EQ(nonces.size(), 16u);
}

}  // namespace
