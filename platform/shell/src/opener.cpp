#include "sonmerith/shell/opener.hpp"

#include "sonmerith/shell/child_runner.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace sonmerith::shell {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_unreserved(char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Every character an address may hold as it is: unreserved, general and sub-delimiters, and
// "%" (which must begin an escape).
bool is_uri_character(char c) {
    return is_unreserved(c) || std::string_view(":/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char kUpperHex[] = "0123456789ABCDEF";

// Escapes of unreserved characters decoded, every other escape upper-cased; nothing when a
// character has no place in an address or a "%" lacks its two hex digits.
std::optional<std::string> decode_unreserved(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!is_uri_character(c)) return std::nullopt;
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const char decoded = static_cast<char>(high * 16 + low);
        if (is_unreserved(decoded)) {
            out.push_back(decoded);
        } else {
            out += {'%', kUpperHex[high], kUpperHex[low]};
        }
        i += 2;
    }
    return out;
}

// Removing dot segments from a path, step by step as a reference is resolved against a base
// (RFC 3986, 5.2.4). Each step consumes the input's front, so the cost stays linear.
std::string remove_dot_segments(std::string_view input) {
    std::string output;
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            input.remove_prefix(2);  // "/./x" → "/x"
        } else if (input == "/.") {
            input = input.substr(0, 1);  // "/"
        } else if (input.starts_with("/../") || input == "/..") {
            input = input.size() == 3 ? input.substr(0, 1) : input.substr(3);
            // The output's last segment goes, with the "/" before it.
            const auto last = output.rfind('/');
            output.erase(last == std::string::npos ? 0 : last);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // The first segment, with its leading "/" if it has one, up to the next "/".
            const auto next = input.find('/', input.starts_with('/') ? 1 : 0);
            output += input.substr(0, next);
            input = next == std::string_view::npos ? std::string_view{} : input.substr(next);
        }
    }
    return output;
}

// Whether some segment of the path names "." or ".." once every escape in it is decoded,
// slashes and backslashes included.
bool hides_dot_segment(std::string_view path) {
    std::string decoded;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 && hex_value(path[i + 2]) >= 0) {
            decoded.push_back(static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2])));
            i += 2;
        } else {
            decoded.push_back(path[i]);
        }
    }
    std::size_t start = 0;
    for (;;) {
        const auto end = decoded.find_first_of("/\\", start);
        const std::string_view segment =
            std::string_view(decoded).substr(start, end == std::string::npos ? end : end - start);
        if (segment == "." || segment == "..") return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// The schemes a browser reads an authority into even without "//" after the colon
// ("https:evil.test/x" opens evil.test): such an address is never judged as a path.
bool needs_authority(std::string_view scheme) {
    const auto equals = [scheme](std::string_view name) {
        return scheme.size() == name.size() &&
               std::equal(scheme.begin(), scheme.end(), name.begin(), [](char a, char b) {
                   return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
               });
    };
    return equals("http") || equals("https");
}

}  // namespace

std::optional<std::string> normalised_address(std::string_view address) {
    // scheme ":" ["//" authority] path ["?" query] ["#" fragment]
    const auto colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(address.front())) return std::nullopt;
    for (const char c : address.substr(0, colon)) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    const std::string_view scheme = address.substr(0, colon + 1);
    std::string_view rest = address.substr(colon + 1);
    std::string_view authority;
    const bool has_authority = rest.starts_with("//");
    if (!has_authority && needs_authority(scheme.substr(0, colon))) return std::nullopt;
    if (has_authority) {
        const auto end = rest.find_first_of("/?#", 2);
        authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    }
    const auto path_end = rest.find_first_of("?#");
    const std::string_view path = rest.substr(0, path_end);
    const std::string_view tail = path_end == std::string_view::npos ? std::string_view{} : rest.substr(path_end);

    auto decoded_authority = decode_unreserved(authority);
    auto decoded_path = decode_unreserved(path);
    auto decoded_tail = decode_unreserved(tail);
    if (!decoded_authority || !decoded_path || !decoded_tail) return std::nullopt;
    const std::string clean_path = remove_dot_segments(*decoded_path);
    if (hides_dot_segment(clean_path)) return std::nullopt;
    // Without an authority a path that now begins with "//" would be read back as one:
    // "x:/a/..//host/" must not become "x://host/".
    if (!has_authority && clean_path.starts_with("//")) return std::nullopt;
    return std::string(scheme) + *decoded_authority + clean_path + *decoded_tail;
}

std::expected<std::string, ShellError> check_opener_scope(const OpenerScope& scope, std::string_view address) {
    if (address.size() > kOpenerAddressLimit) return std::unexpected(ShellError{opener_refused_text(address)});
    // The scope judges what the browser will open: "…/OPRA/%2e%2e/%2e%2e/other" is "/other";
    // and that judged text is what goes on, never the one given.
    std::optional<std::string> normal = normalised_address(address);
    if (!normal || !scope.allows(*normal)) return std::unexpected(ShellError{opener_refused_text(address)});
    return std::move(*normal);
}

void start_xdg_open(std::string_view address, OpenerDone done) {
    // The sink owns `done` once the child has started; until then it is kept here, so that a
    // failed start still answers.
    auto outcome = std::make_shared<OpenerDone>(std::move(done));
    // By argv, never through a shell: the address is one argument whatever it holds.
    auto started = spawn_child(ChildCommand{"xdg-open", {std::string(address)}, {}, {}}, [outcome](ChildEvent event) {
        const auto* ended = std::get_if<ChildTerminated>(&event);
        if (ended == nullptr || !*outcome) return;
        OpenerDone answer = std::exchange(*outcome, nullptr);
        if (ended->code == 0) {
            answer({});
        } else {
            answer(std::unexpected(
                ShellError{fmt::format("xdg-open failed ({})", ended->code ? fmt::format("exit code {}", *ended->code)
                                                                           : std::string("ended by a signal"))}));
        }
    });
    if (!started && *outcome) {
        OpenerDone answer = std::exchange(*outcome, nullptr);
        answer(std::unexpected(started.error()));
    }
}

}  // namespace sonmerith::shell
