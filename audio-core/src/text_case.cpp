#include "sonmerith/core/text_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

namespace sonmerith::core {
namespace {

icu::UnicodeString from_utf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

// The root locale: case mapping must not change with the user's language settings.
std::string lowercase(std::string_view text) { return to_utf8(from_utf8(text).toLower(icu::Locale::getRoot())); }

std::string uppercase(std::string_view text) { return to_utf8(from_utf8(text).toUpper(icu::Locale::getRoot())); }

std::string capitalize(std::string_view text) {
    icu::UnicodeString whole = from_utf8(text);
    if (whole.isEmpty()) return {};
    const int32_t first_length = U16_LENGTH(whole.char32At(0));
    icu::UnicodeString first(whole, 0, first_length);
    icu::UnicodeString rest(whole, first_length);
    return to_utf8(first.toUpper(icu::Locale::getRoot())) + to_utf8(rest.toLower(icu::Locale::getRoot()));
}

}  // namespace sonmerith::core
