#include "sonmerith/tray/menu_labels.hpp"

#include "sonmerith/core/text_case.hpp"

#include <fmt/format.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

namespace sonmerith::tray {
namespace {

std::vector<std::string_view> split_slug(std::string_view slug) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= slug.size(); ++i) {
        if (i < slug.size() && slug[i] != '-' && slug[i] != '_') continue;
        if (i > start) pieces.push_back(slug.substr(start, i - start));
        start = i + 1;
    }
    return pieces;
}

// An all-capitals piece ("USB", "DAC2") is an acronym and keeps its case. A single letter is
// not: "x" and "X" both read as "X".
bool is_acronym(std::string_view piece) {
    int letters = 0;
    std::size_t i = 0;
    while (i < piece.size()) {
        UChar32 c = 0;
        U8_NEXT(piece.data(), i, piece.size(), c);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) continue;
        if (!u_hasBinaryProperty(c, UCHAR_UPPERCASE)) return false;
        ++letters;
    }
    return letters >= 2;
}

// The piece with every ill-formed sequence replaced by U+FFFD, as the case mapping does.
std::string valid_utf8(std::string_view piece) {
    std::string out;
    std::size_t i = 0;
    while (i < piece.size()) {
        const std::size_t start = i;
        UChar32 c = 0;
        U8_NEXT(piece.data(), i, piece.size(), c);
        if (c < 0) {
            out += "\uFFFD";
        } else {
            out.append(piece.substr(start, i - start));
        }
    }
    return out;
}

}  // namespace

std::string humanize_slug(std::string_view slug) {
    std::string words;
    for (const std::string_view piece : split_slug(slug)) {
        if (!words.empty()) words += ' ';
        words += is_acronym(piece) ? valid_utf8(piece) : core::capitalize(piece);
    }
    return words;
}

std::string output_label(const core::OutputSel& sel) {
    std::string label = humanize_slug(sel.device_uid);
    if (sel.ch_l == 0 && sel.ch_r == 1) return label;
    // Counted in 64 bits: the last channel number a device can name still reads correctly.
    return fmt::format("{} ({} & {})", label, std::uint64_t{sel.ch_l} + 1, std::uint64_t{sel.ch_r} + 1);
}

}  // namespace sonmerith::tray
