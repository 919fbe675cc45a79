// Serving the embedded page, the security policy, the service allow-list and where calls may come from.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "shell/assets.hpp"
#include "shell/context.hpp"
#include "shell/permissions.hpp"

namespace {

using namespace korvane::shell;

// Compresses text with Brotli, the form in which the page's files are embedded.
std::vector<uint8_t> pack(const std::string& text) {
    size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    std::vector<uint8_t> out(size);
    // size goes in as the buffer's capacity and comes out as the number of bytes written, which is
    // why the buffer is cut to it afterwards.
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// A small page: a start document, a script, the logo, a sub-page and a folder page; one corrupt value.
struct FakePage {
    std::vector<uint8_t> index = pack("<html><script type=\"module\">import \"/a.js\";</script></html>");
    std::vector<uint8_t> script = pack("console.log(1)");
    std::vector<uint8_t> logo = pack(std::string("\x89PNG\r\n\x1a\n", 8) + "rest");
    std::vector<uint8_t> about = pack("<p>about</p>");
    std::vector<uint8_t> docs = pack("<p>docs</p>");
    // Not a valid Brotli stream, so this asset is listed but can't be unpacked.
    std::vector<uint8_t> broken = {1, 2, 3, 4, 5};
    std::vector<PageAsset> assets;
    std::vector<std::string_view> globals = {"'sha256-script='"};
    std::vector<std::string_view> inline_index = {"'sha256-inline='"};
    std::vector<DocumentHashes> inlines;
    EmbeddedPage page;

    FakePage() {
        // The entries point into the vectors above, so those must keep their contents in place
        // while the page is in use. A copy of a FakePage would still point into the original, so
        // tests use each one where it was built.
        assets = {
            {"/index.html", index.data(), index.size()},    {"/a.js", script.data(), script.size()},
            {"/logo.png", logo.data(), logo.size()},        {"/about.html", about.data(), about.size()},
            {"/docs/index.html", docs.data(), docs.size()}, {"/broken.css", broken.data(), broken.size()}};
        // Only the start document has inline hashes; the other pages get the global ones alone.
        inlines = {{"/index.html", inline_index}};
        page = {assets, globals, inlines, {}};
    }
};

std::string text_of(const ServedAsset& a) {
    return std::string(a.bytes.begin(), a.bytes.end());
}

TEST(PageAssets, PathsFallBackInOrderToTheStartDocument) {
    FakePage f;
    struct Case {
        const char* path;
        const char* key;
    } cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/a.js", "/a.js"},
        {"/about", "/about.html"},
        {"/about/", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/no/such/route", "/index.html"},
        {"/%6Cogo.png", "/logo.png"},
        {"/broken.css", "/index.html"},
    };
    // The key tells which candidate was served. "/about" finds the .html file, "/docs" the
    // folder's index, and an unknown route ends at the start document. "/broken.css" exists but
    // does not unpack, so it falls back as well.
    for (const auto& c : cases) {
        auto served = serve_asset(f.page, c.path, security_policy());
        ASSERT_TRUE(served) << c.path;
        EXPECT_EQ(served->key, c.key) << c.path;
    }
}

TEST(PageAssets, PercentEscapesDecodeOnlyWhenWellFormed) {
    // An escaped slash becomes a real one, and the last three escapes become the three UTF-8 bytes
    // of one character.
    EXPECT_EQ(percent_decode("/a%2Fb%E5%9B%BE"), "/a/b\xE5\x9B\xBE");
    // An escape needs two hex digits after the percent sign. "zz" are not digits, "4%" has only
    // one, and the last sign has nothing after it, so the text stays as it was.
    EXPECT_EQ(percent_decode("%zz%4%"), "%zz%4%");
    EXPECT_EQ(percent_decode("%41%4a%4A"), "AJJ");
}

TEST(PageAssets, OnlyHtmlAnswersCarryThePolicyWithAllScriptHashes) {
    FakePage f;
    auto index = serve_asset(f.page, "/", security_policy());
    ASSERT_TRUE(index);
    EXPECT_EQ(index->mime_type, "text/html");
    // Finding plain text in the body shows that the served bytes are already unpacked.
    EXPECT_NE(text_of(*index).find("import"), std::string::npos);
    // The global hashes come first and the document's own inline hashes after them, both behind
    // the 'self' of the policy passed in.
    EXPECT_NE(index->content_security_policy.find("script-src 'self' 'sha256-script=' 'sha256-inline=';"),
              std::string::npos)
        << index->content_security_policy;

    auto about = serve_asset(f.page, "/about", security_policy());
    // This document has no inline entry, so the list closes right after the global hash.
    EXPECT_NE(about->content_security_policy.find("script-src 'self' 'sha256-script=';"), std::string::npos);

    auto logo = serve_asset(f.page, "/logo.png", security_policy());
    EXPECT_EQ(logo->mime_type, "image/png");
    EXPECT_TRUE(logo->content_security_policy.empty());
    auto script = serve_asset(f.page, "/a.js", security_policy());
    EXPECT_EQ(script->mime_type, "text/javascript");
    EXPECT_TRUE(script->content_security_policy.empty());
}

TEST(PageAssets, MissingOrCorruptStartDocumentServesNothing) {
    FakePage f;
    // Slot 0 is "/index.html", as the constructor filled it. Replacing the entry in place is
    // enough, because f.page looks at this same vector.
    f.assets[0] = {"/index.html", f.broken.data(), f.broken.size()};
    // The start document is the last fallback, so once it can't be unpacked an unknown path has
    // nothing left to serve.
    EXPECT_FALSE(serve_asset(f.page, "/anything", security_policy()));
    // A path that matches an asset directly does not need the start document.
    EXPECT_TRUE(serve_asset(f.page, "/a.js", security_policy()));
}

TEST(PagePolicy, ShippedPolicyAdmitsOnlyTheAppOrigin) {
    const std::string policy(security_policy());
    EXPECT_EQ(policy,
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
              "blob:; "
              "font-src 'self' data:; connect-src 'self'; media-src 'self' data: blob:; object-src 'none'; "
              "base-uri 'self'; form-action 'self'");
    // A policy without script-src receives one with 'self' and the hashes.
    FakePage f;
    EXPECT_EQ(policy_for_document(f.page, "/index.html", "default-src 'self'"),
              "default-src 'self'; script-src 'self' 'sha256-script=' 'sha256-inline='");
    // Sources are appended to an existing directive, even after 'none', which browsers ignore once
    // other sources stand beside it.
    EXPECT_EQ(policy_for_document(f.page, "/x.html", "script-src 'none'"),
              "script-src 'none' 'self' 'sha256-script='");
}

TEST(ShellServices, GrantsAreTheSameForTheThreeWindowsOnly) {
    const char* granted[] = {"plugin:window|is_maximized",
                             "plugin:window|minimize",
                             "plugin:window|toggle_maximize",
                             "plugin:window|close",
                             "plugin:window|set_position",
                             "plugin:window|set_size",
                             "plugin:window|start_dragging",
                             "plugin:window|internal_toggle_maximize",
                             "plugin:event|listen",
                             "plugin:event|emit",
                             "plugin:app|version",
                             "plugin:dialog|open",
                             "plugin:dialog|save",
                             "plugin:opener|open_url",
                             "plugin:opener|reveal_item_in_dir",
                             "plugin:opener|open_path"};  // the opener then takes only files the recorder saved
    // window|maximize is refused although toggle_maximize is granted, so each command has to be
    // granted by its own name.
    const char* refused[] = {"plugin:window|set_always_on_top", "plugin:window|set_decorations",
                             "plugin:window|maximize",          "plugin:window|create",
                             "plugin:webview|create_webview",
                             "plugin:app|set_app_theme",        "plugin:shell|execute"};
    for (const char* label : {"main", "gif-control", "gif-region"}) {
        for (const char* name : granted) {
            auto call = parse_service_call(name);
            // Stops the test here, since the next line dereferences the call.
            ASSERT_TRUE(call) << name;
            EXPECT_TRUE(service_granted(label, *call)) << label << " " << name;
        }
        for (const char* name : refused)
            EXPECT_FALSE(service_granted(label, *parse_service_call(name))) << name;
    }
    // The grant depends on the window's label too: a command that the three windows may use is
    // refused to another one.
    EXPECT_FALSE(service_granted("other", *parse_service_call("plugin:app|version")));
    EXPECT_EQ(refusal_text(*parse_service_call("plugin:window|maximize")), "window.maximize not allowed");
    // In turn: no "plugin:" prefix, no bar, an empty plugin name and an empty command name.
    for (const char* bad : {"window|close", "plugin:window", "plugin:|close", "plugin:window|"}) {
        EXPECT_FALSE(parse_service_call(bad)) << bad;
    }
}

TEST(ShellServices, OpenerScopeTakesWebMailAndTelephoneAddressesOnly) {
    for (const char* ok : {"https://example.com/x", "http://example.com", "mailto:a@b.c", "tel:+861234"}) {
        EXPECT_TRUE(opener_scope_allows(ok)) << ok;
    }
    // The page's own scheme is refused here like any other outside the list, and the leading space
    // shows that an address is not trimmed before its scheme is checked.
    for (const char* no : {"file:///etc/passwd", "korvane://localhost/", "javascript:alert(1)", "ftp://x", "",
                           " https://x", "smb://host/share"}) {
        EXPECT_FALSE(opener_scope_allows(no)) << no;
    }
}

TEST(CallOrigin, OnlyOurViewsAtOurOriginMayCall) {
    using O = std::optional<std::string_view>;
    // The arguments are whether the call comes from one of our views, the page's address, and the
    // origin sent with the call, if there was one. Without an origin, the first two decide.
    EXPECT_TRUE(call_origin_allowed(true, "korvane://localhost/index.html", std::nullopt));
    EXPECT_TRUE(call_origin_allowed(true, "korvane://localhost/", O("korvane://localhost")));
    EXPECT_FALSE(call_origin_allowed(false, "korvane://localhost/index.html", std::nullopt));
    EXPECT_FALSE(call_origin_allowed(true, "https://evil.example/", std::nullopt));
    // The host must end where ours ends. Comparing only the beginning of the address would let
    // this longer name through.
    EXPECT_FALSE(call_origin_allowed(true, "korvane://localhost.evil/", std::nullopt));
    // Our own host without the slash after it is refused as well.
    EXPECT_FALSE(call_origin_allowed(true, "korvane://localhost", std::nullopt));
    EXPECT_FALSE(call_origin_allowed(true, "", std::nullopt));
    // An origin that is sent must match too; a right page address does not make up for a wrong
    // one.
    EXPECT_FALSE(call_origin_allowed(true, "korvane://localhost/index.html", O("https://evil.example")));
    // "null" is the text browsers send for an opaque origin. It counts as a foreign origin, not as
    // a missing one.
    EXPECT_FALSE(call_origin_allowed(true, "korvane://localhost/index.html", O("null")));
}

}  // namespace

namespace {

// Every window starts in the page's own colour, so none shows white before its page paints.
TEST(WindowSettings, EveryWindowStartsInThePagesBackgroundColour) {
    const FakePage fake;
    const AppContext ctx = build_context(fake.page);
    struct Want {
        std::string_view label;
        uint8_t r, g, b;
    };
    constexpr Want kWant[] = {
        {"main", 0x12, 0x13, 0x16}, {"gif-control", 0x16, 0x17, 0x1b}, {"gif-region", 0x12, 0x13, 0x16}};
    // The loop indexes both lists together, so a different count has to stop the test first. The
    // windows are also expected in this order.
    ASSERT_EQ(ctx.windows.size(), std::size(kWant));
    for (size_t i = 0; i < std::size(kWant); ++i) {
        const WindowSettings& w = ctx.windows[i];
        EXPECT_EQ(w.label, kWant[i].label);
        // Checked before the colour is read through the optional on the next line.
        ASSERT_TRUE(w.background.has_value()) << w.label;
        // Alpha 255 makes the colour fully opaque.
        EXPECT_EQ((std::array{w.background->r, w.background->g, w.background->b, w.background->a}),
                  (std::array<uint8_t, 4>{kWant[i].r, kWant[i].g, kWant[i].b, 255}))
            << w.label;
    }
}

}  // namespace
