// The page's side of the bridge, shared by the desktop shell and the browser bench; each wraps
// it with its own transport. This file is one expression: a function that takes
// `post(message) → Promise<envelope>` (message {command, args}; envelope {ok, value}), installs
// window.sonmerith and returns `deliver(kind, id, name, value)`, which the transport calls with
// each event or channel message, value already parsed, in the order the native side sent them.
(post) => {
  const channels = new Map();
  const listeners = new Map();
  const early = new Map(); // events for a listener whose id the page has not seen yet
  let nextChannel = 1;

  const invoke = async (command, args = {}) => {
    const envelope = await post({ command, args });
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
  const deliver = (kind, id, name, value) => {
    if (kind === "channel") {
      channels.get(id)?.(value);
    } else if (kind === "event") {
      const onevent = listeners.get(id);
      if (onevent) onevent({ event: name, id, payload: value });
      else early.set(id, [...(early.get(id) ?? []), value]);
    }
  };
  Object.defineProperty(window, "sonmerith", { value: Object.freeze({ invoke, channel, listen }) });
  return deliver;
}
