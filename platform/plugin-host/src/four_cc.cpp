/*
 * Turns codes and statuses into text for messages, highest byte first: 0x6E737274 reads 'nsrt',
 * while a single unprintable byte turns the whole code into hexadecimal, as in 0x00000001.
 */
#include "sonmerith/pluginhost/four_cc.hpp"

#include <fmt/format.h>

namespace sonmerith::pluginhost {

std::string four_cc_text(std::uint32_t code) {
    std::string text = "'";
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<unsigned char>(code >> shift);
        if (c < 0x20 || c > 0x7e) return fmt::format("0x{:08X}", code);
        text += static_cast<char>(c);
    }
    return text + "'";
}

std::string status_text(splug_status status) {
    if (status == SPLUG_OK) return "ok";
    return four_cc_text(static_cast<std::uint32_t>(status));
}

}  // namespace sonmerith::pluginhost
