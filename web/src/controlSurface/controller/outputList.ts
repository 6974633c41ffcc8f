// The outputs the Control Surface's menu offers, asked of the native side: before a press of the
// switch enables, when the menu opens, and once when the system-wide switch is first seen on
// with none known yet (never twice at a time for that last one).

import { realOutputs } from "../../systemwide/rules";
import type { SystemwideCommands } from "../../systemwide/monitoring/monitoring";
import type { SystemwideStatus } from "../../systemwide/types";
import type { CorrectionEvent } from "./correctionState";

export interface OutputList {
  /** Asks the list now; a failure is the caller's to show or drop. */
  refresh(): Promise<void>;
  /** A status seen: the switch turning on with no outputs known fetches them. */
  see(status: SystemwideStatus): void;
}

export function createOutputList(deps: {
  commands: Pick<SystemwideCommands, "systemwideListOutputs">;
  alive(): boolean;
  /** How many outputs the page knows now. */
  known(): number;
  dispatch(event: CorrectionEvent): void;
}): OutputList {
  const list = { fetching: false, flagSeen: false };
  const refresh = async () => {
    list.fetching = true;
    try {
      const answer = await deps.commands.systemwideListOutputs();
      if (deps.alive())
        deps.dispatch({ type: "outputs-listed", outputs: realOutputs(Array.isArray(answer) ? answer : []) });
    } finally {
      list.fetching = false;
    }
  };
  return {
    refresh,
    see(status) {
      const wasOn = list.flagSeen;
      list.flagSeen = status.flag_enabled === true;
      if (list.flagSeen && !wasOn && deps.known() === 0 && !list.fetching) void refresh().catch(() => undefined);
    },
  };
}
