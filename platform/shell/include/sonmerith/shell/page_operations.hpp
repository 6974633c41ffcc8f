#pragma once

// The page's own shell operations, shared by both shells: an invocation whose name holds a dot
// ("app.version") is a page operation, checked against the grant (operation, window label,
// origin) before anything runs, then answered here. Implemented: the ones the pages call —
//   app.version                  → the configuration's version text
//   autostart.enable / .disable  → null;  autostart.is_enabled → boolean
//   event.listen {event}         → the listener id;  event.unlisten {id} → null
//   shell.open {address}         → null once the opener has ended well, after the opener's
//                                  scope check; answered later, without holding the caller
// Any other granted operation answers not_available_text; any refused one not_permitted_text.

#include "sonmerith/shell/app_config.hpp"
#include "sonmerith/shell/events.hpp"
#include "sonmerith/shell/invoke.hpp"

#include <string_view>

namespace sonmerith::shell {

class Shell;

// True for names that belong to the shell rather than to the program's command table.
bool is_page_operation(std::string_view command);

// Answers a page operation. `origin` says whether the calling document is one of the app's
// own pages; other documents are refused every operation.
void answer_page_operation(Shell& shell, EventHub& events, Invocation call, PageOrigin origin);

}  // namespace sonmerith::shell
