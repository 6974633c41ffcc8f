#pragma once

// The page-side bridge, injected at document start into app documents only. It is the one
// way the page reaches the native side (window.sonmerith) and the one function the native side
// calls with each event, channel message or answer's companion (__sonmerith_deliver). Payloads
// reach it as call arguments holding JSON text, never as script text.

namespace sonmerith::shell::gtk {

inline constexpr const char* bridge_script = R"JS((() => {
  const handler = window.webkit.messageHandlers.sonmerith;
  const channels = new Map();
  const listeners = new Map();
  const early = new Map();  // events for a listener whose id the page has not seen yet
  let nextChannel = 1;

  const invoke = async (command, args = {}) => {
    const envelope = JSON.parse(await handler.postMessage(JSON.stringify({ command, args })));
    if (envelope.ok) return envelope.value;
    throw envelope.value;
  };
  const channel = (onmessage) => {
    const id = nextChannel++;
    channels.set(id, onmessage);
    return { sonmerith_channel: id };
  };
  const listen = async (event, onevent) => {
    const id = await invoke("event.listen", { event });
    listeners.set(id, onevent);
    for (const payload of early.get(id) ?? []) onevent({ event, id, payload });
    early.delete(id);
    return async () => {
      listeners.delete(id);
      await invoke("event.unlisten", { id });
    };
  };
  const deliver = (kind, id, name, payload) => {
    const value = JSON.parse(payload);
    if (kind === "channel") {
      channels.get(id)?.(value);
    } else if (kind === "event") {
      const onevent = listeners.get(id);
      if (onevent) onevent({ event: name, id, payload: value });
      else early.set(id, [...(early.get(id) ?? []), value]);
    }
  };
  Object.defineProperty(window, "__sonmerith_deliver", { value: deliver });
  Object.defineProperty(window, "sonmerith", {
    value: Object.freeze({ invoke, channel, listen }),
  });
})();)JS";

}  // namespace sonmerith::shell::gtk
