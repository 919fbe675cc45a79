// The six online commands through the command table against the scripted fake service: what each
// sends, how each answer reads, the update download's checks and the hand-over of its package.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "commands/table.hpp"
#include "online/codec.hpp"
#include "online/download.hpp"
#include "online/update_folder.hpp"
#include "support/fake_service.hpp"

using namespace korvane::commands;
using korvane::testing::FakeService;
using korvane::testing::ScopedEnv;
namespace fs = std::filesystem;

namespace {

// These 64 hex digits stand for 32 bytes. SetUp puts the string in the client's environment, and
// tests that need signing or envelopes pass the same one to the fake, so both sides hold one key.
const std::string kSecretHex = "000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0";

// Hashes through a scratch file because file_sha256 takes a path. The process id in the name keeps
// parallel test processes apart.
std::string sha256_of(const std::string& bytes) {
    const fs::path p = fs::temp_directory_path() / ("korvane-sha-" + std::to_string(getpid()));
    // The unnamed stream is destroyed at the end of this statement, so the bytes are flushed and
    // the file closed before it is hashed.
    std::ofstream(p, std::ios::binary) << bytes;
    auto d = korvane::online::file_sha256(p.string());
    fs::remove(p);
    return d.value();
}

// Fixture shared by the tests: one fake service lives for the whole suite, while the folder, the
// environment and the recorded reveals belong to a single test. Helpers send requests through the
// command table and look at what reached the fake or the disk.
class OnlineCommands : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { fake_ = new FakeService(); }
    static void TearDownTestSuite() {
        delete fake_;
        fake_ = nullptr;
    }
    void SetUp() override {
        // The fake outlives the test, so its scripts and log are cleared first; otherwise the
        // request counts below would include an earlier test's traffic.
        fake_->reset();
        dir_ = fs::temp_directory_path() / ("korvane-online-" + std::to_string(getpid()));
        fs::create_directories(dir_ / "cache");
        env_.emplace(*fake_, "testkey1", kSecretHex);
        // The cache root moves into the test's folder, so updates() and the code under test must
        // arrive at the same place, and real user files stay out of reach.
        cache_.emplace("XDG_CACHE_HOME", (dir_ / "cache").string().c_str());
        // Stands in for the desktop's file manager: it records the path and returns no error,
        // which the hand-over test sees as a Null answer.
        host_.reveal = [this](const std::string& p) -> std::optional<std::string> {
            revealed_.push_back(p);
            return std::nullopt;
        };
    }
    void TearDown() override {
        // The environment is released in the reverse order of SetUp, and the folder goes last.
        cache_.reset();
        env_.reset();
        fs::remove_all(dir_);
    }
    // Arguments are serialised to text and go through dispatch, so the parsing of arguments is
    // tested along with the command itself.
    Answer call(const char* name, const nlohmann::json& args) {
        Request r;
        r.name = name;
        r.json_text = args.dump();
        return dispatch(r, host_);
    }
    std::string error(const char* name, const nlohmann::json& args) {
        // A wrong kind is recorded as a failure but does not stop the test; the text is still
        // returned for the caller to compare.
        Answer a = call(name, args);
        EXPECT_EQ(a.kind, AnswerKind::Error) << name << " answered " << a.text;
        return a.text;
    }
    nlohmann::json ok(const char* name, const nlohmann::json& args) {
        Answer a = call(name, args);
        EXPECT_EQ(a.kind, AnswerKind::Json) << name << ": " << a.text;
        // Text that is not JSON is not parsed, since parsing would throw. The null returned
        // instead can also be a real answer, but by then the check above has recorded the failure.
        return a.kind == AnswerKind::Json ? nlohmann::json::parse(a.text) : nlohmann::json();
    }
    fs::path updates() const { return dir_ / "cache" / "korvane" / "updates"; }
    // How many requests the fake saw for `path`.
    size_t requests(const std::string& path) {
        size_t n = 0;
        // The logged path includes any query string and the match is exact, so a request for
        // "/pkg?x=1" would not count as "/pkg".
        for (const auto& e : fake_->log()) n += e["path"] == path;
        return n;
    }
    // The temporaries in the updates folder, waiting until one holds at least `bytes` when asked to.
    std::vector<fs::path> partial_files(uint64_t bytes = 0) {
        // With a size given this polls up to 6000 times at 10 ms, about a minute. With 0 it looks
        // once and returns what is there, even nothing.
        for (int i = 0; i < 6000; ++i) {
            std::vector<fs::path> out;
            if (fs::exists(updates()))
                for (auto& e : fs::directory_iterator(updates()))
                    if (e.path().extension() == ".part" && e.is_regular_file() && e.file_size() >= bytes)
                        out.push_back(e.path());
            if (bytes == 0 || !out.empty()) return out;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Running out of time gives an empty list, which the callers' size checks turn into a
        // failure.
        return {};
    }
    // Every file under the cache folder.
    std::vector<fs::path> cached_files() {
        std::vector<fs::path> out;
        // The iterator throws if the folder is missing. SetUp creates it, and tests that delete
        // folders do so below it.
        for (auto& e : fs::recursive_directory_iterator(dir_ / "cache"))
            if (!e.is_directory()) out.push_back(e.path());
        return out;
    }

    static FakeService* fake_;
    fs::path dir_;
    std::optional<korvane::testing::FakeServiceEnv> env_;
    std::optional<ScopedEnv> cache_;
    Host host_;
    std::vector<std::string> revealed_;
};

FakeService* OnlineCommands::fake_ = nullptr;

const std::string kAnnouncements = "/api/public/applications/1002/announcements";
const std::string kCheck = "/api/public/applications/1002/check-update";

TEST_F(OnlineCommands, UnconfiguredCommandsSendNothing) {
    // Hides the address set by SetUp for this test alone; being a local, it ends before TearDown
    // releases the outer setting.
    ScopedEnv base("KORVANE_SERVICE_BASE_URL", nullptr);
    EXPECT_EQ(error("fetch_announcements", nlohmann::json::object()), "在线服务未配置，暂不可用");
    EXPECT_EQ(error("check_for_update", {{"currentVersion", "4.1.9"}}), "在线服务未配置，暂不可用");
    // The address is a full one on the fake and the name is legal, so only the configuration check
    // can refuse this call.
    EXPECT_EQ(error("download_update", {{"downloadUrl", fake_->url("/a.deb")}, {"fileName", "a.deb"}}),
              "在线服务未配置，暂不可用");
    EXPECT_EQ(error("submit_feedback", {{"feedbackType", "bug"}, {"title", "t"}, {"content", "c"}}),
              "在线服务未配置，暂不可用");
    // The file does not exist, yet the answer is the configuration message, so that check has to
    // come before the file is looked at.
    EXPECT_EQ(error("upload_feedback_screenshot", {{"filePath", "/nonexistent.png"}}),
              "在线服务未配置，暂不可用");
    EXPECT_TRUE(fake_->log().empty());
}

TEST_F(OnlineCommands, Announcements) {
    struct Case {
        nlohmann::json answer;
        std::string error;  // empty: success with data
        nlohmann::json data;
    };
    // The innermost braces make an object and the pair around it an array of one, giving
    // {"list":[{"title":"t","content":"c"}]}.
    const nlohmann::json list = {{"list", {{{"title", "t"}, {"content", "c"}}}}};
    // Plain, signed and encrypted answers all yield the same data. A signature that does not match
    // reads like an unparsable body, code -1. For a refusal the server's message wins, and an
    // empty one falls back to the code. HTTP status 503 outweighs a 200 inside the JSON.
    const Case cases[] = {
        {{{"json", {{"code", 200}, {"data", list}}}}, "", list},
        {{{"json", {{"code", 200}, {"data", list}, {"timestamp", 1}, {"request_id", "r"}}}, {"sign", true}},
         "",
         list},
        {{{"json", {{"code", 200}, {"data", list}, {"timestamp", 1}}},
          {"sign", true},
          {"encrypt_data", true}},
         "",
         list},
        {{{"json", {{"code", 200}, {"data", list}, {"signature", "00"}}}},
         "公告接口返回异常（code=-1）",
         nullptr},
        {{{"json", {{"code", 500}, {"message", "维护中"}}}}, "维护中", nullptr},
        {{{"json", {{"code", 500}, {"message", ""}}}}, "公告接口返回异常（code=500）", nullptr},
        {{{"body", "<html>"}}, "公告接口返回异常（code=-1）", nullptr},
        {{{"status", 503}, {"json", {{"code", 200}, {"data", list}}}},
         "公告接口返回异常（code=503）",
         nullptr},
    };
    // The fake needs the secret to honour "sign" and "encrypt_data" in the cases.
    fake_->config({{"secret", kSecretHex}});
    for (const auto& c : cases) {
        // json::array makes the one-element list explicit, because braces around a single json
        // value may be taken as a plain copy of it.
        fake_->script(kAnnouncements, nlohmann::json::array({c.answer}), "GET");
        Answer a = call("fetch_announcements", nlohmann::json::object());
        if (c.error.empty()) {
            ASSERT_EQ(a.kind, AnswerKind::Json) << a.text;
            EXPECT_EQ(nlohmann::json::parse(a.text), c.data) << c.answer.dump();
        } else {
            EXPECT_EQ(a.text, c.error) << c.answer.dump();
        }
    }
    const auto log = fake_->log();
    ASSERT_FALSE(log.empty());
    // Entry 0 belongs to the first case, as the log is not cleared between rounds. The script is
    // registered without the query, but the log keeps it.
    EXPECT_EQ(log[0]["path"], kAnnouncements + "?page=1&page_size=10");
    EXPECT_EQ(log[0]["headers"]["Accept"], "application/json");
    EXPECT_EQ(log[0]["headers"]["X-API-Key"], "testkey1");
}

TEST_F(OnlineCommands, UpdateCheckRetriesOnceInsideTheEnvelope) {
    fake_->config({{"secret", kSecretHex}});
    const nlohmann::json offer = {{"has_update", true}, {"latest_version", "5.0.0"}};
    // The two answers are used in turn: the refusal meets the plain request, the offer meets the
    // enveloped one. The time request between them needs no script.
    fake_->script(kCheck,
                  {{{"status", 401}, {"json", {{"code", 401}, {"error_code", "X_SIGNATURE_MISSING"}}}},
                   {{"json", {{"code", 200}, {"data", offer}}}}});
    EXPECT_EQ(ok("check_for_update", {{"currentVersion", "4.1.9"}}), offer);
    auto log = fake_->log();
    ASSERT_EQ(log.size(), 3u);  // plain, time, enveloped
    // nlohmann::json keeps object keys sorted and dump() writes no spaces, so the exact text can
    // be compared.
    EXPECT_EQ(log[0]["body"], R"({"application_id":1002,"current_version":"4.1.9"})");
    EXPECT_EQ(log[0]["headers"]["Accept"], "application/json");
    EXPECT_EQ(log[1]["path"], "/api/server/_stm");
    EXPECT_TRUE(log[2]["verdict"]["ok"].get<bool>());
    // The body the fake recovers from the envelope equals the plain one, so the retry wraps the
    // same payload and does not build another.
    EXPECT_EQ(log[2]["verdict"]["body"], log[0]["body"]);

    // A second refusal ends it: its message (or the code format), no third request.
    fake_->reset();
    fake_->config({{"secret", kSecretHex}});
    // This refusal sets no HTTP status, so the retry has to follow from the error_code in the
    // JSON.
    fake_->script(kCheck, {{{"json", {{"code", 400}, {"error_code", "PAYLOAD_DECRYPT_FAILED"}}}},
                           {{"json", {{"code", 403}, {"message", ""}}}}});
    EXPECT_EQ(error("check_for_update", {{"currentVersion", "1"}}), "更新接口返回异常（code=403）");
    log = fake_->log();
    EXPECT_EQ(log.size(), 3u);

    // Other codes, unreadable answers: no retry.
    for (const auto& [answer, want] : std::vector<std::pair<nlohmann::json, std::string>>{
             {{{"json", {{"code", 400}, {"error_code", "OTHER"}, {"message", "坏请求"}}}}, "坏请求"},
             {{{"body", "nonsense"}}, "更新接口返回异常（code=-1）"}}) {
        fake_->reset();
        // Each round starts from an empty log, so a count of 1 proves that no time request or
        // retry followed.
        fake_->script(kCheck, nlohmann::json::array({answer}));
        EXPECT_EQ(error("check_for_update", {{"currentVersion", "1"}}), want);
        EXPECT_EQ(fake_->log().size(), 1u);
    }
    // A secret of 31 bytes turns the retry into the configuration message.
    fake_->reset();
    fake_->script(kCheck, {{{"json", {{"code", 401}, {"error_code", "AUTH_TIMESTAMP_MISSING"}}}}});
    // 62 hex digits make 31 bytes. The characters are valid, so the length alone is at fault.
    ScopedEnv short_secret("KORVANE_API_SECRET", std::string(62, 'a').c_str());
    EXPECT_EQ(error("check_for_update", {{"currentVersion", "1"}}),
              "API_SECRET 配置错误（需 64 位十六进制）");
    // The plain request still went out: the secret is not judged until an envelope is needed, and
    // then the time request is not made.
    EXPECT_EQ(fake_->log().size(), 1u);
    // rfind with position 0 tests for a prefix, which leaves the parser's own wording after the
    // argument's name open.
    EXPECT_EQ(error("check_for_update", nlohmann::json::object()).rfind("invalid args `currentVersion`", 0),
              0u);
}

TEST_F(OnlineCommands, DownloadChecksBeforeAndAfterTheTransfer) {
    const std::string package(100000, 'P');
    fake_->script("/pkg", {{{"body", package}}});
    fake_->script("/missing", {{{"status", 404}, {"body", "not here"}}});
    fake_->script("/to-http", {{{"redirect", "http://127.0.0.1:1/pkg"}}});
    fake_->script("/hop", {{{"redirect", fake_->url("/pkg")}}});
    // Refused before anything is sent.
    const std::pair<std::string, std::string> early[] = {
        {"http://127.0.0.1/x.deb", "更新下载地址必须为 https"},
        {"HTTPS://127.0.0.1/x.deb", "更新下载地址必须为 https"},
    };
    for (const auto& [url, msg] : early)
        EXPECT_EQ(error("download_update", {{"downloadUrl", url}, {"fileName", "a.deb"}}), msg);
    using namespace std::string_literals;
    // The s suffix keeps the full length of names with a zero byte, which a plain literal would
    // cut short. The last name matters: after its slash stands the legal "b.deb", so the zero byte
    // must be looked for in the whole string, not in the final component.
    for (const std::string& name : {"a.zip"s, "deb"s, ".deb"s, ".."s, "dir/.."s, "a.exe"s,
                                    "柯梵图片Pro_4.2.0\0_amd64.deb"s, "a\0/b.deb"s})
        EXPECT_EQ(error("download_update", {{"downloadUrl", fake_->url("/pkg")}, {"fileName", name}}),
                  "更新文件名不合法（仅允许 .deb/.AppImage）")
            << name;
    EXPECT_TRUE(fake_->log().empty());
    // Failures leave nothing on disk.
    EXPECT_EQ(error("download_update", {{"downloadUrl", fake_->url("/missing")}, {"fileName", "a.deb"}}),
              "下载失败，请检查网络后重试");
    EXPECT_EQ(error("download_update", {{"downloadUrl", fake_->url("/to-http")}, {"fileName", "a.deb"}}),
              "下载失败，请检查网络后重试");
    // A digest can be compared only after the whole package has arrived, so unlike the two
    // failures above this one must also clear away a complete file.
    EXPECT_EQ(
        error("download_update",
              {{"downloadUrl", fake_->url("/pkg")}, {"fileName", "a.deb"}, {"sha256", std::string(64, '0')}}),
        "更新包校验失败（SHA-256 不一致），已删除");
    // This looks through the whole cache folder, so an abandoned temporary would show up here as
    // well as a package.
    EXPECT_TRUE(cached_files().empty());
    // Kept: with the right digest (any case), through a redirect, and without a digest; names keep their
    // letters.
    std::string upper = sha256_of(package);
    // The digest is plain ASCII hex, so toupper gets no negative char.
    for (auto& c : upper) c = static_cast<char>(std::toupper(c));
    // Three rules in one call: an https redirect is followed, the folder part "x/" is dropped from
    // the name, and the extension is accepted in capitals and kept that way.
    const auto a = ok("download_update",
                      {{"downloadUrl", fake_->url("/hop")}, {"fileName", "x/柯梵.DEB"}, {"sha256", upper}});
    EXPECT_EQ(fs::path(a.get<std::string>()).filename(), "柯梵.DEB");
    EXPECT_EQ(fs::file_size(a.get<std::string>()), package.size());
    struct stat st {};
    ASSERT_EQ(stat(a.get<std::string>().c_str(), &st), 0);
    // The mask drops the file type bits. The package is readable and writable by its owner alone,
    // and its folder below is closed to others too.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(fs::path(a.get<std::string>()).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const auto b =
        ok("download_update", {{"downloadUrl", fake_->url("/pkg")}, {"fileName", "Tool.AppImage"}});
    EXPECT_EQ(fs::path(b.get<std::string>()).filename(), "Tool.AppImage");
    // The newer package replaced the older one.
    EXPECT_EQ(cached_files(), std::vector<fs::path>{fs::path(b.get<std::string>())});
}

TEST_F(OnlineCommands, DownloadLimitIsExactAndAPlantedLinkIsRefused) {
    fake_->script("/exact", {{{"fill", {{"byte", 1}, {"size", 4096}}}}});
    // Called directly rather than through the command, so that the limit can be set to a few
    // kilobytes instead of serving gigabytes.
    korvane::online::DownloadRequest req;
    req.url = fake_->url("/exact");
    req.file_name = "a.deb";
    req.limit = 4096;
    // Index 0 of the result is the downloaded file and index 1 the message. A body of exactly 4096
    // bytes passes a limit of 4096.
    EXPECT_EQ(korvane::online::download_update_file(req).index(), 0u);
    // One byte below the body's size is enough to refuse it. The message names 2GB whatever limit
    // was set.
    req.limit = 4095;
    EXPECT_EQ(std::get<1>(korvane::online::download_update_file(req)),
              "更新包体积异常（超过 2GB），已中止下载");
    // The updates folder replaced by a link elsewhere: nothing is written through it.
    fs::remove_all(dir_ / "cache" / "korvane" / "updates");
    fs::create_directories(dir_ / "elsewhere");
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "cache" / "korvane" / "updates");
    // The limit fits again, so the link is the one remaining reason to fail.
    req.limit = 4096;
    EXPECT_EQ(std::get<1>(korvane::online::download_update_file(req)).rfind("保存文件失败: ", 0), 0u);
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
}

TEST_F(OnlineCommands, InstallerHandOverTakesOnlyThisRunsUnchangedDownload) {
    fake_->script("/pkg", {{{"body", "package bytes"}}});
    const std::string path =
        ok("download_update", {{"downloadUrl", fake_->url("/pkg")}, {"fileName", "k.deb"}});
    const fs::path link = dir_ / "link.deb";
    fs::create_symlink(path, link);
    const fs::path copy = dir_ / "copy.deb";
    // The copy has the same bytes and a legal extension, so its refusal below shows that a package
    // is known by its place and not by its content.
    fs::copy_file(path, copy);
    const fs::path bat = dir_ / "run.bat";
    std::ofstream(bat) << "x";

    // A link to the download is accepted because it is resolved first; what gets revealed is the
    // real path, not the link.
    Answer a = call("execute_update_installer", {{"installerPath", link.string()}});
    EXPECT_EQ(a.kind, AnswerKind::Null) << a.text;
    ASSERT_EQ(revealed_.size(), 1u);
    EXPECT_EQ(revealed_[0], fs::canonical(path).string());
    const std::string refused = "安装程序路径不合法（仅允许本次下载的 .deb/.AppImage）";
    // The third path leads to k.deb one folder above the updates folder, where no such file
    // exists. The answer is still the refusal and not "does not exist", so a path with ".." is
    // turned down before existence is checked.
    for (const fs::path& p : {copy, bat, fs::path(path).parent_path() / ".." / fs::path(path).filename()})
        EXPECT_EQ(error("execute_update_installer", {{"installerPath", p.string()}}), refused) << p;
    // The path is still the downloaded one, but the file has grown since, so it no longer counts
    // as what was fetched.
    std::ofstream(path, std::ios::app) << "changed";
    EXPECT_EQ(error("execute_update_installer", {{"installerPath", path}}), refused);
    fs::remove(path);
    EXPECT_EQ(error("execute_update_installer", {{"installerPath", path}}), "安装程序不存在");
    // None of the refused calls reached the reveal callback.
    EXPECT_EQ(revealed_.size(), 1u);
}

TEST_F(OnlineCommands, AKeptPackageServesAgainUntilANewerOneIsVerified) {
    // The sizes differ so that file_size alone can tell which package is on disk.
    const std::string one(50000, '1'), two(60000, '2');
    fake_->script("/pkg", {{{"body", one}}});
    const nlohmann::json args = {{"downloadUrl", fake_->url("/pkg")}, {"fileName", "k.deb"}};
    const std::string path = ok("download_update", args);
    EXPECT_EQ(fs::path(path).parent_path(), updates());
    // Asked again, with or without its digest: no request, the same file, handed over as this run's.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ok("download_update", args), path);
    // Works on a copy of args, so the calls without a digest stay unaffected.
    auto with_digest = [&](const std::string& bytes) {
        nlohmann::json a = args;
        a["sha256"] = sha256_of(bytes);
        return a;
    };
    EXPECT_EQ(ok("download_update", with_digest(one)), path);
    // Five downloads have been asked for by now, and one request was sent.
    EXPECT_EQ(requests("/pkg"), 1u);
    EXPECT_EQ(call("execute_update_installer", {{"installerPath", path}}).kind, AnswerKind::Null);
    // Another digest fetches again; the kept package stays until the new one is verified.
    fake_->script("/pkg", {{{"body", two}}});
    // The kept package does not match this digest, so a fetch is made; the fetched bytes do not
    // match either and are thrown away.
    EXPECT_EQ(error("download_update", with_digest("something else")),
              "更新包校验失败（SHA-256 不一致），已删除");
    std::ifstream in(path, std::ios::binary);
    // The old bytes are still under the same name, so a new download must be verified elsewhere
    // before it takes that name.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), one);
    EXPECT_EQ(ok("download_update", with_digest(two)), path);
    EXPECT_EQ(fs::file_size(path), two.size());
    // One request for the first package, one for the mismatch and one for the replacement.
    EXPECT_EQ(requests("/pkg"), 3u);
    // A package of another name replaces it.
    const std::string other = ok("download_update", {{"downloadUrl", fake_->url("/pkg")},
                                                     {"fileName", "柯梵图片Pro_5.0.0_amd64.deb"}});
    EXPECT_EQ(cached_files(), std::vector<fs::path>{fs::path(other)});
    EXPECT_EQ(error("execute_update_installer", {{"installerPath", path}}), "安装程序不存在");
}

TEST_F(OnlineCommands, LeftoversAndOlderPackagesGoAndNothingElse) {
    const fs::path u = updates(), out = dir_ / "outside";
    fs::create_directories(u);
    fs::create_directories(out);
    auto put = [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "bytes"; };
    // "notes.part" outlives both clean-ups while the ".download-" file goes: in this folder the
    // .part ending alone does not mark a leftover.
    for (const char* name : {".download-0123456789ab.part", "notes.part", "old.deb", "new.AppImage"})
        put(u / name);
    // Age is set by hand, because files written moments apart could carry equal times. The newest
    // package is kept and the one an hour older goes.
    fs::last_write_time(u / "old.deb", fs::last_write_time(u / "new.AppImage") - std::chrono::hours(1));
    put(out / "t.part");
    put(out / "t.deb");
    // Links with matching endings must stay, and so must the files they point to; following them
    // would delete things outside the folder.
    fs::create_symlink(out / "t.part", u / "link.part");
    fs::create_symlink(out / "t.deb", u / "link.deb");
    fs::create_directory(u / "dir.part");
    // Folders of the earlier layout, one per download: emptied of packages and leftovers, then removed
    // when nothing else is in them.
    for (const char* folder : {"AbC123", "XyZ789"}) {
        fs::create_directory(u / folder);
        put(u / folder / "k.deb");
        put(u / folder / "k.deb.part");
    }
    // This stranger keeps XyZ789 alive, while AbC123 becomes empty and is removed.
    put(u / "XyZ789" / "keep.txt");
    // A set of relative names makes the comparison independent of the order in which the file
    // system lists entries.
    auto listing = [&] {
        std::set<std::string> names;
        for (auto& e : fs::recursive_directory_iterator(u))
            names.insert(e.path().lexically_relative(u).string());
        return names;
    };

    korvane::online::tidy_update_folder();  // as at start
    EXPECT_EQ(listing(), (std::set<std::string>{"XyZ789", "XyZ789/keep.txt", "dir.part", "link.deb",
                                                "link.part", "new.AppImage", "notes.part"}));
    EXPECT_TRUE(fs::exists(out / "t.part") && fs::exists(out / "t.deb"));

    // Before a download too; the verified download then replaces the other package.
    put(u / ".download-ffffffffffff.part");
    fake_->script("/pkg", {{{"body", "package"}}});
    ok("download_update", {{"downloadUrl", fake_->url("/pkg")}, {"fileName", "k.deb"}});
    // new.AppImage is gone although k.deb has another extension: one package is kept in all, not
    // one of each kind.
    EXPECT_EQ(listing(), (std::set<std::string>{"XyZ789", "XyZ789/keep.txt", "dir.part", "k.deb", "link.deb",
                                                "link.part", "notes.part"}));

    // Start never makes the folder.
    fs::remove_all(dir_ / "cache" / "korvane");
    korvane::online::tidy_update_folder();
    EXPECT_FALSE(fs::exists(dir_ / "cache" / "korvane"));
}

TEST_F(OnlineCommands, EveryLegalNameFitsAndALongerOneFailsBeforeSending) {
    fake_->script("/pkg", {{{"body", "package"}}});
    const std::string longest = std::string(251, 'n') + ".deb";  // 255 bytes, the most a name holds
    const std::string path =
        ok("download_update", {{"downloadUrl", fake_->url("/pkg")}, {"fileName", longest}});
    // The temporary has to fit as well. Adding ".part" to this name would make 260 bytes, so the
    // temporary's name cannot be built by lengthening the package's.
    EXPECT_EQ(fs::path(path).filename(), longest);
    EXPECT_EQ(fs::file_size(path), 7u);
    // At 256 bytes the name is one too long. Code 36 is Linux's ENAMETOOLONG, here reported before
    // any request goes out.
    EXPECT_EQ(error("download_update", {{"downloadUrl", fake_->url("/pkg")}, {"fileName", "n" + longest}}),
              "保存文件失败: 文件名过长 (错误码 36)");
    EXPECT_EQ(requests("/pkg"), 1u);
}

TEST_F(OnlineCommands, StartLeavesARunningDownloadAlone) {
    // The fake sends 65536 of 1048576 bytes and then holds the stream until release(), which keeps
    // the download open for as long as the test needs.
    fake_->script("/slow", {{{"fill", {{"byte", 7}, {"size", 1 << 20}, {"stall_after", 1 << 16}}}}});
    korvane::online::DownloadRequest req;
    req.url = fake_->url("/slow");
    req.file_name = "k.deb";
    // The thread writes this and the test reads it after join(), so no lock is needed.
    std::variant<korvane::online::DownloadedFile, std::string> result;
    std::thread download([&] { result = korvane::online::download_update_file(req); });
    ASSERT_EQ(partial_files(1 << 16).size(), 1u);
    korvane::online::tidy_update_folder();  // another program starting meanwhile
    // The temporary has a leftover's name but a download is still using it, so the clean-up must
    // tell the two apart by more than the name.
    EXPECT_EQ(partial_files().size(), 1u);
    // Must come before join(), or the thread would wait on the held stream.
    fake_->release();
    download.join();
    ASSERT_EQ(result.index(), 0u) << std::get<1>(result);
    EXPECT_EQ(fs::file_size(std::get<0>(result).path), 1u << 20);
    EXPECT_TRUE(partial_files().empty());
}

// A download in another process, ended by a signal while the fake holds the stream.
TEST_F(OnlineCommands, AnInterruptedDownloadLeavesNothingBehind) {
    fake_->script("/slow", {{{"fill", {{"byte", 7}, {"size", 8 << 20}, {"stall_after", 1 << 20}}}}});
    const std::string args =
        nlohmann::json{{"downloadUrl", fake_->url("/slow")}, {"fileName", "k.deb"}}.dump();
    // Starts the command-line program in its own process, since the signals sent below would
    // otherwise end the test. It returns the child's id, which the caller must wait for.
    auto run = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), KORVANE_CMD);
        // posix_spawn wants a null-terminated array of char pointers. They point into argv's
        // strings, so argv must not change after this.
        std::vector<char*> ptrs;
        for (auto& a : argv) ptrs.push_back(a.data());
        ptrs.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        // Passing environ gives the child the fake's address, the keys and the cache folder set up
        // by the fixture.
        EXPECT_EQ(posix_spawn(&pid, KORVANE_CMD, &actions, nullptr, ptrs.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    };
    // Waits for the child and gives the signal that ended it, or -1 if it exited by itself.
    auto ended_by = [](pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    };
    // Killed outright: its temporary stays until the next start of either program.
    pid_t pid = run({"download_update", args});
    ASSERT_EQ(partial_files(1 << 20).size(), 1u);
    kill(pid, SIGKILL);
    EXPECT_EQ(ended_by(pid), SIGKILL);
    // SIGKILL cannot be caught, so the child had no chance to clean up.
    EXPECT_EQ(partial_files().size(), 1u);
    // Any command will do here, even one that has nothing to do with updates: the clean-up runs at
    // the program's start.
    pid = run({"pattern_default_params", R"({"patternType":""})"});
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(partial_files().empty());
    // Asked to end: it removes its temporary itself and ends as the signal says.
    for (int sig : {SIGTERM, SIGINT}) {
        pid = run({"download_update", args});
        ASSERT_EQ(partial_files(1 << 20).size(), 1u) << sig;
        kill(pid, sig);
        // Exiting with a code after the clean-up would give -1 here; the child has to end by the
        // signal itself, so that its parent can see why it stopped.
        EXPECT_EQ(ended_by(pid), sig);
        EXPECT_TRUE(partial_files().empty()) << sig;
    }
    EXPECT_TRUE(cached_files().empty());
    fake_->release();
}

TEST_F(OnlineCommands, FeedbackBodyAndAnswers) {
    const std::string path = "/api/public/feedbacks";
    fake_->script(path, {{{"json", {{"code", 200}}}}});
    // An answer without data becomes null. ok() also returns null on failure, but then it has
    // already recorded one.
    EXPECT_TRUE(
        ok("submit_feedback", {{"feedbackType", "bug"}, {"title", " t "}, {"content", "内容"}}).is_null());
    fake_->script(path, {{{"json", {{"code", 200}, {"data", 7}}}}});
    EXPECT_EQ(ok("submit_feedback", {{"feedbackType", "other"},
                                     {"title", "t"},
                                     {"content", "c"},
                                     {"contactInfo", "qq"},
                                     {"screenshots", nlohmann::json::array()}}),
              7);
    const auto log = fake_->log();
    // The title keeps its spaces, and optional fields that were not given are left out of the
    // body. The second body shows that an empty screenshots list, once given, is still sent.
    EXPECT_EQ(
        log[0]["body"],
        R"({"app_version":"4.1.9","content":"内容","device_info":"linux x86_64","feedback_type":"bug","title":" t "})");
    EXPECT_EQ(
        log[1]["body"],
        R"({"app_version":"4.1.9","contact_info":"qq","content":"c","device_info":"linux x86_64","feedback_type":"other","screenshots":[],"title":"t"})");
    // An empty message is passed on as it is, unlike in the announcements. The code must be an
    // integer: "200" is text, and 200.0 would equal 200 in a numeric comparison, so its type has
    // to be checked. A failing HTTP status outweighs a good code.
    const std::pair<nlohmann::json, std::string> failures[] = {
        {{{"json", {{"code", 500}, {"message", "x"}}}}, "x"},
        {{{"json", {{"code", 500}, {"message", ""}}}}, ""},
        {{{"json", {{"code", 500}}}}, "提交失败"},
        {{{"json", {{"code", "200"}}}}, "提交失败"},
        {{{"json", {{"code", 200.0}}}}, "提交失败"},
        {{{"status", 500}, {"json", {{"code", 200}, {"data", 1}}}}, "提交失败"},
    };
    for (const auto& [answer, want] : failures) {
        fake_->script(path, nlohmann::json::array({answer}));
        EXPECT_EQ(error("submit_feedback", {{"feedbackType", "bug"}, {"title", "t"}, {"content", "c"}}), want)
            << answer.dump();
    }
    fake_->script(path, {{{"body", "<html>"}}});
    EXPECT_EQ(error("submit_feedback", {{"feedbackType", "bug"}, {"title", "t"}, {"content", "c"}})
                  .rfind("解析响应失败: ", 0),
              0u);
    // The list holds a number where text is expected, so the call fails while its arguments are
    // parsed.
    EXPECT_EQ(error("submit_feedback",
                    {{"feedbackType", "bug"}, {"title", "t"}, {"content", "c"}, {"screenshots", {1}}})
                  .rfind("invalid args `screenshots`", 0),
              0u);
}

TEST_F(OnlineCommands, ScreenshotUploadSendsThePictureAsItsPart) {
    const std::string up = "/api/public/feedbacks/upload-screenshot";
    fake_->script(up, {{{"json", {{"code", 200}, {"data", {{"url", "https://cdn/x.png"}}}}}}});
    // The run of zero bytes would cut the picture short if the upload handled it as a C string.
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(300, '\0') + "tail";
    const fs::path shot = dir_ / "shot.jpg";
    std::ofstream(shot, std::ios::binary) << jpeg;
    EXPECT_EQ(ok("upload_feedback_screenshot", {{"filePath", shot.string()}})["url"], "https://cdn/x.png");
    const auto log = fake_->log();
    ASSERT_EQ(log.size(), 1u);
    // The fake logs this body in base64 because the picture in it is not valid text.
    const auto raw = korvane::online::base64_decode(log[0]["body_b64"].get<std::string>());
    const std::string body(std::get<0>(raw).begin(), std::get<0>(raw).end());
    EXPECT_NE(body.find("Content-Disposition: form-data; name=\"file\"; filename=\"shot.jpg\""),
              std::string::npos);
    // The part is labelled image/png although the picture is a JPEG, so the label does not follow
    // the content.
    EXPECT_NE(body.find("Content-Type: image/png"), std::string::npos);
    EXPECT_NE(body.find(jpeg), std::string::npos);
    EXPECT_EQ(log[0]["headers"]["X-API-Key"], "testkey1");

    const fs::path text = dir_ / "notes.png";
    // Named .png but holding words: the type is judged by the content, not by the extension.
    std::ofstream(text) << "just words";
    const fs::path big = dir_ / "big.png";
    // 8 + 10485760 - 7 = 10485761 bytes, one more than 10 MiB, behind a valid PNG start so that
    // only the size can be refused.
    std::ofstream(big, std::ios::binary)
        << std::string("\x89PNG\r\n\x1a\n", 8) << std::string((10 << 20) - 7, 'x');
    EXPECT_EQ(error("upload_feedback_screenshot", {{"filePath", text.string()}}),
              "仅支持上传 PNG/JPEG/GIF/WebP 图片");
    EXPECT_EQ(error("upload_feedback_screenshot", {{"filePath", big.string()}}), "截图文件过大（超过 10MB）");
    EXPECT_EQ(error("upload_feedback_screenshot", {{"filePath", (dir_ / "none.png").string()}}),
              "文件不存在");
    // A folder exists, so it passes the existence check and fails when it is read.
    EXPECT_EQ(error("upload_feedback_screenshot", {{"filePath", dir_.string()}}).rfind("读取文件失败: ", 0),
              0u);
    fake_->script(up, {{{"json", {{"code", 413}}}}});
    EXPECT_EQ(error("upload_feedback_screenshot", {{"filePath", shot.string()}}), "上传失败");
    // The first upload and the 413 are the two requests; the four refusals between them sent
    // nothing.
    EXPECT_EQ(fake_->log().size(), 2u);
}

}  // namespace
