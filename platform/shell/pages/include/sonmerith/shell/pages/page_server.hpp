#pragma once

// Serving the stored pages on the app scheme: which stored file answers a request path, with
// which content type and which content security policy. No toolkit here, so everything about
// serving is testable without a display; the GTK shell only moves the bytes.
//
// Conventions:
// - Stored paths start with "/" ("/index.html"); bytes are Brotli streams, decompressed per
//   request.
// - Request paths are the URL's path, percent-decoded, without query or fragment.

#include "sonmerith/shell/app_config.hpp"
#include "sonmerith/shell/errors.hpp"

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace sonmerith::shell::pages {

// Where the resolution went: the stored path chosen and whether it was the last resort.
struct Resolution {
    std::string stored_path;  // "/import.html"
    bool fell_back = false;   // true when nothing matched and "/index.html" was taken
};

// The stored path that answers `request_path`, in this order: one trailing "/" removed; an
// empty path becomes "index.html"; the path itself; the path plus ".html"; the path plus
// "/index.html"; last "index.html". `exists` says whether a stored path is present.
Resolution resolve_request(std::string_view request_path, const std::function<bool(std::string_view)>& exists);

// The debug line written when a request falls back to the start page.
//   Asset `{path}` not found; fallback to index.html
std::string fallback_line(std::string_view request_path);

// The content type for a stored path, by its extension; module scripts get a JavaScript type
// (browsers refuse a module served as anything else). Unknown extensions are
// "application/octet-stream".
std::string_view mime_type_for(std::string_view path);

// The policy sent with every document: scripts only from the app scheme and never evaluated
// from text; inline styles allowed; images also from data: addresses and the sidecar's ports;
// connections only to the app scheme and the sidecar's ports (127.0.0.1, 8002 to 8011).
const std::string& content_security_policy();

// One answered request.
struct ServedFile {
    std::string stored_path;
    std::string mime_type;
    std::string body;  // decompressed
};

// The stored pages of one program.
class PageServer {
public:
    // `debug_log` receives the fallback line (a debug-level message); may be empty.
    PageServer(std::span<const StoredAsset> assets, std::function<void(std::string_view)> debug_log = {});

    // Resolves and decompresses. Fails only when the table has no start page or a stored
    // stream is corrupt — both build faults, reported rather than served half.
    std::expected<ServedFile, ShellError> serve(std::string_view request_path) const;

private:
    const StoredAsset* find(std::string_view stored_path) const;

    std::span<const StoredAsset> assets_;
    std::function<void(std::string_view)> debug_log_;
};

// The Brotli stream `compressed` decompressed, or the reason it is not one.
std::expected<std::string, ShellError> decompress_stream(std::span<const std::byte> compressed);

// Percent-decodes a URL path; fails on a malformed escape or an embedded NUL.
std::expected<std::string, ShellError> decode_url_path(std::string_view path);

}  // namespace sonmerith::shell::pages
