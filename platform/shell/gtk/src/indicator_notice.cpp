/*
 * Hooks a GLib log handler for the library's domain when the filter is constructed and removes it
 * by id on destruction, comparing each message's whole text.
 */
#include "indicator_notice.hpp"

#include <string_view>

namespace sonmerith::shell::gtk {
namespace {

void drop_the_notice(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if (message != nullptr && std::string_view(message) == indicator_deprecation_notice) return;
    g_log_default_handler(domain, level, message, nullptr);
}

}  // namespace

// GLib picks a handler only if its mask covers all the bits of a message's level, so the two flags
// let fatal or recursive warnings reach it too.
IndicatorNoticeFilter::IndicatorNoticeFilter()
    : handler_(
          g_log_set_handler(indicator_log_domain,
                            static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                            drop_the_notice, nullptr)) {}

IndicatorNoticeFilter::~IndicatorNoticeFilter() { g_log_remove_handler(indicator_log_domain, handler_); }

}  // namespace sonmerith::shell::gtk
