// The online commands: read arguments, ask the service through the shared client, answer the data or
// the message the page expects. Nothing is sent while the service is not configured.
#include "commands/online.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "commands/args.hpp"
#include "commands/product.hpp"
#include "image/imageio.hpp"
#include "online/client.hpp"
#include "online/codec.hpp"
#include "online/download.hpp"
#include "online/envelope.hpp"
#include "online/response.hpp"
#include "online/settings.hpp"

namespace korvane::commands {

using namespace korvane::base;

namespace {

// 10 MiB, or 10485760 bytes. The size check compares with a strict greater-than, so a file of
// exactly this size still passes it.
constexpr uint64_t kMaxScreenshot = uint64_t{10} << 20;

// The tail is appended as it stands, so it must bring its own leading slash and may carry a query.
std::string app_path(const char* tail) {
    return "/api/public/applications/" + std::to_string(online::kAppId) + tail;
}

// Null data is a valid success: it is serialised like any other value rather than turned into an
// error.
Answer data_answer(const nlohmann::json& data) {
    return Answer::json(online::compact_json(data));
}

// The failure of an answer that is not a success: its message, else the code format.
Answer service_failure(const online::ServiceResponse& r, const char* format_head) {
    // The service's own message wins. Without one, the format head must end with an open
    // full-width bracket, which is closed here: code 500 after the announcement head reads
    // 公告接口返回异常（code=500）.
    if (!r.message.empty()) return Answer::error(r.message);
    return Answer::error(std::string(format_head) + std::to_string(r.code) + "）");
}

// A GET or POST to the service with the API key, the transport failures named by the command.
std::variant<online::ServiceAnswer, std::string> exchange(online::HttpRequest req, const char* unreachable,
                                                          const char* unreadable) {
    // The request goes out exactly as the caller built it, so the caller must already have set the
    // key header. Only a transport error becomes a text here; an HTTP error status comes back as
    // an ordinary answer for the caller to judge.
    auto r = online::http_request(req);
    if (auto* e = std::get_if<online::HttpError>(&r))
        return online::failure_message(*e, unreachable, unreadable);
    auto& a = std::get<online::HttpResponse>(r);
    // The JSON parser refuses ill-formed UTF-8, so without the replacement one bad byte in the
    // body would cost the whole answer.
    return online::ServiceAnswer{a.status, online::replace_invalid_utf8(a.body)};
}

// The transport failure of a feedback command: its own prefix for an unsent request, the reading
// message for a broken answer.
Answer feedback_transport_failure(const online::HttpError& e, const char* unsent_prefix) {
    // The order of certainty matters to the user: a client that could not be set up ignores the
    // caller's prefix, a failed connection uses it, and each remaining kind of failure is told as
    // a broken reading of the answer.
    if (e.kind == online::HttpFailure::Client) return Answer::error("HTTP 客户端初始化失败: " + e.detail);
    if (e.kind == online::HttpFailure::Connect) return Answer::error(std::string(unsent_prefix) + e.detail);
    return Answer::error("读取响应失败: " + e.detail);
}

// Reads an optional list of texts.
std::optional<std::vector<std::string>> opt_texts(Args& args, std::string_view key) {
    // An empty result has two meanings, no value or a value of the wrong type. Only the second
    // records a failure in args, so the caller must check args.failed() before using the result.
    // An empty list is neither: it comes back as a present vector with no elements.
    const json::Value* v = args.opt_value(key);
    if (v == nullptr) return std::nullopt;
    if (v->kind != json::Kind::Array) {
        args.fail(key, json::invalid_type(*v, "a sequence"));
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (size_t i = 0; i < v->array_size(); ++i) {
        const json::Value e = v->element(i);
        // The first element that is not a string ends the reading and drops the texts gathered so
        // far. The failure is recorded under the key of the list, without the element's position.
        if (e.kind != json::Kind::String) {
            args.fail(key, json::invalid_type(e, "a string"));
            return std::nullopt;
        }
        out.push_back(e.s);
    }
    return out;
}

// The parser's reason for refusing a text, found without building the value.
struct ReasonSax : nlohmann::json_sax<nlohmann::json> {
    // This text survives only when the parser reports no error of its own, that is, when the text
    // is well-formed JSON and was refused by the bounded parse all the same.
    std::string reason = "nesting too deep";
    // Each value callback returns true because false would stop the parser before it reached the
    // error being looked for.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        // The text is copied because the exception belongs to the parser and is gone once the
        // parse returns.
        reason = ex.what();
        return false;
    }
};

std::string json_error_text(const std::string& text) {
    ReasonSax sax;
    // The returned flag is not needed, since the outcome is already in the handler. This second
    // pass over the text is made only after a failed parse.
    nlohmann::json::sax_parse(text, &sax);
    return sax.reason;
}

// Feedback answers: success only for an integer code 200 in a 2xx answer; else the answer's message
// string (even empty), else the default.
Answer feedback_answer(const online::ServiceAnswer& a, const char* default_message) {
    // The bounded parse reports a refusal as a discarded value, not an exception, so this must be
    // tested before any member is looked up.
    nlohmann::json v = online::parse_json_bounded(a.text);
    if (v.is_discarded()) {
        return Answer::error("解析响应失败: " + json_error_text(a.text));
    }
    // The object test comes first because indexing another kind of value by key throws, and
    // contains() keeps the lookup from inserting a null member under a missing key.
    const nlohmann::json* code = v.is_object() && v.contains("code") ? &v["code"] : nullptr;
    // The parser stores non-negative integers as unsigned, and is_number_integer() holds for both
    // kinds, so each is compared in its own type. A code of 200 passes; 200.0 and "200" do not.
    const bool ok = code != nullptr && code->is_number_integer() &&
                    ((code->is_number_unsigned() && code->get<uint64_t>() == 200) ||
                     (!code->is_number_unsigned() && code->get<int64_t>() == 200));
    if (ok && a.status >= 200 && a.status <= 299) {
        // A code was found, so v is known to be an object here. A success without data answers
        // null.
        return data_answer(v.contains("data") ? v["data"] : nlohmann::json());
    }
    if (v.is_object() && v.contains("message") && v["message"].is_string()) {
        return Answer::error(v["message"].get<std::string>());
    }
    return Answer::error(default_message);
}

// Magic bytes of the picture formats the service accepts.
bool picture_bytes(const std::vector<uint8_t>& b) {
    auto starts = [&](std::initializer_list<uint8_t> m, size_t at = 0) {
        // The length test covers the offset too, which keeps the loop inside the buffer; an empty
        // or short file simply matches nothing.
        if (b.size() < at + m.size()) return false;
        size_t i = at;
        for (uint8_t c : m)
            if (b[i++] != c) return false;
        return true;
    };
    // WebP needs two tests because bytes 4 to 7 of a RIFF file hold its length, which varies: RIFF
    // at 0 and WEBP at 8, so at least 12 bytes.
    return starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) || starts({0xFF, 0xD8, 0xFF}) ||
           starts({'G', 'I', 'F', '8', '7', 'a'}) || starts({'G', 'I', 'F', '8', '9', 'a'}) ||
           (starts({'R', 'I', 'F', 'F'}) && starts({'W', 'E', 'B', 'P'}, 8));
}

}  // namespace

Answer fetch_announcements(const Request&, Host&) {
    const auto url = online::service_url(app_path("/announcements?page=1&page_size=10"));
    if (!url) return Answer::error(online::kNotConfigured);
    online::HttpRequest req;
    req.url = *url;
    req.timeout_ms = 8000;
    req.headers = {"Accept: application/json", "X-API-Key: " + online::api_key()};
    auto a = exchange(req, "获取公告失败，请检查网络", "读取公告失败，请稍后重试");
    if (auto* e = std::get_if<std::string>(&a)) return Answer::error(*e);
    const auto& ans = std::get<online::ServiceAnswer>(a);
    // The HTTP status and the text are judged together, so an error status with a readable body
    // can still yield the service's own message below.
    const auto r = online::read_service_answer(ans.status, ans.text);
    if (r.ok()) return data_answer(r.data);
    return service_failure(r, "公告接口返回异常（code=");
}

Answer check_for_update(const Request& request, Host&) {
    Args args(request);
    const std::string version = args.text("currentVersion");
    // Args records failures instead of throwing, so values read above must not be used before this
    // check.
    if (args.failed()) return args.error_answer();
    const auto url = online::service_url(app_path("/check-update"));
    if (!url) return Answer::error(online::kNotConfigured);
    // Kept as a JSON value, not only as text, because a protected retry hands the same body to
    // post_json.
    const nlohmann::json body = {{"application_id", online::kAppId}, {"current_version", version}};
    online::HttpRequest req;
    req.method = "POST";
    req.url = *url;
    req.timeout_ms = 10000;
    req.body = online::compact_json(body);
    req.headers = {"Content-Type: application/json", "Accept: application/json",
                   "X-API-Key: " + online::api_key()};
    auto a = exchange(req, "检查更新失败，请检查网络", "读取更新响应失败，请稍后重试");
    if (auto* e = std::get_if<std::string>(&a)) return Answer::error(*e);
    // A copy rather than a reference, since the retry replaces both the answer and its reading.
    auto ans = std::get<online::ServiceAnswer>(a);
    auto r = online::read_service_answer(ans.status, ans.text);
    if (!r.ok()) {
        // The service asks for a protected request: once more inside the envelope, never a third time.
        for (const char* wanted : {"PAYLOAD_DECRYPT_FAILED", "SIGNATURE_MISSING", "TIMESTAMP_MISSING"}) {
            // The code is searched for each name as a substring, so a longer code containing one
            // also counts.
            if (r.error_code.find(wanted) == std::string::npos) continue;
            auto retry = online::post_json(*url, body, false);
            if (auto* e = std::get_if<std::string>(&retry)) return Answer::error(*e);
            ans = std::get<online::ServiceAnswer>(retry);
            // From here the second answer alone decides the result; the break then stops the loop
            // from matching it against the remaining names.
            r = online::read_service_answer(ans.status, ans.text);
            break;
        }
    }
    if (r.ok()) return data_answer(r.data);
    return service_failure(r, "更新接口返回异常（code=");
}

Answer download_update(const Request& request, Host&) {
    Args args(request);
    online::DownloadRequest req;
    req.url = args.text("downloadUrl");
    req.file_name = args.text("fileName");
    req.sha256 = args.opt_text("sha256");
    // One check serves all three reads, and it precedes the configuration test, so wrong arguments
    // are reported even when the service is not configured.
    if (args.failed()) return args.error_answer();
    if (!online::service_configured()) return Answer::error(online::kNotConfigured);
    auto r = online::download_update_file(req);
    if (auto* e = std::get_if<std::string>(&r)) return Answer::error(*e);
    // The path is plain text and has to be quoted and escaped to become a JSON string.
    return Answer::json(json::quote(std::get<online::DownloadedFile>(r).path));
}

Answer execute_update_installer(const Request& request, Host& host) {
    Args args(request);
    const std::string path = args.text("installerPath");
    if (args.failed()) return args.error_answer();
    // Nothing is started: the checked package is shown in the file manager for the user to install.
    auto file = online::downloaded_installer(path);
    if (auto* e = std::get_if<std::string>(&file)) return Answer::error(*e);
    // A host without a reveal function is not an error: the command still answers null once the
    // package has been accepted.
    if (host.reveal) {
        // The path shown is the one the check returned, not the page's argument. A value from
        // reveal is its error text; none means success.
        if (auto e = host.reveal(std::get<online::DownloadedFile>(file).path)) {
            return Answer::error("打开所在文件夹失败: " + *e);
        }
    }
    return Answer::null();
}

Answer submit_feedback(const Request& request, Host&) {
    Args args(request);
    const std::string type = args.text("feedbackType");
    const std::string title = args.text("title");
    const std::string content = args.text("content");
    const auto contact = args.opt_text("contactInfo");
    const auto shots = opt_texts(args, "screenshots");
    if (args.failed()) return args.error_answer();
    const auto url = online::service_url("/api/public/feedbacks");
    if (!url) return Answer::error(online::kNotConfigured);
    nlohmann::json body = {{"app_version", kAppVersion},
                           {"content", content},
                           {"device_info", kDeviceInfo},
                           {"feedback_type", type},
                           {"title", title}};
    // Optional fields are left out when absent rather than sent as null. An empty screenshot list
    // is present, so it is sent as an empty array.
    if (contact) body["contact_info"] = *contact;
    if (shots) body["screenshots"] = *shots;
    online::HttpRequest req;
    req.method = "POST";
    req.url = *url;
    req.timeout_ms = 15000;
    req.body = online::compact_json(body);
    req.headers = {"Content-Type: application/json", "X-API-Key: " + online::api_key()};
    // Sent directly instead of through exchange(), because feedback words its failures by kind and
    // needs the error itself, not a finished text.
    auto r = online::http_request(req);
    if (auto* e = std::get_if<online::HttpError>(&r)) return feedback_transport_failure(*e, "提交失败: ");
    const auto& a = std::get<online::HttpResponse>(r);
    return feedback_answer({a.status, online::replace_invalid_utf8(a.body)}, "提交失败");
}

Answer upload_feedback_screenshot(const Request& request, Host&) {
    Args args(request);
    const std::string path = args.text("filePath");
    if (args.failed()) return args.error_answer();
    const auto url = online::service_url("/api/public/feedbacks/upload-screenshot");
    if (!url) return Answer::error(online::kNotConfigured);
    struct stat st {};
    // A path with an embedded NUL would be cut at that byte by c_str(), and stat would then answer
    // for a different, shorter path.
    if (path.find('\0') != std::string::npos || stat(path.c_str(), &st) != 0)
        return Answer::error("文件不存在");
    // st_size describes the content only for a regular file; other kinds pass on to the reader
    // below. The cast follows the size's signed type.
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxScreenshot) {
        return Answer::error("截图文件过大（超过 10MB）");
    }
    // The read stops at the limit too: the file may have grown since, or be one that reads without end.
    auto bytes = image::read_regular_file(path, kMaxScreenshot);
    if (auto* e = std::get_if<std::string>(&bytes)) {
        // The reader's limit is worded like the early check, so the user sees one message
        // whichever of the two caught the file.
        if (*e == image::file_too_large_text()) return Answer::error("截图文件过大（超过 10MB）");
        return Answer::error("读取文件失败: " + *e);
    }
    auto& data = std::get<std::vector<uint8_t>>(bytes);
    // The content decides, not the extension: a text file named a.png is refused before anything
    // is sent.
    if (!picture_bytes(data)) return Answer::error("仅支持上传 PNG/JPEG/GIF/WebP 图片");
    // Only the last path component is sent, so the user's folders stay out of the request:
    // /home/u/a.png becomes a.png, and a path without a slash is used whole.
    std::string name =
        path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    if (name.empty() || name == "." || name == "..") name = "screenshot.png";
    online::HttpRequest req;
    req.method = "POST";
    req.url = *url;
    req.timeout_ms = 30000;
    req.headers = {"X-API-Key: " + online::api_key()};
    // File names on Linux may hold arbitrary bytes, hence the UTF-8 replacement. The picture is
    // moved into the form, so data must not be read after this line.
    req.form = online::FormPart{"file", online::replace_invalid_utf8(name), "image/png", std::move(data)};
    auto r = online::http_request(req);
    if (auto* e = std::get_if<online::HttpError>(&r)) return feedback_transport_failure(*e, "上传失败: ");
    const auto& a = std::get<online::HttpResponse>(r);
    return feedback_answer({a.status, online::replace_invalid_utf8(a.body)}, "上传失败");
}

}  // namespace korvane::commands
