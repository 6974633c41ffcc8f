#pragma once

// The toolkit's native save panel: the preset name, an optional filter, asking before an
// existing file is replaced. Not modal and not waited for: the answer comes later.

#include "sonmerith/shell/save_panel.hpp"

namespace sonmerith::shell::gtk {

// UI thread. `answer` runs once on the UI thread with the chosen path or none.
void start_save_panel(SavePanelRequest request, SavePanelAnswer answer);

}  // namespace sonmerith::shell::gtk
