#pragma once

// The page-side bridge, injected at document start into app documents only. It is the one
// way the page reaches the native side (window.sonmerith) and the one function the native side
// calls with each event or channel message (__sonmerith_deliver). The shared core
// (platform/shell/page_bridge.js) gets the script message handler as its transport. Payloads
// reach the page as call arguments holding JSON text, never as script text.

#include "page_bridge_core.hpp"

#include <string>

namespace sonmerith::shell::gtk {

inline std::string bridge_script() {
    std::string script = R"JS((() => {
  const handler = window.webkit.messageHandlers.sonmerith;
  const deliver = ()JS";
    script += page_bridge_core;
    script += R"JS()(async (message) => JSON.parse(await handler.postMessage(JSON.stringify(message))));
  Object.defineProperty(window, "__sonmerith_deliver", {
    value: (kind, id, name, payload) => deliver(kind, id, name, JSON.parse(payload)),
  });
})();)JS";
    return script;
}

}  // namespace sonmerith::shell::gtk
