// HTTPS requests through libcurl, one easy handle per call.
#include "online/http.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace korvane::online {

namespace {

// Each request gets its own curl handle, is configured in full, and then runs to its end on the
// calling thread. curl delivers the answer piece by piece to write_body(), which counts it in this
// struct and either collects it or forwards it to the caller's sink. The callback can only tell
// curl to stop, so the reason is left in `over` or `refused`, and http_request() reads these
// afterwards to choose the failure kind. The deleters below release curl's objects on every return
// path.
struct Sink {
    std::string body;
    size_t received = 0;
    size_t cap = 0;
    bool over = false;
    bool refused = false;
    const std::function<bool(const char*, size_t)>* forward = nullptr;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // `received` never exceeds `cap`, so the subtraction cannot wrap, whereas adding n to
    // `received` could for a huge cap. With a cap of 10 and 8 received, a piece of 3 is refused
    // and a piece of 2 still fits.
    if (n > sink->cap - sink->received) {
        sink->over = true;
        return 0;  // stops the transfer with a write error
    }
    sink->received += n;
    // `forward` points at the request's function even when none was set, so the function itself is
    // tested as well.
    if (sink->forward != nullptr && *sink->forward) {
        if (!(*sink->forward)(data, n)) {
            sink->refused = true;
            return 0;
        }
        return n;
    }
    sink->body.append(data, n);
    return n;
}

struct EasyFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeFree {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};

}  // namespace

void init_network() {
    static std::once_flag once;
    // Threads that arrive during the first call wait until it has finished, so no handle is
    // created before the library is ready.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> ca_file() {
    const char* v = std::getenv("KORVANE_CA_FILE");
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

std::variant<HttpResponse, HttpError> http_request(const HttpRequest& request) {
    init_network();
    if (request.url.rfind("https://", 0) != 0)
        return HttpError{HttpFailure::Connect, "only https addresses are used"};
    std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
    if (!curl) return HttpError{HttpFailure::Client, "curl_easy_init failed"};
    CURL* h = curl.get();
    Sink sink;
    sink.cap = request.max_body;
    sink.forward = &request.sink;
    char error[CURL_ERROR_SIZE] = {0};
    std::unique_ptr<curl_slist, ListFree> headers;
    for (const auto& line : request.headers) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next == nullptr) return HttpError{HttpFailure::Client, "out of memory"};
        // Append returns the head of the list, normally the pointer already held. Without the
        // release, reset() would free the list it is about to own. If append fails, the old list
        // is still owned and gets freed on return.
        headers.release();
        headers.reset(next);
    }
    std::unique_ptr<curl_mime, MimeFree> mime;
    const auto ca = ca_file();
    // The chain stops at the first option curl refuses, and nothing is sent. With max_redirects at
    // 0 a 3xx answer comes back as an ordinary response; with 5, a sixth redirect fails the
    // transfer. MAXFILESIZE can refuse an announced length before the body arrives, while the cap
    // in `sink` also covers answers that announce none.
    bool ok = curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request.timeout_ms) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.max_redirects) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body)) ==
                  CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
              (!ca || curl_easy_setopt(h, CURLOPT_CAINFO, ca->c_str()) == CURLE_OK);
    if (ok && request.method == "POST") {
        if (request.form) {
            // The form is owned outside this block because curl reads it during the transfer.
            mime.reset(curl_mime_init(h));
            curl_mimepart* part = mime ? curl_mime_addpart(mime.get()) : nullptr;
            ok = part != nullptr && curl_mime_name(part, request.form->name.c_str()) == CURLE_OK &&
                 curl_mime_filename(part, request.form->file_name.c_str()) == CURLE_OK &&
                 curl_mime_type(part, request.form->content_type.c_str()) == CURLE_OK &&
                 curl_mime_data(part, reinterpret_cast<const char*>(request.form->bytes.data()),
                                request.form->bytes.size()) == CURLE_OK &&
                 curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get()) == CURLE_OK;
        } else {
            // The size must be set before COPYPOSTFIELDS, which otherwise measures the body with
            // strlen and would cut it at a NUL byte.
            ok = curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                                  static_cast<curl_off_t>(request.body.size())) == CURLE_OK &&
                 curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, request.body.c_str()) == CURLE_OK;
        }
    }
    if (!ok) return HttpError{HttpFailure::Client, error[0] ? error : "client setup failed"};
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        const std::string detail = error[0] ? error : curl_easy_strerror(rc);
        // A transfer broken off in the middle of the answer, or one past the size cap, is a read failure;
        // everything before an answer (connection, TLS, time-out) is a connection failure.
        if (sink.over || rc == CURLE_FILESIZE_EXCEEDED) return HttpError{HttpFailure::TooLarge, detail};
        const bool reading = sink.refused || rc == CURLE_WRITE_ERROR || rc == CURLE_RECV_ERROR ||
                             rc == CURLE_PARTIAL_FILE || rc == CURLE_BAD_CONTENT_ENCODING;
        return HttpError{reading ? HttpFailure::Read : HttpFailure::Connect, detail};
    }
    long status = 0;
    // Any status counts as a response, a 404 included, so callers judge it themselves. The body is
    // empty when a sink took the bytes.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return HttpResponse{status, std::move(sink.body)};
}

}  // namespace korvane::online
