/*
 * Parses the shell's configuration values and answers questions about them: semantic versions,
 * window label patterns, grants and the opener scope. Parsing gives either a checked value or a
 * ShellError, and the later matching works on the parsed form and returns a plain yes or no. A
 * grant combines an operation, a page origin and label patterns. The opener scope accepts a narrow
 * subset of regular expressions and reduces it to literal texts with an optional slash tail, so no
 * expression engine runs. Without grant rows or scope alternatives, nothing is allowed.
 */
#include "sonmerith/shell/app_config.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>

namespace sonmerith::shell {
namespace {

// Parses one numeric part; `whole` serves the error message alone. "0" passes and "01" does not.
std::expected<std::uint64_t, ShellError> version_number(std::string_view text, std::string_view whole) {
    std::uint64_t value = 0;
    const bool leading_zero = text.size() > 1 && text.front() == '0';
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so `end` must reach the end of the
    // text: "1x" would otherwise read as 1. A number too large for 64 bits sets `error`.
    if (text.empty() || leading_zero || error != std::errc() || end != text.data() + text.size()) {
        return std::unexpected(ShellError{fmt::format("not a semantic version: \"{}\"", whole)});
    }
    return value;
}

// Checks dot-separated identifiers made of ASCII letters, digits and hyphens. Empty text and empty
// parts are refused, as in "rc..1".
bool identifiers_valid(std::string_view text) {
    if (text.empty()) return false;
    std::size_t start = 0;
    for (;;) {
        const auto dot = text.find('.', start);
        const auto part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (part.empty()) return false;
        if (!std::all_of(part.begin(), part.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            })) {
            return false;
        }
        if (dot == std::string_view::npos) return true;
        // After a trailing dot `start` equals the size, so the next part is empty and the text is
        // refused.
        start = dot + 1;
    }
}

}  // namespace

std::expected<SemanticVersion, ShellError> parse_semantic_version(std::string_view text) {
    const auto refused = [&] {
        return std::unexpected(ShellError{fmt::format("not a semantic version: \"{}\"", text)});
    };
    SemanticVersion version;
    std::string_view core = text;
    // The build metadata is cut off before the search for a hyphen because it may contain one
    // itself. "1.2.3-rc.1+b-7" gives the metadata "b-7", then the pre-release "rc.1", and leaves
    // "1.2.3".
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        version.build_metadata = std::string(core.substr(plus + 1));
        if (!identifiers_valid(version.build_metadata)) return refused();
        core = core.substr(0, plus);
    }
    // The first hyphen splits; later ones belong to the pre-release, so "1.0.0-a-b" has the
    // pre-release "a-b".
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(core.substr(dash + 1));
        if (!identifiers_valid(version.pre_release)) return refused();
        core = core.substr(0, dash);
    }
    const auto first = core.find('.');
    const auto second = first == std::string_view::npos ? first : core.find('.', first + 1);
    if (second == std::string_view::npos || core.find('.', second + 1) != std::string_view::npos) {
        return refused();
    }
    auto major = version_number(core.substr(0, first), text);
    auto minor = version_number(core.substr(first + 1, second - first - 1), text);
    auto patch = version_number(core.substr(second + 1), text);
    if (!major || !minor || !patch) return refused();
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::expected<LabelPattern, ShellError> LabelPattern::parse(std::string_view pattern) {
    if (pattern.empty()) return std::unexpected(ShellError{"empty window label pattern"});
    LabelPattern parsed;
    parsed.text_ = std::string(pattern);
    return parsed;
}

bool LabelPattern::matches(std::string_view label) const {
    // Glob with "*" only, matched by the classic two-pointer walk with backtracking.
    std::string_view pattern = text_;
    // `star` is the position of the last "*" seen, and `resume` is where in the label the text
    // after it is being tried.
    std::size_t p = 0, l = 0, star = std::string_view::npos, resume = 0;
    while (l < label.size()) {
        // The star is tested before the plain comparison, so a "*" in the pattern is a wildcard
        // even when the label has that character too. At first it takes up nothing.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes one more character and matching restarts behind
            // it. For "*-x" and "a-b-x" the first "-" matches, "b" fails against "x", and the walk
            // goes on until the second "-" fits.
            p = star + 1;
            l = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The label is used up; the pattern matches if nothing but stars was left in it.
    return p == pattern.size();
}

bool Grant::allows(std::string_view operation, std::string_view window_label, PageOrigin origin) const {
    // One row must satisfy all three conditions; an operation from one row never combines with a
    // window or origin from another.
    return std::any_of(rows_.begin(), rows_.end(), [&](const GrantRow& row) {
        return row.operation == operation && row.origin == origin &&
               std::any_of(row.windows.begin(), row.windows.end(),
                           [&](const LabelPattern& p) { return p.matches(window_label); });
    });
}

namespace {

// The characters that mean something in an expression; written with a backslash before them
// they stand for themselves.
constexpr std::string_view kMetacharacters = "^$\\.*+?()[]{}|";

// The one optional tail the scope knows: a slash and anything after it.
constexpr std::string_view kSlashTails[] = {"(/.*)?", "(?:/.*)?"};

bool breaks_line(std::string_view text) {
    // What "." never matches: LF, CR, and U+2028, U+2029 (as UTF-8).
    return text.find_first_of("\n\r") != std::string_view::npos ||
           text.find("\xE2\x80\xA8") != std::string_view::npos || text.find("\xE2\x80\xA9") != std::string_view::npos;
}

}  // namespace

// Traced on "^(?:ab(/.*)?|c)$": the anchors and the group go, leaving "ab(/.*)?|c" at offset 4.
// The first alternative is the literal "ab" with a slash tail, the second the literal "c" without
// one. Whatever is outside this subset is refused with its offset in the full expression.
std::expected<OpenerScope, ShellError> OpenerScope::parse(std::string expression) {
    if (expression.size() < 2 || expression.front() != '^' || expression.back() != '$') {
        return std::unexpected(ShellError{"the opener scope must be anchored with ^ and $"});
    }
    const auto refused = [&](std::size_t at, std::string_view why) {
        return std::unexpected(ShellError{fmt::format("bad opener scope: {} at offset {}", why, at)});
    };
    // A view into `expression`, which must therefore stay untouched until parsing is done.
    std::string_view body = std::string_view(expression).substr(1, expression.size() - 2);
    std::size_t offset = 1;  // of body's first character in the expression
    if (body.starts_with("(?:") && body.ends_with(")")) {
        body = body.substr(3, body.size() - 4);
        offset += 3;
    }
    OpenerScope scope;
    for (;;) {
        Alternative alternative;
        std::size_t i = 0;
        for (; i < body.size() && body[i] != '|'; ++i) {
            const char c = body[i];
            if (c == '\\') {
                // Also catches an escaped closing anchor: "^a\$" ends in a dollar, but the body
                // left over is "a\".
                if (i + 1 >= body.size()) return refused(offset + i, "a backslash with nothing after it");
                const char escaped = body[i + 1];
                const bool alphanumeric = (escaped >= 'a' && escaped <= 'z') || (escaped >= 'A' && escaped <= 'Z') ||
                                          (escaped >= '0' && escaped <= '9');
                // A backslash before a letter or digit usually has a meaning of its own in an
                // expression, such as "\d", so it is refused rather than taken as a literal.
                if (alphanumeric) return refused(offset + i, "an unsupported escape");
                alternative.literal.push_back(escaped);
                ++i;
                continue;
            }
            if (kMetacharacters.find(c) == std::string_view::npos) {
                alternative.literal.push_back(c);
                continue;
            }
            const std::string_view rest = body.substr(i);
            const auto tail = std::find_if(std::begin(kSlashTails), std::end(kSlashTails),
                                           [&](std::string_view t) { return rest.starts_with(t); });
            const std::size_t after = tail == std::end(kSlashTails) ? 0 : i + tail->size();
            // A tail must end its alternative: "a(/.*)?b" is refused because "b" follows it.
            if (tail == std::end(kSlashTails) || (after < body.size() && body[after] != '|')) {
                return refused(offset + i, "an unsupported form");
            }
            alternative.slash_tail = true;
            // Leaves `i` on the "|" or at the end of the body, just where the loop stops for an
            // alternative without a tail.
            i = after;
            break;
        }
        // Refuses "a||b", and also "a|", where the round after the bar starts with an empty body.
        if (alternative.literal.empty()) return refused(offset + i, "an empty alternative");
        scope.alternatives_.push_back(std::move(alternative));
        if (i >= body.size()) break;
        body = body.substr(i + 1);
        // Keeps error offsets relative to the full expression: in the example above the bar is at
        // 8 in the body, so "c" starts at 4 + 9 = 13.
        offset += i + 1;
    }
    // Moved last, since `body` points into this string until the loop ends.
    scope.expression_ = std::move(expression);
    return scope;
}

bool OpenerScope::allows(std::string_view address) const {
    // A default-constructed scope has no alternatives and allows nothing.
    return std::any_of(alternatives_.begin(), alternatives_.end(), [&](const Alternative& alternative) {
        if (!address.starts_with(alternative.literal)) return false;
        const std::string_view rest = address.substr(alternative.literal.size());
        // The literal must be the whole address or be followed by a slash: with "ab" and a tail,
        // "ab" and "ab/x" pass while "abc" does not. A line break after the literal refuses the
        // address, as "." would not match it.
        return rest.empty() || (alternative.slash_tail && rest.front() == '/' && !breaks_line(rest));
    });
}

}  // namespace sonmerith::shell
