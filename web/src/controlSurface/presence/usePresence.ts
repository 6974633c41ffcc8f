// The presence poll: one request when the page opens, the next 1.5 s after each answer or
// failure, so requests never overlap. It pauses while the page is hidden and asks at once when
// the page is shown again.

import { useEffect, useState } from "react";
import { api } from "../../api/client";
import { documentVisibility } from "../../shared/pageVisibility";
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
      timer = undefined;
      if (live && documentVisibility.visible()) timer = setTimeout(() => void poll(), PRESENCE_GAP_MS);
    };
    const unsubscribe = documentVisibility.subscribe((visible) => {
      if (!visible) {
        if (timer !== undefined) clearTimeout(timer);
        timer = undefined;
      } else if (timer === undefined && !running) {
        void poll();
      }
    });
    if (documentVisibility.visible()) void poll();
    return () => {
      live = false;
      unsubscribe();
      if (timer !== undefined) clearTimeout(timer);
    };
  }, []);

  return state;
}
