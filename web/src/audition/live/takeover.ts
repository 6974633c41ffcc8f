// The audition page's takeover and hand-back: once the status and the driver are known, the
// page makes the new profile the one that plays (the takeover plan: select it, unmute, enable
// on the remembered output), remembering the correction it found; when the page goes without
// an activation, the leave plan gives that correction back. Both plans are the system-wide
// rules' (takeoverPlan, leavePlan); this module runs them.

import {
  capturePrev,
  leavePlan,
  optionSel,
  realOutputs,
  routingOf,
  seedIntensity,
  takeoverPlan,
  type PlanAction,
} from "../../systemwide/rules";
import type { SystemwideCommands } from "../../systemwide/monitoring/monitoring";
import type { OwnChanges, Send } from "../../systemwide/ownChange";
import type { StatusFeed } from "../../systemwide/statusFeed";
import type { OutputSel, SystemwideStatus } from "../../systemwide/types";
import type { AuditionStore } from "./auditionState";

export const NO_OUTPUT_YET_LINE =
  "This profile has no output to play on yet. Activate, then pick one on the Control Surface.";

export interface Takeover {
  /** Takes the correction over once the status (and, while idle, the driver) is known; once. */
  maybeTakeOver(): void;
  /**
   * Gives the correction back as it was found, after a takeover still running. With the whole
   * document going no answer will come back: the steps go out back to back, with the outputs
   * listed during the visit.
   */
  leave(documentGoing: boolean): Promise<void>;
}

const sameOutputSel = (a: OutputSel, b: OutputSel): boolean =>
  a.device_uid === b.device_uid && a.ch_l === b.ch_l && a.ch_r === b.ch_r;

export function createTakeover(deps: {
  active: boolean;
  /** The new profile's slug, or null without one. */
  slug: string | null;
  store: AuditionStore;
  own: OwnChanges;
  feed: StatusFeed;
  commands: Pick<
    SystemwideCommands,
    | "systemwideListOutputs"
    | "systemwideSelectProfile"
    | "systemwideSetMute"
    | "systemwideGetCurrentDefaultOutput"
    | "systemwideEnable"
    | "systemwideDisable"
    | "systemwideSetIntensity"
  >;
  /** Whether the page is still the one the address names. */
  shown(): boolean;
  /** A status answered by one of the page's own commands. */
  ownAnswer(status: SystemwideStatus, issuedAt: number): void;
  showError(error: unknown): void;
}): Takeover {
  const { store, commands, slug } = deps;
  const { dispatch, state, view } = store;
  const alive = () => deps.feed.alive();
  // The takeover under way, and the outputs listed during the visit (for a hand-back with no time to ask).
  const visit: { run: Promise<void> | null; listedOutputs: OutputSel[] | null } = { run: null, listedOutputs: null };

  /** Lists the real outputs, remembered for a hand-back with no time to ask. */
  const listOutputs = async () => {
    const outputs = realOutputs(await commands.systemwideListOutputs());
    visit.listedOutputs = outputs.map(optionSel);
    return outputs;
  };

  /** One step of the takeover; false stops the plan. */
  const runStep = async (send: Send, step: PlanAction): Promise<boolean> => {
    try {
      switch (step.kind) {
        case "select_profile": {
          const outputs = await listOutputs();
          const intensity = step.intensity ?? null;
          const { answer: outcome, issuedAt } = await send(
            () => commands.systemwideSelectProfile(step.slug, outputs.map(optionSel), intensity),
            intensity !== null ? "intensity" : undefined,
          );
          dispatch({ type: "status-seen", status: outcome.status });
          if (!alive()) return false;
          if (intensity !== null) dispatch({ type: "intensity-applied" });
          deps.ownAnswer(outcome.status, issuedAt);
          if (outcome.status.state?.active_profile !== slug) {
            dispatch({ type: "error", text: NO_OUTPUT_YET_LINE });
            return false;
          }
          return true;
        }
        case "unmute": {
          const { answer, issuedAt } = await send(() => commands.systemwideSetMute(false));
          dispatch({ type: "status-seen", status: answer });
          if (alive()) deps.ownAnswer(answer, issuedAt);
          return alive();
        }
        case "enable": {
          const outputs = await listOutputs();
          if (!alive()) return false;
          if (!outputs.some((o) => sameOutputSel(o, step.output))) {
            dispatch({ type: "no-output" });
            return false;
          }
          const currentDefault = await commands.systemwideGetCurrentDefaultOutput().catch(() => null);
          const output: OutputSel = {
            device_uid: step.output.device_uid,
            ch_l: step.output.ch_l,
            ch_r: step.output.ch_r,
          };
          const { answer, issuedAt } = await send(
            () => commands.systemwideEnable(step.slug, output, step.intensity, currentDefault ?? null),
            step.intensity !== null ? "intensity" : undefined,
          );
          dispatch({ type: "status-seen", status: answer });
          dispatch({ type: "enabled-by-page" });
          if (!alive()) return false;
          if (step.intensity !== null) dispatch({ type: "intensity-applied" });
          deps.ownAnswer(answer, issuedAt);
          return true;
        }
        default:
          return true;
      }
    } catch (error) {
      if (alive()) deps.showError(error);
      return false;
    }
  };

  const takeOver = async (status: SystemwideStatus) => {
    dispatch({ type: "taken-over", previous: capturePrev(status), seededIntensity: seedIntensity(status) });
    const { userPicked } = state();
    const plan = takeoverPlan(status, slug, view().intensity, view().driver?.healthy === true, userPicked);
    try {
      await deps.own.change(async (send) => {
        for (const step of plan) {
          if (!alive()) return;
          if (!(await runStep(send, step))) break;
        }
      });
    } finally {
      dispatch({ type: "plan-finished" });
      if (alive()) await deps.feed.refresh();
    }
  };

  const runLeave = async (plan: PlanAction[]) => {
    for (const action of plan) {
      try {
        if (action.kind === "select_profile") {
          const outputs = realOutputs(await commands.systemwideListOutputs());
          await commands.systemwideSelectProfile(action.slug, outputs.map(optionSel), null);
        } else if (action.kind === "disable") {
          await commands.systemwideDisable();
        } else if (action.kind === "set_intensity") {
          await commands.systemwideSetIntensity(action.intensity, action.slug);
        }
      } catch {
        // Giving the correction back is best effort: each step goes on whatever the last did.
      }
    }
  };

  const sendLeaveAtOnce = (plan: PlanAction[], outputs: OutputSel[]) => {
    const quiet = (p: Promise<unknown>) => void p.catch(() => undefined);
    for (const action of plan) {
      if (action.kind === "select_profile") quiet(commands.systemwideSelectProfile(action.slug, outputs, null));
      else if (action.kind === "disable") quiet(commands.systemwideDisable());
      else if (action.kind === "set_intensity") quiet(commands.systemwideSetIntensity(action.intensity, action.slug));
    }
  };

  return {
    maybeTakeOver() {
      const status = view().status;
      if (!deps.active || !alive() || state().takenOver || !status || !deps.shown()) return;
      if (routingOf(status) === "idle" && view().driver === null) return;
      visit.run = takeOver(status);
    },
    async leave(documentGoing) {
      if (visit.run) await visit.run;
      const s = state();
      const plan = leavePlan(s.previous, s.view.activating, s.latest, s.enabledByPage);
      if (documentGoing && visit.listedOutputs) sendLeaveAtOnce(plan, visit.listedOutputs);
      else await runLeave(plan);
    },
  };
}
