/*
 * Turns a live parameter into debug text made of its kind's name and its value. visit_live hands
 * the held alternative to the matching Named overload, which calls named; value_form then picks
 * the text by value type, and core::debug_tuple joins name and value.
 */
#include "sonmerith/audio/live_param.hpp"

#include "sonmerith/core/diagnostic.hpp"
#include "sonmerith/core/float_text.hpp"

#include <cmath>

namespace sonmerith::audio {
namespace {

// Shortest round-trip decimals, and ".0" after a whole number so that a float never reads
// as an integer: -3 → "-3.0", 0.1 → "0.1".
template <std::floating_point Float>
std::string float_form(Float value) {
    // NaN and the infinities must leave before the ".0" step, which adds to whatever text has no
    // point.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string text = core::plain_decimal_text(value);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string value_form(bool value) { return core::debug_form(value); }
std::string value_form(std::int32_t value) { return core::debug_form(value); }
// float has its own overload because 0.1f widened to double first would read as
// 0.10000000149011612, not 0.1.
std::string value_form(float value) { return float_form(value); }
std::string value_form(double value) { return float_form(value); }

template <typename Value>
std::string named(std::string_view name, Value value) {
    return core::debug_tuple(name, value_form(value));
}

// The names are spelled out by hand, so a new or renamed alternative needs its line here too.
struct Named {
    std::string operator()(const LiveParam::Intensity& p) const { return named("Intensity", p.level); }
    std::string operator()(const LiveParam::Bypass& p) const { return named("Bypass", p.on); }
    std::string operator()(const LiveParam::Mono& p) const { return named("Mono", p.on); }
    std::string operator()(const LiveParam::OutputGain& p) const { return named("OutputGain", p.db); }
    std::string operator()(const LiveParam::Dim& p) const { return named("Dim", p.on); }
    std::string operator()(const LiveParam::DimAmountDb& p) const { return named("DimAmountDb", p.db); }
    std::string operator()(const LiveParam::BypassTrimDb& p) const { return named("BypassTrimDb", p.db); }
    std::string operator()(const LiveParam::Mute& p) const { return named("Mute", p.on); }
};

}  // namespace

std::string debug_form(const LiveParam& param) { return visit_live(param, Named{}); }

}  // namespace sonmerith::audio
