#pragma once

// The tray indicator library (libayatana-appindicator3) of Debian 13 logs, at every new
// indicator, a warning that it is deprecated in favour of libayatana-appindicator-glib; that
// successor is not in Debian 13's main archive, so the shell keeps the library both systems
// carry, and the notice is nothing a user can act on.

#include <glib.h>

namespace sonmerith::shell::gtk {

// The library's log domain and its notice, word for word.
inline constexpr const char* indicator_log_domain = "libayatana-appindicator";
inline constexpr const char* indicator_deprecation_notice =
    "libayatana-appindicator is deprecated. Please use libayatana-appindicator-glib in newly written code.";

// While one lives, that one notice is dropped. The library's other warnings go on to GLib's
// default handler, as they would with no filter; its other levels and other domains never
// reach the filter.
class IndicatorNoticeFilter {
public:
    IndicatorNoticeFilter();
    ~IndicatorNoticeFilter();
    IndicatorNoticeFilter(const IndicatorNoticeFilter&) = delete;
    IndicatorNoticeFilter& operator=(const IndicatorNoticeFilter&) = delete;

private:
    guint handler_;
};

}  // namespace sonmerith::shell::gtk
