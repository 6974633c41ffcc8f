/*
 * Answers page requests from an in-memory table of Brotli-compressed assets. A request path is
 * resolved to a stored path by probing the table, the chosen stream is decompressed, and the
 * content type comes from the stored path's extension. Percent-decoding stands apart: serve()
 * compares the path as it gets it, so a caller holding a raw URL path must run decode_url_path
 * first. Failures come back as ShellError values, and the server itself holds just a view of the
 * table and the log callback.
 */
#include "sonmerith/shell/pages/page_server.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace sonmerith::shell::pages {

namespace {

constexpr std::string_view start_page = "index.html";

std::string with_slash(std::string_view path) {
    if (path.starts_with('/')) return std::string(path);
    return "/" + std::string(path);
}

// Looks for the dot in the last path segment alone, so "/dir.d/file" has no extension. A dot that
// opens the name does not count either: "/.DS_Store" yields an empty view. The result points into
// `path` and lives no longer than it.
std::string_view extension_of(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// Folds ASCII letters only, so the result does not depend on the locale and UTF-8 bytes pass
// through unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

std::string build_policy() {
    // Content-Security-Policy has no port ranges: each sidecar port is its own source.
    std::string sidecar;
    // Every entry brings its own leading space, so the list can be appended straight after another
    // source in the policy text.
    for (int port = 8002; port <= 8011; ++port) sidecar += fmt::format(" http://127.0.0.1:{}", port);
    const std::string app = std::string(page_scheme) + ":";
    return fmt::format(
        "default-src {app}; script-src {app}; style-src {app} 'unsafe-inline'; "
        "img-src {app} data:{sidecar}; font-src {app} data:; connect-src {app}{sidecar}; "
        "media-src {app} blob:; object-src 'none'; base-uri 'none'; form-action 'none'",
        fmt::arg("app", app), fmt::arg("sidecar", sidecar));
}

}  // namespace

Resolution resolve_request(std::string_view request_path, const std::function<bool(std::string_view)>& exists) {
    std::string_view path = request_path;
    // Just one slash goes: "/import/" becomes "/import", while "/headphones//" keeps a slash and
    // matches no page by its plain name. "/" becomes empty and so turns into the start page on the
    // next line.
    if (path.ends_with('/')) path.remove_suffix(1);
    if (path.empty()) path = start_page;
    const std::string base = with_slash(path);
    // The first hit wins, so a stored "/import" hides "/import.html". For "/nested" the probes are
    // "/nested", "/nested.html" and "/nested/index.html".
    for (const std::string& candidate : {base, base + ".html", base + "/index.html"}) {
        if (exists(candidate)) return {candidate, false};
    }
    // The start page is returned here without asking `exists`; the caller has to check that it is
    // really stored.
    return {with_slash(start_page), true};
}

std::string fallback_line(std::string_view request_path) {
    return fmt::format("Asset `{}` not found; fallback to index.html", request_path);
}

std::string_view mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> types{{
        {"html", "text/html"},       {"htm", "text/html"},   {"js", "text/javascript"},
        {"mjs", "text/javascript"},  {"css", "text/css"},    {"json", "application/json"},
        {"map", "application/json"}, {"txt", "text/plain"},  {"svg", "image/svg+xml"},
        {"png", "image/png"},        {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},        {"webp", "image/webp"}, {"avif", "image/avif"},
        {"ico", "image/x-icon"},     {"woff", "font/woff"},  {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},         {"otf", "font/otf"},    {"wasm", "application/wasm"},
        {"wav", "audio/wav"},
    }};
    // Lowering the extension lets "/x.PNG" find the "png" row; the table's keys must therefore
    // stay in lower case.
    const std::string ext = lower(extension_of(path));
    for (const auto& [known, type] : types) {
        if (known == ext) return type;
    }
    return "application/octet-stream";
}

const std::string& content_security_policy() {
    // Built on the first call and kept, so the returned reference stays valid for later callers.
    static const std::string policy = build_policy();
    return policy;
}

std::expected<std::string, ShellError> decompress_stream(std::span<const std::byte> compressed) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::unexpected(ShellError{"cannot create a Brotli decoder"});
    std::string out;
    std::array<std::uint8_t, 16384> chunk{};
    std::size_t available_in = compressed.size();
    auto next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
    // This starting value is there to enter the loop; the decoder overwrites it on the first
    // round.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        // The output window is reset each round, while the decoder itself advances next_in and
        // available_in. A 5000-byte page leaves 11384 of the 16384 bytes free, so 5000 are
        // appended. As the whole input is given up front, a request for more input ends the loop
        // and means the stream was cut short.
        std::size_t available_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    }
    // The decoder can report success with input left over, so unread bytes are checked separately.
    const bool trailing = available_in != 0;
    // The error code lives in the decoder state and must be read before that state is destroyed.
    const auto code = BrotliDecoderGetErrorCode(state);
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS || trailing) {
        const char* why = result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT
                              ? "truncated"
                              : (trailing ? "data after the end" : BrotliDecoderErrorString(code));
        return std::unexpected(ShellError{fmt::format("corrupt Brotli stream: {}", why)});
    }
    return out;
}

std::expected<std::string, ShellError> decode_url_path(std::string_view path) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            out += path[i];
            continue;
        }
        // Both hex digits must lie inside the path: in "/a%2" the percent sign is at 2 and the
        // size is 4, so 2 + 2 >= 4 refuses it.
        if (i + 2 >= path.size()) {
            return std::unexpected(ShellError{fmt::format("malformed escape in path: {}", path)});
        }
        const int h = hex(path[i + 1]);
        const int l = hex(path[i + 2]);
        // The last condition refuses "%00", which would put a NUL into the path.
        if (h < 0 || l < 0 || (h == 0 && l == 0)) {
            return std::unexpected(ShellError{fmt::format("malformed escape in path: {}", path)});
        }
        // "%C3" gives 12 * 16 + 3 = 195. Decoding is a single pass, so "%2520" becomes "%20" and
        // is not decoded again.
        out += static_cast<char>(h * 16 + l);
        i += 2;
    }
    return out;
}

// The span does not own the table: the assets must outlive the server.
PageServer::PageServer(std::span<const StoredAsset> assets, std::function<void(std::string_view)> debug_log)
    : assets_(assets), debug_log_(std::move(debug_log)) {}

const StoredAsset* PageServer::find(std::string_view stored_path) const {
    for (const StoredAsset& asset : assets_) {
        if (asset.path == stored_path) return &asset;
    }
    return nullptr;
}

std::expected<ServedFile, ShellError> PageServer::serve(std::string_view request_path) const {
    const Resolution resolution =
        resolve_request(request_path, [this](std::string_view p) { return find(p) != nullptr; });
    // Looked up again because a fallback path was never probed; null here means the table has no
    // start page.
    const StoredAsset* asset = find(resolution.stored_path);
    if (asset == nullptr) {
        return std::unexpected(ShellError{fmt::format("no stored page answers `{}`", request_path)});
    }
    // Logged after the lookup, so a table without a start page gives the error and no fallback
    // line.
    if (resolution.fell_back && debug_log_) debug_log_(fallback_line(request_path));
    auto body = decompress_stream(asset->bytes);
    if (!body) {
        return std::unexpected(ShellError{fmt::format("stored page `{}`: {}", asset->path, body.error().message)});
    }
    // The type follows the stored path, not the request: "/headphones" has no extension, but
    // "/headphones.html" is served as text/html.
    return ServedFile{resolution.stored_path, std::string(mime_type_for(resolution.stored_path)), std::move(*body)};
}

}  // namespace sonmerith::shell::pages
