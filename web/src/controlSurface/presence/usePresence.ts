// The presence poll: one request when the page opens, the next 1.5 s after each answer or
// failure, so requests never overlap.

import { useEffect, useState } from "react";
import { api } from "../../api/client";
import { DEFAULT_PRESENCE, readPresence, type Presence } from "./presence";

export const PRESENCE_GAP_MS = 1500;

export function usePresence(): { presence: Presence; reachable: boolean } {
  const [state, setState] = useState<{ presence: Presence; reachable: boolean }>({
    presence: DEFAULT_PRESENCE,
    reachable: false,
  });

  useEffect(() => {
    let live = true;
    let running = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const poll = async () => {
      if (!live || running) return;
      running = true;
      try {
        const answer = await api.getPresence();
        if (live) setState({ presence: readPresence(answer), reachable: true });
      } catch {
        if (live) setState({ presence: DEFAULT_PRESENCE, reachable: false });
      } finally {
        running = false;
      }
      if (live) timer = setTimeout(() => void poll(), PRESENCE_GAP_MS);
    };
    void poll();
    return () => {
      live = false;
      if (timer !== undefined) clearTimeout(timer);
    };
  }, []);

  return state;
}
