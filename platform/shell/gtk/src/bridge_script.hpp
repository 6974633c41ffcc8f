#pragma once

// The page-side bridge, injected at document start into the main frame of app documents only.
// It is the one way the page reaches the native side (window.sonmerith) and the one function the
// native side calls with each event or channel message (__sonmerith_deliver). The shared core
// (platform/shell/page_bridge.js) gets the script message handler as its transport. Payloads
// reach the page as call arguments holding JSON text, never as script text.
//
// The transport: each message is the window's token (32 hexadecimal digits, see gtk_shell.cpp)
// followed by the JSON text of {command, args}; the native side answers with the JSON text of
// {ok, value} as the text of the reply's rejection, which is read back here. A rejection whose
// text is not an answer (one of WebKit's own) is passed on as it came.

#include "page_bridge_core.hpp"

#include <string>
#include <string_view>

namespace sonmerith::shell::gtk {

inline std::string bridge_script(std::string_view token) {
    std::string script = R"JS((() => {
  const handler = window.webkit.messageHandlers.sonmerith;
  // Taken now, before any page script runs, so that nothing the page defines later sees the
  // token go by.
  const send = handler.postMessage.bind(handler);
  const token = ")JS";
    script += token;
    script += R"JS(";
  const post = async (message) => {
    let reply;
    try {
      reply = await send(token + JSON.stringify(message));
    } catch (carried) {
      let envelope;
      try {
        envelope = JSON.parse(carried.message);
      } catch {
        throw carried;
      }
      if (typeof envelope?.ok !== "boolean") throw carried;
      return envelope;
    }
    return JSON.parse(reply);
  };
  const deliver = ()JS";
    script += page_bridge_core;
    script += R"JS()(post);
  Object.defineProperty(window, "__sonmerith_deliver", {
    value: (kind, id, name, payload) => deliver(kind, id, name, JSON.parse(payload)),
  });
})();)JS";
    return script;
}

}  // namespace sonmerith::shell::gtk
