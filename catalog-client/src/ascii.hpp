#pragma once

// Byte tests for names the mirror sends: plain ASCII only, whatever the locale.
namespace sonmerith::catalog::detail {

// A byte allowed in a snapshot or image file name: letters, digits, "-", "." and "_".
constexpr bool is_file_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace sonmerith::catalog::detail
