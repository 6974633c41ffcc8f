#pragma once

// The application configuration record: fixed when the program is built, handed to the shell
// before it starts, read-only afterwards. This header is its type and its checks; the program
// fills in the values (build_app_context in src/).

#include "sonmerith/shell/errors.hpp"
#include "sonmerith/shell/window.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sonmerith::shell {

struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release;     // empty: none
    std::string build_metadata;  // empty: none
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};
// Strict "MAJOR.MINOR.PATCH[-pre][+build]", numbers without leading zeros.
std::expected<SemanticVersion, ShellError> parse_semantic_version(std::string_view text);

// A window-label pattern: "*" matches any run of characters, everything else itself.
class LabelPattern {
public:
    static std::expected<LabelPattern, ShellError> parse(std::string_view pattern);
    bool matches(std::string_view label) const;
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Where a calling document may come from.
enum class PageOrigin { AppPages, Remote };

// One granted page operation. Page operations are named "<group>.<name>" (application
// commands have no dot and are outside the grant).
struct GrantRow {
    std::string operation;                 // "app.version"
    PageOrigin origin = PageOrigin::AppPages;
    std::vector<LabelPattern> windows;     // granted window labels
};

// The grant: operations the page may call, checked by operation, window label and origin
// before anything runs.
class Grant {
public:
    Grant() = default;
    explicit Grant(std::vector<GrantRow> rows) : rows_(std::move(rows)) {}
    bool allows(std::string_view operation, std::string_view window_label, PageOrigin origin) const;
    std::span<const GrantRow> rows() const { return rows_; }

private:
    std::vector<GrantRow> rows_;
};

// The opener's scope: one anchored expression an address must match as a whole, in the form
// the configuration writes it:
//
//   "^" body "$"           body: one alternative, or "(?:" alternative ("|" alternative)* ")"
//   alternative            literal characters (a metacharacter written with a backslash before it),
//                          optionally followed by "(/.*)?" as its last part: the literal alone,
//                          or the literal, "/" and anything up to the end except a line break
//
// It is compiled into plain comparisons, not a backtracking matcher: an address is judged in
// time linear in its length and in constant stack, however long it is. Every other form of
// expression is refused when parsed.
class OpenerScope {
public:
    static std::expected<OpenerScope, ShellError> parse(std::string expression);
    bool allows(std::string_view address) const;
    const std::string& expression() const { return expression_; }

private:
    struct Alternative {
        std::string literal;
        bool slash_tail = false;  // "(/.*)?" follows the literal
    };
    std::string expression_;
    std::vector<Alternative> alternatives_;
};

// One stored page file (compressed or not, as the page server expects it).
struct StoredAsset {
    std::string path;  // "/index.html"
    std::span<const std::byte> bytes;
};

struct AppConfig {
    // identity
    std::string product_name;              // "Sonmerith"
    std::string version;                   // "1.0.0": what the page's app.version answers
    std::string identifier;                // "sonmerith.desktop": single-instance name too
    std::string package_name;
    SemanticVersion package_version;
    std::string package_description;
    std::string package_internal_name;
    std::string package_authors;
    // front end
    std::string dev_server_url;            // used only by development builds
    std::string start_page;                // "index.html"
    std::span<const StoredAsset> assets;   // the stored pages
    // windows (one: "main")
    std::vector<WindowSpec> windows;
    // plug-in settings
    OpenerScope opener_scope;
    // icons
    std::vector<std::string> packaging_icons;
    std::span<const std::uint8_t> window_icon_rgba;  // 32 × 32 × 4 bytes
    // the page's shell operations
    Grant grant;
};

}  // namespace sonmerith::shell
