// The app scheme korvane://localhost/: GET serves the embedded page, POST /ipc/<name> carries a command
// call (JSON or a raw body with headers) or a shell service call, checked to come from one of our views
// at our origin. Synchronous commands answer at once on the main thread; asynchronous ones run on the
// task pool, and calls that save a file in the line of saves, each answering back on the main thread.
#include <gio/gunixfdlist.h>
#include <libsoup/soup.h>

#include <cstring>
#include <string>

#include "commands/pools.hpp"
#include "shell/assets.hpp"
#include "shell/frame_slots.hpp"
#include "shell/permissions.hpp"
#include "shell/state.hpp"

namespace korvane::shell {

using namespace korvane::base;

namespace {

constexpr std::string_view kIpcPrefix = "/ipc/";

// Hands a container's bytes to GLib without copying them.
template <typename Container>
GBytes* bytes_of(Container&& data) {
    auto* owned = new Container(std::move(data));
    return g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<Container*>(p); }, owned);
}

struct ExtraHeader {
    const char* name;
    std::string value;
};

void finish(WebKitURISchemeRequest* request, guint status, std::string_view content_type, GBytes* body,
            std::string_view policy = {}, const std::vector<ExtraHeader>& extra = {}) {
    const gsize size = g_bytes_get_size(body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    const std::string type(content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (!policy.empty()) {
        soup_message_headers_append(headers, "Content-Security-Policy", std::string(policy).c_str());
    }
    for (const auto& h : extra) soup_message_headers_append(headers, h.name, h.value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

void finish_text(WebKitURISchemeRequest* request, guint status, std::string_view content_type,
                 std::string text) {
    finish(request, status, content_type, bytes_of(std::move(text)));
}

// Binary answers at least this large take the fast road when the page offers it: the scheme moves
// about 32 MB/s, a sealed memfd handed to the web process is limited by memcpy.
constexpr size_t kFrameRoadMinimum = 64 * 1024;

// Where an answer goes and, when its page can take a frame over the fast road, the page's token for
// the call (0: the scheme carries every answer).
struct Reply {
    WebKitURISchemeRequest* request;
    uint64_t frame_token = 0;
};

// The page's token: 1 to 15 decimal digits.
uint64_t frame_token(const std::map<std::string, std::string>& headers) {
    const auto it = headers.find("x-korvane-frames");
    if (it == headers.end() || it->second.empty() || it->second.size() > 15) return 0;
    uint64_t token = 0;
    for (char c : it->second) {
        if (c < '0' || c > '9') return 0;
        token = token * 10 + static_cast<uint64_t>(c - '0');
    }
    return token;
}

std::vector<ExtraHeader> timing_headers() {
    std::vector<ExtraHeader> out;
    // Under automation, tests measure the time from "answer ready" to "page holds the bytes".
    if (state().automation) out.push_back({"x-korvane-ready-us", std::to_string(g_get_real_time())});
    return out;
}

// Sends the bytes to the page's web process and answers the call with the page's token only.
bool send_frame(const Reply& reply, const std::vector<uint8_t>& bytes) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(reply.request);
    ShellWindow* window = view != nullptr ? window_of_view(view) : nullptr;
    const char* uri = window != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    if (uri == nullptr || !inside_app_origin(uri)) return false;
    auto extra = timing_headers();
    const auto memory = frame_memory(bytes);
    if (!memory) return false;
    const uint64_t token = reply.frame_token;
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&memory->fd, 1);  // owns the descriptor now
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
        "korvane-frame", g_variant_new("(tt)", token, static_cast<guint64>(bytes.size())), fds);
    g_object_unref(fds);
    // The page's acknowledgement (or the loss of its web process) frees the slot.
    webkit_web_view_send_message_to_page(
        view, message, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer slot) {
            WebKitUserMessage* ack =
                webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (ack != nullptr) g_object_unref(ack);
            release_frame_slot(GPOINTER_TO_INT(slot));
        },
        GINT_TO_POINTER(memory->slot));
    extra.push_back({"x-korvane-frame", std::to_string(token)});
    finish(reply.request, 200, "application/x-korvane-frame", g_bytes_new_static("", 0), {}, extra);
    return true;
}

void finish_answer(const Reply& reply, commands::Answer answer) {
    WebKitURISchemeRequest* request = reply.request;
    switch (answer.kind) {
        case commands::AnswerKind::Json:
            finish_text(request, 200, "application/json", std::move(answer.text));
            return;
        case commands::AnswerKind::Null:
            finish_text(request, 200, "application/json", "null");
            return;
        case commands::AnswerKind::Error:
            // The message reaches the page unchanged as the body of a failed answer.
            finish_text(request, 400, "text/plain; charset=utf-8", std::move(answer.text));
            return;
        case commands::AnswerKind::Bytes: {
            if (reply.frame_token != 0 && answer.bytes.size() >= kFrameRoadMinimum &&
                send_frame(reply, answer.bytes))
                return;
            auto extra = timing_headers();
            finish(request, 200, "application/octet-stream", bytes_of(std::move(answer.bytes)), {}, extra);
            return;
        }
    }
}

void finish_answer(WebKitURISchemeRequest* request, commands::Answer answer) {
    finish_answer(Reply{request, 0}, std::move(answer));
}

void serve_page(WebKitURISchemeRequest* request) {
    const AppContext& ctx = state().context;
    auto served = serve_asset(*ctx.page, webkit_uri_scheme_request_get_path(request), ctx.security_policy);
    if (!served) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    finish(request, 200, served->mime_type, bytes_of(std::move(served->bytes)),
           served->content_security_policy);
}

std::vector<uint8_t> read_body(WebKitURISchemeRequest* request) {
    std::vector<uint8_t> out;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (stream == nullptr) return out;
    uint8_t chunk[256 * 1024];
    for (;;) {
        const gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
        if (n <= 0) break;
        out.insert(out.end(), chunk, chunk + n);
    }
    g_object_unref(stream);
    return out;
}

struct PendingCall {
    Reply reply;
    commands::Request call;
    const commands::CommandEntry* entry;
    commands::Answer answer;
};

void run_command(const Reply& reply, commands::Request call) {
    const commands::CommandEntry* entry = commands::find_command(call.name);
    if (entry == nullptr) {
        finish_answer(reply, commands::Answer::error(commands::not_found_text(call.name)));
        return;
    }
    // A save may wait up to a minute for a file that another program holds: the window goes on drawing and
    // answering meanwhile, and the page's call stays pending as an asynchronous command's does.
    const bool saves = commands::saves_file(*entry, call);
    if (!entry->async && !saves) {
        finish_answer(reply, entry->run(call, state().host));
        return;
    }
    // Numbered here, in the order the page sent it, not when a thread of the pool takes it up.
    commands::issue(call);
    auto* pending =
        new PendingCall{Reply{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(reply.request)), reply.frame_token},
                        std::move(call),
                        entry,
                        {}};
    const auto post = saves ? commands::post_save : commands::post_task;
    post([pending] {
        pending->answer = pending->entry->run(pending->call, state().host);
        // Requests are answered on the main thread only.
        g_main_context_invoke(
            nullptr,
            [](gpointer data) -> gboolean {
                auto* p = static_cast<PendingCall*>(data);
                finish_answer(p->reply, std::move(p->answer));
                g_object_unref(p->reply.request);
                delete p;
                return G_SOURCE_REMOVE;
            },
            pending);
    });
}

void handle_ipc(WebKitURISchemeRequest* request, std::string_view path) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    ShellWindow* caller = view != nullptr ? window_of_view(view) : nullptr;
    const char* view_uri = caller != nullptr ? webkit_web_view_get_uri(caller->view) : nullptr;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const std::optional<std::string_view> origin_header =
        origin != nullptr ? std::optional<std::string_view>(origin) : std::nullopt;
    if (!call_origin_allowed(caller != nullptr, view_uri != nullptr ? view_uri : "", origin_header)) {
        finish_text(request, 403, "text/plain; charset=utf-8", "forbidden");
        return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method == nullptr || std::strcmp(method, "POST") != 0) {
        finish_text(request, 405, "text/plain; charset=utf-8", "method not allowed");
        return;
    }

    commands::Request call;
    call.name = percent_decode(path.substr(kIpcPrefix.size()));
    if (headers != nullptr) {
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, headers);
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value)) {
            std::string key = name;
            for (auto& c : key) c = static_cast<char>(g_ascii_tolower(c));
            call.headers[key] = value;
        }
    }
    std::vector<uint8_t> body = read_body(request);
    const auto type = call.headers.find("content-type");
    call.raw = type != call.headers.end() && type->second.starts_with("application/octet-stream");
    if (call.raw) {
        call.bytes = std::move(body);
    } else {
        call.json_text.assign(body.begin(), body.end());
    }

    if (auto service = parse_service_call(call.name)) {
        if (!service_granted(caller->label, *service)) {
            finish_text(request, 403, "text/plain; charset=utf-8", refusal_text(*service));
            return;
        }
        auto* held = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
        call_service(service->service, service->operation, *caller, call.json_text,
                     [held](commands::Answer answer) {
                         finish_answer(held, std::move(answer));
                         g_object_unref(held);
                     });
        return;
    }
    if (call.name.starts_with("plugin:")) {
        finish_text(request, 403, "text/plain; charset=utf-8", call.name + " not allowed");
        return;
    }
    const Reply reply{request, frame_token(call.headers)};
    run_command(reply, std::move(call));
}

}  // namespace

void handle_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    const std::string_view path = raw_path != nullptr ? raw_path : "/";
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // Only the one host of the app origin exists.
    if (uri == nullptr || !inside_app_origin(uri)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    if (path.starts_with(kIpcPrefix)) {
        handle_ipc(request, path);
        return;
    }
    serve_page(request);
}

}  // namespace korvane::shell
