// The web-process side of the fast road for large binary answers. The program sends a sealed memfd
// holding the bytes; this extension checks it, copies the bytes into a typed array that the page
// provides for the call and hands it back to the page. It acts only for the main frame of a page at the app
// origin (given as initialization data), checked again for every message.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <string>

namespace {

std::string g_origin;  // "korvane://localhost"

// Nobody may resize the memory, and no one but its owner (through a mapping made before sealing) may
// write it; the owner writes again only after this page's acknowledgement.
constexpr int kSizeSeals = F_SEAL_SHRINK | F_SEAL_GROW;
constexpr int kWriteSeals = F_SEAL_WRITE | F_SEAL_FUTURE_WRITE;

bool at_app_origin(WebKitFrame* frame) {
    if (frame == nullptr || !webkit_frame_is_main_frame(frame)) return false;
    const char* uri = webkit_frame_get_uri(frame);
    return uri != nullptr && std::string(uri).starts_with(g_origin + "/");
}

constexpr const char* kMainFrameKey = "korvane-main-frame";

// The page learns that binary answers may take this road; the page keeps its main frame for the
// messages that follow.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (world != webkit_script_world_get_default() || frame == nullptr || !webkit_frame_is_main_frame(frame))
        return;
    if (!at_app_origin(frame)) {
        g_object_set_data(G_OBJECT(page), kMainFrameKey, nullptr);
        return;
    }
    g_object_set_data_full(G_OBJECT(page), kMainFrameKey, g_object_ref(frame), g_object_unref);
    JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* global = jsc_context_get_global_object(ctx);
    JSCValue* flag = jsc_value_new_boolean(ctx, TRUE);
    jsc_value_object_define_property_data(global, "__korvaneFrameRoad", JSC_VALUE_PROPERTY_CONFIGURABLE,
                                          flag);
    g_object_unref(flag);
    g_object_unref(global);
    g_object_unref(ctx);
}

bool read_exact(int fd, uint8_t* data, uint64_t size) {
    uint64_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

// Copies the frame into the Uint8Array that the page's target callback gives for this call (a fresh
// array, or one it reuses for calls of the same kind); false when the memory is not what was announced
// or the page gave no fitting array.
bool fill_target(JSCValue* target, WebKitUserMessage* message, uint64_t size) {
    if (!jsc_value_is_typed_array(target) ||
        jsc_value_typed_array_get_type(target) != JSC_TYPED_ARRAY_UINT8 ||
        jsc_value_typed_array_get_length(target) != size) {
        return false;
    }
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (fds == nullptr || g_unix_fd_list_get_length(fds) != 1) return false;
    const int fd = g_unix_fd_list_get(fds, 0, nullptr);
    if (fd < 0) return false;
    bool ok = false;
    struct stat st {};
    const int seals = fcntl(fd, F_GET_SEALS);
    if (seals >= 0 && (seals & kSizeSeals) == kSizeSeals && (seals & kWriteSeals) != 0 &&
        fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) == size) {
        gsize length = 0;
        auto* data = static_cast<uint8_t*>(jsc_value_typed_array_get_data(target, &length));
        ok = length == size && (size == 0 || (data != nullptr && read_exact(fd, data, size)));
    }
    close(fd);
    return ok;
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), "korvane-frame") != 0) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    auto* frame = static_cast<WebKitFrame*>(g_object_get_data(G_OBJECT(page), kMainFrameKey));
    if (params != nullptr && g_variant_is_of_type(params, G_VARIANT_TYPE("(tt)")) && at_app_origin(frame)) {
        guint64 token = 0;
        guint64 size = 0;
        g_variant_get(params, "(tt)", &token, &size);
        JSCContext* ctx = webkit_frame_get_js_context(frame);
        JSCValue* global = jsc_context_get_global_object(ctx);
        JSCValue* target_fn = jsc_value_object_get_property(global, "__korvaneFrameTarget");
        JSCValue* done_fn = jsc_value_object_get_property(global, "__korvaneFrame");
        if (jsc_value_is_function(target_fn) && jsc_value_is_function(done_fn)) {
            JSCValue* target = jsc_value_function_call(target_fn, G_TYPE_DOUBLE, static_cast<double>(token),
                                                       G_TYPE_DOUBLE, static_cast<double>(size), G_TYPE_NONE);
            const bool filled = target != nullptr && fill_target(target, message, size);
            JSCValue* arg = filled ? g_object_ref(target) : jsc_value_new_null(ctx);
            JSCValue* result = jsc_value_function_call(done_fn, G_TYPE_DOUBLE, static_cast<double>(token),
                                                       JSC_TYPE_VALUE, arg, G_TYPE_NONE);
            if (result != nullptr) g_object_unref(result);
            g_object_unref(arg);
            if (target != nullptr) g_object_unref(target);
        }
        g_object_unref(done_fn);
        g_object_unref(target_fn);
        g_object_unref(global);
        g_object_unref(ctx);
    }
    webkit_user_message_send_reply(message, webkit_user_message_new("korvane-frame-done", nullptr));
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
    if (data == nullptr || !g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE_STRING)) return;
    g_origin = g_variant_get_string(const_cast<GVariant*>(data), nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
