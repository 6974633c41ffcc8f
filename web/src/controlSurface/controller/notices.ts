// The Control Surface's notice line, timed: an ordinary notice shows for NOTICE_MS, or until
// dismissed, then gives way to the degradation text (the reducer's to decide) or to nothing.

import { clearTimer } from "../../systemwide/monitoring/monitoring";
import type { CorrectionEvent } from "./correctionState";
import { NOTICE_MS } from "./rules";

export interface Notices {
  show(text: string): void;
  /** The user's ×: only an ordinary notice has one. */
  dismiss(): void;
  /** The page went: no notice times out later. */
  stop(): void;
}

export function createNotices(deps: {
  dispatch(event: CorrectionEvent): void;
  /** An ordinary notice is shown now. */
  ordinaryShown(): boolean;
}): Notices {
  const timer: { pending: ReturnType<typeof setTimeout> | null } = { pending: null };
  const stop = () => {
    clearTimer(timer.pending);
    timer.pending = null;
  };
  return {
    show(text) {
      stop();
      deps.dispatch({ type: "notice", text });
      timer.pending = setTimeout(() => {
        timer.pending = null;
        deps.dispatch({ type: "notice-cleared" });
      }, NOTICE_MS);
    },
    dismiss() {
      if (!deps.ordinaryShown()) return;
      stop();
      deps.dispatch({ type: "notice-cleared" });
    },
    stop,
  };
}
