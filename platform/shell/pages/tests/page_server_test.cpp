/*
 * Tests page resolution, content types, the security policy, stream decoding and path decoding,
 * first as free functions and then through PageServer. The serving tests use a table embedded at
 * build time and compare it with the page folder read from disk, so the two must hold the same
 * files. Streams for the failure cases are compressed or damaged in the test itself. No display or
 * toolkit is involved.
 */
#include "sonmerith/shell/pages/page_server.hpp"
#include "sonmerith_shell_test_pages.hpp"

#include <brotli/encode.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "sonmerith/testing/process.hpp"

namespace sonmerith::shell::pages {
namespace {

// Reads in binary so that comparisons hold byte for byte. A file that cannot be opened gives an
// empty string, not an error.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path page_folder() { return testing::source_dir() / "testing" / "shell_pages"; }

TEST(PageResolution, FollowsTheStoredOrderAndFallsBackToTheStartPage) {
    // "/import" is stored beside "/import.html" so that the order of the probes shows. std::less<>
    // lets contains() take a string_view without building a string.
    const std::set<std::string, std::less<>> stored{"/index.html",        "/import.html", "/headphones.html",
                                                    "/nested/index.html", "/app.js",      "/import"};
    auto exists = [&](std::string_view p) { return stored.contains(p); };
    struct Case {
        std::string request;
        std::string served;
        bool fell_back;
    };
    // Each row gives the request, the stored path expected and whether the start page was a last
    // resort. "/" and "/capture" both end at "/index.html", and the flag alone tells them apart.
    const std::vector<Case> cases{
        {"/", "/index.html", false},
        {"", "/index.html", false},
        {"/index.html", "/index.html", false},
        {"/import", "/import", false},  // the path unchanged wins over ".html"
        {"/import/", "/import", false},
        {"/headphones/", "/headphones.html", false},
        {"/headphones", "/headphones.html", false},
        {"/nested", "/nested/index.html", false},
        {"/nested/", "/nested/index.html", false},
        {"/app.js", "/app.js", false},
        {"/capture", "/index.html", true},
        {"/headphones//", "/index.html", true},  // only one trailing slash goes
        {"/no/such/route/", "/index.html", true},
    };
    for (const auto& c : cases) {
        const Resolution r = resolve_request(c.request, exists);
        EXPECT_EQ(r.stored_path, c.served) << c.request;
        EXPECT_EQ(r.fell_back, c.fell_back) << c.request;
    }
}

TEST(PageResolution, FallbackLineNamesTheRequest) {
    EXPECT_EQ(fallback_line("/capture/x"), "Asset `/capture/x` not found; fallback to index.html");
}

TEST(PageTypes, EachExtensionHasItsTypeAndScriptsAreJavaScript) {
    // The last three rows have no usable extension: a dot that opens the name, no dot at all, and
    // a dot in a folder name. "/x.PNG" covers the folding of case.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/index.html", "text/html"},
        {"/assets/app-3f2a.js", "text/javascript"},
        {"/a/chunk.mjs", "text/javascript"},
        {"/style.css", "text/css"},
        {"/brand-mark.svg", "image/svg+xml"},
        {"/favicon.ico", "image/x-icon"},
        {"/x.PNG", "image/png"},
        {"/route.json", "application/json"},
        {"/inter.woff2", "font/woff2"},
        {"/.DS_Store", "application/octet-stream"},
        {"/README", "application/octet-stream"},
        {"/dir.d/file", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

TEST(PagePolicy, AllowsOnlyTheAppSchemeAndTheSidecarPorts) {
    const std::string& policy = content_security_policy();
    // Cuts one directive out of the policy, from its name up to the next semicolon or the end of
    // the text. The name is part of the result, and the space added to the search keeps a longer
    // name from matching.
    auto directive = [&](std::string_view name) {
        const auto at = policy.find(std::string(name) + " ");
        EXPECT_NE(at, std::string::npos) << name;
        // The lambda returns a string, so it cannot use a fatal assertion; it returns empty and
        // the comparison at the call fails as well.
        if (at == std::string::npos) return std::string();
        const auto end = policy.find(';', at);
        return policy.substr(at, end == std::string::npos ? std::string::npos : end - at);
    };
    // Comparing the whole directive also catches a source that was added, which a search for the
    // expected one would miss.
    EXPECT_EQ(directive("script-src"), "script-src sonmerith:");
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
    EXPECT_EQ(directive("style-src"), "style-src sonmerith: 'unsafe-inline'");
    EXPECT_EQ(directive("default-src"), "default-src sonmerith:");
    std::string sidecar;
    // The list is rebuilt here rather than taken from the code under test, so a changed port range
    // fails the test.
    for (int port = 8002; port <= 8011; ++port) {
        sidecar += " http://127.0.0.1:" + std::to_string(port);
    }
    EXPECT_EQ(directive("connect-src"), "connect-src sonmerith:" + sidecar);
    EXPECT_EQ(directive("img-src"), "img-src sonmerith: data:" + sidecar);
    // The neighbours on both sides of the range, 8001 and 8012, catch an off-by-one at either end.
    EXPECT_EQ(policy.find(":8012"), std::string::npos);
    EXPECT_EQ(policy.find(":8001"), std::string::npos);
}

TEST(PageServing, ServesTheEmbeddedFolderByteForByte) {
    // The log callback holds a reference to this vector, so it is declared before the server and
    // outlives it.
    std::vector<std::string> debug_lines;
    PageServer server(testing::shell_test_pages(), [&](std::string_view line) { debug_lines.emplace_back(line); });
    struct Case {
        std::string request;
        std::string file;
        std::string type;
    };
    // The requests cover the start page, a trailing slash, an added ".html", a folder's index and
    // exact file names.
    const std::vector<Case> cases{
        {"/", "index.html", "text/html"},
        {"/import/", "import.html", "text/html"},
        {"/headphones", "headphones.html", "text/html"},
        {"/nested/", "nested/index.html", "text/html"},
        {"/app.js", "app.js", "text/javascript"},
        {"/style.css", "style.css", "text/css"},
        {"/brand-mark.svg", "brand-mark.svg", "image/svg+xml"},
    };
    for (const auto& c : cases) {
        auto served = server.serve(c.request);
        // Must be fatal: the lines below dereference the result, which is not allowed when it
        // holds an error.
        ASSERT_TRUE(served) << c.request << ": " << served.error().message;
        EXPECT_EQ(served->body, file_text(page_folder() / c.file)) << c.request;
        EXPECT_EQ(served->mime_type, c.type) << c.request;
    }
    // Checked before the unknown route is requested, since that request adds the one line expected
    // further down.
    EXPECT_TRUE(debug_lines.empty());

    auto unknown = server.serve("/capture");
    // An unknown route still succeeds: it gets the start page, and the debug line is the trace of
    // the fallback.
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->stored_path, "/index.html");
    EXPECT_EQ(unknown->body, file_text(page_folder() / "index.html"));
    EXPECT_EQ(debug_lines, std::vector<std::string>{"Asset `/capture` not found; fallback to index.html"});
}

TEST(PageServing, EveryFileIsStoredOnceAndIdenticalFilesShareAStream) {
    const auto table = testing::shell_test_pages();
    std::set<std::string> stored;
    for (const auto& asset : table) stored.insert(asset.path);
    std::set<std::string> on_disk;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(page_folder())) {
        if (entry.is_regular_file()) {
            // Paths are put into the stored form, relative to the folder with "/" in front and
            // between the parts, so the two sets can be compared directly.
            on_disk.insert("/" + std::filesystem::relative(entry.path(), page_folder()).generic_string());
        }
    }
    // Set equality works both ways: it fails on a file missing from the table and on a stored path
    // whose file is gone.
    EXPECT_EQ(stored, on_disk);
    const StoredAsset* import_page = nullptr;
    const StoredAsset* copy = nullptr;
    for (const auto& asset : table) {
        if (asset.path == "/import.html") import_page = &asset;
        if (asset.path == "/import-copy.html") copy = &asset;
    }
    ASSERT_TRUE(import_page && copy);
    // Compares addresses, not contents: equal bytes in two separate arrays would not show that the
    // stream is shared.
    EXPECT_EQ(import_page->bytes.data(), copy->bytes.data());
    // Stored compressed: the bytes are a Brotli stream, not the file.
    EXPECT_NE(std::string(reinterpret_cast<const char*>(import_page->bytes.data()), import_page->bytes.size()),
              file_text(page_folder() / "import.html"));
}

TEST(PageServing, ACorruptOrTruncatedStreamIsAnErrorNotAPage) {
    const std::string text(5000, 'x');
    // `size` goes in as the capacity of the buffer and comes back as the length written, hence the
    // resize after compressing.
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::vector<std::uint8_t> packed(size);
    ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size, packed.data()));
    packed.resize(size);
    auto whole = decompress_stream(std::as_bytes(std::span(packed)));
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, text);
    // With the last two bytes gone, the decoder uses up its input and asks for more, which is
    // reported as truncated.
    auto truncated = decompress_stream(std::as_bytes(std::span(packed).first(size - 2)));
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error().message, "corrupt Brotli stream: truncated");
    std::vector<std::uint8_t> garbage{0xff, 0xff, 0xff, 0xff};
    EXPECT_FALSE(decompress_stream(std::as_bytes(std::span(garbage))));
    // The stream itself stays whole; the added zero byte is left unread after the decoder has
    // finished.
    auto extra = packed;
    extra.push_back(0);
    auto trailing = decompress_stream(std::as_bytes(std::span(extra)));
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.error().message, "corrupt Brotli stream: data after the end");

    // The asset only views the bytes of `garbage`, which must stay alive and unchanged while the
    // server is used.
    const StoredAsset broken[] = {{"/index.html", std::as_bytes(std::span(garbage))}};
    PageServer server(broken);
    auto served = server.serve("/");
    ASSERT_FALSE(served);
    // The message has to name the stored page, so a bad stream can be traced to its file.
    EXPECT_NE(served.error().message.find("/index.html"), std::string::npos);
    // With an empty table even the fallback to the start page finds nothing, so serving fails.
    EXPECT_FALSE(PageServer(std::span<const StoredAsset>{}).serve("/"));
}

TEST(PagePaths, PercentEscapesDecodeAndMalformedOnesFail) {
    // "%C3%A9" decodes to two bytes, which together form one UTF-8 character.
    EXPECT_EQ(decode_url_path("/a%20b/%C3%A9.html").value(), "/a b/\xC3\xA9.html");
    EXPECT_EQ(decode_url_path("/plain").value(), "/plain");
    // In turn: one digit missing, both missing, digits that are not hex, and an encoded NUL.
    for (const char* bad : {"/a%2", "/a%", "/a%zz", "/a%00b"}) {
        EXPECT_FALSE(decode_url_path(bad)) << bad;
    }
}

}  // namespace
}  // namespace sonmerith::shell::pages
