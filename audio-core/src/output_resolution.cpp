#include "sonmerith/core/output_resolution.hpp"

#include "sonmerith/core/diagnostic.hpp"
#include "sonmerith/core/overloaded.hpp"

#include <algorithm>

namespace sonmerith::core {
namespace {

bool is_available(const std::vector<OutputSel>& available, const OutputSel& sel) {
    return std::find(available.begin(), available.end(), sel) != available.end();
}

}  // namespace

std::optional<OutputSel> OutputResolution::chosen() const {
    return std::visit(Overloaded{
                          [](const Resolved& resolved) -> std::optional<OutputSel> { return resolved.output; },
                          [](const Unavailable& unavailable) { return unavailable.fallback; },
                          [](const NeedsSelection&) -> std::optional<OutputSel> { return std::nullopt; },
                      },
                      value);
}

JsonValue to_json(const OutputResolution& resolution) {
    return std::visit(Overloaded{
                          [](const OutputResolution::Resolved& resolved) {
                              JsonValue json = JsonValue::object();
                              json["kind"] = "resolved";
                              const JsonValue fields = to_json(resolved.output);
                              for (const auto& [key, field] : fields.items()) json[key] = field;
                              return json;
                          },
                          [](const OutputResolution::Unavailable& unavailable) {
                              JsonValue json = JsonValue::object();
                              json["kind"] = "unavailable";
                              json["requested"] = to_json(unavailable.requested);
                              json["fallback"] = json_value_of(unavailable.fallback);
                              return json;
                          },
                          [](const OutputResolution::NeedsSelection&) {
                              JsonValue json = JsonValue::object();
                              json["kind"] = "needs_selection";
                              return json;
                          },
                      },
                      resolution.value);
}

std::string debug_form(const OutputResolution& resolution) {
    return std::visit(Overloaded{
                          [](const OutputResolution::Resolved& resolved) {
                              return debug_tuple("Resolved", debug_form(resolved.output));
                          },
                          [](const OutputResolution::Unavailable& unavailable) {
                              return DebugStruct("Unavailable")
                                  .field("requested", unavailable.requested)
                                  .field("fallback", unavailable.fallback)
                                  .finish();
                          },
                          [](const OutputResolution::NeedsSelection&) { return std::string("NeedsSelection"); },
                      },
                      resolution.value);
}

OutputResolution resolve_output(const ProfileOutput& saved, const std::vector<OutputSel>& available,
                                const std::optional<OutputSel>& current) {
    const bool current_available = current && is_available(available, *current);
    if (const auto requested = saved.as_output_sel()) {
        if (available.empty()) return {OutputResolution::Unavailable{*requested, std::nullopt}};
        if (is_available(available, *requested)) return {OutputResolution::Resolved{*requested}};
        return {OutputResolution::Unavailable{*requested, current_available ? *current : available.front()}};
    }
    if (current_available) return {OutputResolution::Resolved{*current}};
    return {OutputResolution::NeedsSelection{}};
}

}  // namespace sonmerith::core
