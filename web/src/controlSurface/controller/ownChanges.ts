// The Control Surface's road for a change of its own, on the system-wide pages' one routine
// (systemwide/ownChange.ts): a command sent counted in flight, its answer adopted with the values
// it must leave alone (what the user holds in a live control, or changed since), and a refused
// one shown as a notice with the status re-read, the switch showing Off while degraded. The live
// controls' held sends (the rail, the gain knob, the trim) go out on this road.

import {
  createHeldControl,
  LIVE_SEND_MS,
  type HeldControl,
  type SystemwideCommands,
} from "../../systemwide/monitoring/monitoring";
import type { Holds, OwnChanges, StampedValue } from "../../systemwide/ownChange";
import { systemwideErrorMessage } from "../../systemwide/rules";
import type { StatusFeed } from "../../systemwide/statusFeed";
import type { RefreshOptions } from "../../systemwide/statusPoll";
import type { SystemwideStatus } from "../../systemwide/types";
import type { CorrectionStore } from "./correctionState";
import type { Notices } from "./notices";
import type { OutputList } from "./outputList";

export interface CorrectionChanges {
  /** What an answer to a request marked `issuedAt` must leave alone. */
  holdsAt(issuedAt: number): Holds;
  /** A status one of the page's own commands answered. */
  ownAnswer(status: SystemwideStatus, issuedAt: number): void;
  /** Sends one change (when system-wide control is active); true when it was answered. */
  runChange(command: () => Promise<SystemwideStatus>): Promise<boolean>;
  /** Sends one change while the system-wide switch is on, not waiting for it. */
  fireChange(command: () => Promise<SystemwideStatus>): void;
  /** Re-reads the status and shows it even while a change of the page's own is counted. */
  refreshAndAdopt(options: RefreshOptions): Promise<void>;
  /** The live controls: the latest value of a burst goes out LIVE_SEND_MS after its first change. */
  readonly intensity: HeldControl<{ level: number; slug: string | null }>;
  readonly gain: HeldControl<number>;
  readonly trim: HeldControl<number>;
}

export function createCorrectionChanges(deps: {
  active: boolean;
  store: CorrectionStore;
  own: OwnChanges;
  feed: StatusFeed;
  commands: Pick<SystemwideCommands, "systemwideSetIntensity" | "systemwideSetOutputGain" | "systemwideSetBypassTrim">;
  notices: Notices;
  outputs: OutputList;
  /** The checks after a change ends. */
  runChecks(): void;
}): CorrectionChanges {
  const { store, own, feed, commands } = deps;
  const alive = () => feed.alive();

  const heldSend = <T>(stamp: StampedValue, command: (value: T) => Promise<SystemwideStatus>) =>
    createHeldControl<T>(LIVE_SEND_MS, (value) => {
      void runChange(() => {
        own.touch(stamp);
        return command(value);
      });
    });
  const intensity = heldSend<{ level: number; slug: string | null }>("intensity", (p) =>
    commands.systemwideSetIntensity(p.level, p.slug),
  );
  const gain = heldSend<number>("outputGain", (db) => commands.systemwideSetOutputGain(db));
  const trim = heldSend<number>("bypassTrim", (db) => commands.systemwideSetBypassTrim(db));

  const holdsAt = (issuedAt: number) =>
    own.holdsAt(issuedAt, { intensity: intensity.held(), outputGain: gain.held(), bypassTrim: trim.held() });

  const ownAnswer = (status: SystemwideStatus, issuedAt: number) => {
    deps.outputs.see(status);
    store.dispatch({ type: "own-answer", status, holds: holdsAt(issuedAt) });
  };

  const refreshAndAdopt = async (options: RefreshOptions) => {
    await feed.refresh(options);
    const latest = feed.latest();
    const status = latest?.state.status;
    if (alive() && status && latest) {
      store.dispatch({ type: "status-reread", status, holds: holdsAt(latest.issuedAt) });
    }
  };

  const runChange = (command: () => Promise<SystemwideStatus>): Promise<boolean> => {
    if (!deps.active) return Promise.resolve(false);
    return own
      .change(async (send) => {
        try {
          const { answer, issuedAt } = await send(command);
          if (alive()) ownAnswer(answer, issuedAt);
          return true;
        } catch (error) {
          if (!alive()) return false;
          store.dispatch({ type: "failed-while-degraded" });
          deps.notices.show(systemwideErrorMessage(error));
          feed.suppressEngineDeath(true);
          try {
            await refreshAndAdopt({ driver: true, expected: true });
          } finally {
            feed.suppressEngineDeath(false);
          }
          return false;
        }
      })
      .finally(() => {
        if (alive()) deps.runChecks();
      });
  };

  return {
    holdsAt,
    ownAnswer,
    runChange,
    fireChange(command) {
      if (store.view().status?.flag_enabled !== true) return;
      void runChange(command);
    },
    refreshAndAdopt,
    intensity,
    gain,
    trim,
  };
}
