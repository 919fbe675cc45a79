// One HTTPS exchange through libcurl: a fresh handle per call, TLS verification always on, https only,
// a whole-request time-out and a cap on the answer's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvane::online {

// One part of a multipart form.
struct FormPart {
    std::string name;
    std::string file_name;
    std::string content_type;
    std::vector<uint8_t> bytes;
};

struct HttpRequest {
    std::string method = "GET";        // GET or POST
    std::string url;                   // must start with "https://"
    std::vector<std::string> headers;  // "Name: value"
    std::string body;                  // sent with POST unless `form` is set
    std::optional<FormPart> form;
    long timeout_ms = 20000;
    size_t max_body = size_t{8} << 20;
    // Redirects: API requests follow none; downloads follow up to this many, https only.
    long max_redirects = 0;
    // When set, the answer's bytes go here as they arrive instead of into the body; false stops the
    // transfer as a read failure.
    std::function<bool(const char* data, size_t size)> sink;
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

enum class HttpFailure {
    Client,    // the client could not be created or set up
    Connect,   // no answer: no connection, TLS failure, time-out, not https
    Read,      // the answer could not be read whole (broken off, or refused by the sink)
    TooLarge,  // the answer passed the size cap
};

struct HttpError {
    HttpFailure kind;
    std::string detail;  // the client library's text
};

// Initialises the client library once per process; every main calls it before starting threads.
void init_network();

std::variant<HttpResponse, HttpError> http_request(const HttpRequest& request);

// The certificate bundle to trust instead of the system's: "KORVANE_CA_FILE" (tests name their own).
std::optional<std::string> ca_file();

}  // namespace korvane::online
