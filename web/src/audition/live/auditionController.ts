// The audition page's hold on system-wide correction: it makes the new profile the one that
// plays while the page is open, follows the level the user picks, runs the monitoring controls,
// and when the page goes without an activation gives the correction back as it found it.
//
// The shell around a pure reducer (auditionState.ts): this file sends the commands, runs the
// status poll and the timers, and tells the reducer what happened. Every command of the page
// goes through the system-wide pages' one routine for an own change (systemwide/ownChange.ts):
// while one is out, polled statuses are neither adopted nor mirrored into the controls (a poll
// asked before the command could undo it) and the status the command answers is adopted
// instead; an answer to a request that went out before a value's latest change never moves
// that value (changeStamps). Timers and race rules are driven with a fake clock in its suite.

import {
  activateHref,
  capturePrev,
  isLevel,
  leavePlan,
  optionSel,
  realOutputs,
  routingOf,
  seedIntensity,
  shouldAdoptPollStatus,
  systemwideErrorMessage,
  takeoverPlan,
  type PlanAction,
} from "../../systemwide/rules";
import { handingBack } from "../../systemwide/handBack";
import {
  clearTimer as clear,
  createHeldControl,
  createTrimLoader,
  createTrimStore,
  LIVE_SEND_MS,
  startMarkedPoller,
  type ProfileSettingsStore,
  type SystemwideCommands,
} from "../../systemwide/monitoring/monitoring";
import { clampBypassTrim } from "../../systemwide/monitoring/monitorRules";
import { createOwnChanges, type Send } from "../../systemwide/ownChange";
import type { PollState, StatusPoller } from "../../systemwide/statusPoll";
import type { OutputSel, SystemwideStatus } from "../../systemwide/types";
import { createReducerStore } from "../../shared/reducerStore";
import { auditionReducer, initialAuditionState, type AuditionView } from "./auditionState";

export { INITIAL_LEVEL, type AuditionView } from "./auditionState";

export type AuditionCommands = Pick<
  SystemwideCommands,
  | "systemwideStatus"
  | "systemwideDriverStatus"
  | "systemwideListOutputs"
  | "systemwideSelectProfile"
  | "systemwideSetMute"
  | "systemwideGetCurrentDefaultOutput"
  | "systemwideEnable"
  | "systemwideSetIntensity"
  | "systemwideDisable"
  | "systemwideSetBypass"
  | "systemwideSetBypassTrim"
  | "systemwideSetMono"
  | "systemwideSetDim"
>;

export const NO_OUTPUT_YET_LINE =
  "This profile has no output to play on yet. Activate, then pick one on the Control Surface.";
/** The longest "Activate Profile →" waits for the last picked level to reach the engine. */
export const ACTIVATE_WAIT_MS = 1500;

export interface AuditionDeps {
  /** System-wide control is active (the switch compiled in and the page inside the shell). */
  active: boolean;
  commands: AuditionCommands;
  settings: ProfileSettingsStore;
  /**
   * Whether the page is still the one the address names. A navigation changes the address at
   * once but may take the page away only later (a slow machine, a page still rendering): a timer
   * that fires in between belongs to a page the user has left and must send nothing.
   */
  shown?: () => boolean;
}

export interface AuditionController {
  getView(): AuditionView;
  subscribe(listener: () => void): () => void;
  start(): void;
  /**
   * Leaving the page: gives the correction back unless it was activated. When the whole
   * document is going away no answer will come back, so the steps go out back to back with
   * the outputs listed during the visit.
   */
  stop(options?: { documentGoing?: boolean }): void;
  pickLevel(level: number): void;
  /** Sends a pending level first, then answers the Control Surface address to go to. */
  activate(): Promise<string>;
  turnOn(): void;
  toggleCorrection(): void;
  toggleMono(): void;
  toggleDim(): void;
  setTrim(db: number): void;
  setTrimDragging(dragging: boolean): void;
}

const sameOutputSel = (a: OutputSel, b: OutputSel): boolean =>
  a.device_uid === b.device_uid && a.ch_l === b.ch_l && a.ch_r === b.ch_r;

/** The new profile's slug: the file name without its ".sonmerith". */
export const slugOfProfileParam = (profile: string | null): string | null => {
  if (!profile) return null;
  const slug = profile.replace(/\.sonmerith$/, "");
  return slug === "" ? null : slug;
};

export function createAuditionController(deps: AuditionDeps, profileParam: string | null): AuditionController {
  const { active, commands, settings } = deps;
  const shown = deps.shown ?? (() => true);
  const slug = slugOfProfileParam(profileParam);

  const store = createReducerStore(auditionReducer, initialAuditionState(active, slug));
  const { dispatch } = store;
  const state = () => store.get();
  const view = () => store.get().view;
  const getView = () => store.get().view;
  const subscribe = (listener: () => void) => {
    // Listeners hear changes of what the page shows, not of the bookkeeping.
    let seen = view();
    return store.subscribe(() => {
      if (view() === seen) return;
      seen = view();
      listener();
    });
  };

  const own = createOwnChanges();

  // A picked level goes out LIVE_SEND_MS after the first pick of a burst; left meanwhile, the
  // leave plan decides what plays next.
  const levelControl = createHeldControl<number>(LIVE_SEND_MS, () => {
    if (shown()) void sendLevel();
  });
  const trimControl = createHeldControl<number>(LIVE_SEND_MS, (db) => {
    if (!shown()) return;
    // A refused live trim is not shown: the next status puts the control where the engine is.
    void own
      .change((send) => send(() => commands.systemwideSetBypassTrim(db), "bypassTrim"))
      .then(
        ({ answer, issuedAt }) => alive && ownAnswer(answer, issuedAt),
        () => undefined,
      );
  });
  const trimStore = createTrimStore(settings);
  const storedTrim = createTrimLoader(trimStore);

  // The effects' own state: whether the page is shown, its poll, the takeover under way, the
  // outputs listed during the visit (for a hand-back with no time to ask), the newest poll's mark.
  let alive = false;
  let poller: StatusPoller | null = null;
  let takeoverRun: Promise<void> | null = null;
  let listedOutputs: OutputSel[] | null = null;
  let polledIssuedAt = 0;

  const flagOn = () => view().status?.flag_enabled === true;
  const showError = (error: unknown) => dispatch({ type: "error", text: systemwideErrorMessage(error) });
  const levelHeldAt = (issuedAt: number) => own.keeps("intensity", issuedAt, levelControl.held());

  // ---- statuses ----

  /** A status answered by one of the page's own commands. */
  const ownAnswer = (status: SystemwideStatus, issuedAt: number) => {
    dispatch({ type: "own-answer", status, levelHeld: levelHeldAt(issuedAt) });
    loadTrimIfPlaying(status);
  };

  /** The controls show what the engine reports, unless the page's own change is still out. */
  const mirror = () => {
    if (!state().polled || own.inFlight() > 0 || trimControl.held()) return;
    const fresh = (value: Parameters<typeof own.keeps>[0]) => !own.keeps(value, polledIssuedAt);
    dispatch({
      type: "mirrored",
      fresh: { bypass: fresh("bypass"), mono: fresh("mono"), dim: fresh("dim"), trim: fresh("bypassTrim") },
    });
  };

  const onPollState = (poll: PollState, issuedAt: number) => {
    if (!alive) return;
    const status = poll.status;
    if (!status) {
      if (own.inFlight() === 0) dispatch({ type: "status-lost" });
      return;
    }
    // A poll answered while the page's own command is out may predate it.
    if (own.inFlight() > 0 && view().status !== null) return;
    const changed = status !== state().polled;
    polledIssuedAt = issuedAt;
    const adoptable = shouldAdoptPollStatus({ active, status, mutationsInFlight: own.inFlight(), busy: false });
    dispatch({ type: "poll-answered", status, adoptable, levelHeld: levelHeldAt(issuedAt) });
    loadTrimIfPlaying(status);
    if (changed) mirror();
    maybeTakeOver();
  };

  const refresh = async () => {
    if (poller && alive) await poller.refresh();
  };

  // ---- the takeover ----

  const maybeTakeOver = () => {
    const status = view().status;
    if (!active || !alive || state().takenOver || !status || !shown()) return;
    if (routingOf(status) === "idle" && view().driver === null) return;
    takeoverRun = takeOver(status);
  };

  const takeOver = async (status: SystemwideStatus) => {
    dispatch({ type: "taken-over", previous: capturePrev(status), seededLevel: seedIntensity(status) });
    const { userPicked } = state();
    const plan = takeoverPlan(status, slug, view().level, view().driver?.healthy === true, userPicked);
    try {
      await own.change(async (send) => {
        for (const step of plan) {
          if (!alive) return;
          if (!(await runStep(send, step))) break;
        }
      });
    } finally {
      dispatch({ type: "plan-finished" });
      if (alive) await refresh();
    }
  };

  /** Lists the real outputs, remembered for a hand-back with no time to ask. */
  const listOutputs = async () => {
    const outputs = realOutputs(await commands.systemwideListOutputs());
    listedOutputs = outputs.map(optionSel);
    return outputs;
  };

  /** One step of the takeover; false stops the plan. */
  const runStep = async (send: Send, step: PlanAction): Promise<boolean> => {
    try {
      switch (step.kind) {
        case "select_profile": {
          const outputs = await listOutputs();
          const level = step.intensity ?? null;
          const { answer: outcome, issuedAt } = await send(
            () => commands.systemwideSelectProfile(step.slug, outputs.map(optionSel), level),
            level !== null ? "intensity" : undefined,
          );
          dispatch({ type: "status-seen", status: outcome.status });
          if (!alive) return false;
          if (level !== null) dispatch({ type: "level-applied" });
          ownAnswer(outcome.status, issuedAt);
          if (outcome.status.state?.active_profile !== slug) {
            dispatch({ type: "error", text: NO_OUTPUT_YET_LINE });
            return false;
          }
          return true;
        }
        case "unmute": {
          const { answer, issuedAt } = await send(() => commands.systemwideSetMute(false));
          dispatch({ type: "status-seen", status: answer });
          if (alive) ownAnswer(answer, issuedAt);
          return alive;
        }
        case "enable": {
          const outputs = await listOutputs();
          if (!alive) return false;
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
          if (!alive) return false;
          if (step.intensity !== null) dispatch({ type: "level-applied" });
          ownAnswer(answer, issuedAt);
          return true;
        }
        default:
          return true;
      }
    } catch (error) {
      if (alive) showError(error);
      return false;
    }
  };

  // ---- levels ----

  const sendLevel = async (): Promise<void> => {
    if (!slug) return;
    const level = view().level;
    await own.change(async (send) => {
      try {
        const { answer, issuedAt } = await send(() => commands.systemwideSetIntensity(level, slug), "intensity");
        dispatch({ type: "status-seen", status: answer });
        if (!alive) return;
        if (answer.state?.active_profile === slug) dispatch({ type: "level-applied" });
        ownAnswer(answer, issuedAt);
      } catch (error) {
        if (alive) showError(error);
      }
    });
  };

  const canSendLevel = () => active && flagOn() && state().takenOver && slug !== null;

  const pickLevel = (level: number) => {
    if (!isLevel(level) || level === view().level) return;
    own.touch("intensity");
    dispatch({ type: "level-picked", level });
    if (!canSendLevel()) return;
    levelControl.push(level);
  };

  const activate = async (): Promise<string> => {
    dispatch({ type: "activating" });
    if (levelControl.take() !== null && canSendLevel()) {
      let waitTimer: ReturnType<typeof setTimeout> | null = null;
      const waited = new Promise<void>((resolve) => {
        waitTimer = setTimeout(resolve, ACTIVATE_WAIT_MS);
      });
      await Promise.race([sendLevel(), waited]);
      clear(waitTimer);
    }
    return activateHref(profileParam, view().level);
  };

  // ---- leaving ----

  /** Waits for a takeover still running (its commands are out), then hands the correction back. */
  const leave = async (documentGoing: boolean) => {
    if (takeoverRun) await takeoverRun;
    const s = state();
    const plan = leavePlan(s.previous, s.view.activating, s.latest, s.enabledByPage);
    if (documentGoing && listedOutputs) sendLeaveAtOnce(plan, listedOutputs);
    else await runLeave(plan);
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

  // ---- monitoring controls ----

  const runControl = async (command: () => Promise<SystemwideStatus>, revert?: () => void) => {
    if (!active) return;
    await own.change(async (send) => {
      try {
        const { answer, issuedAt } = await send(command);
        if (alive) ownAnswer(answer, issuedAt);
      } catch (error) {
        if (alive) {
          revert?.();
          showError(error);
        }
      }
    });
    await refresh();
  };

  /** Flips one switch of the view at once (stamped) and sends it; a refused send flips it back. */
  const toggle = (key: "correctionOff" | "mono" | "dim", sendOn: (on: boolean) => Promise<SystemwideStatus>) => {
    const on = !view()[key];
    own.touch(key === "correctionOff" ? "bypass" : key);
    dispatch({ type: "switch-set", key, on });
    void runControl(
      () => sendOn(on),
      () => dispatch({ type: "switch-set", key, on: !on }),
    );
  };

  const loadTrimIfPlaying = (status: SystemwideStatus) => {
    // Asked once while the read is out or answered; after a failed read a later status asks again.
    if (!active || !slug || status.state?.active_profile !== slug) return;
    storedTrim.load(slug, (db) => {
      if (!alive) return;
      storedTrim.settle({ slug, db });
      dispatch({ type: "trim-loaded", db });
      void own
        .change((send: Send) => send(() => commands.systemwideSetBypassTrim(db), "bypassTrim"))
        .then(
          ({ answer, issuedAt }) => alive && ownAnswer(answer, issuedAt),
          () => undefined,
        );
      mirror();
    });
  };

  const setTrim = (value: number) => {
    const t = clampBypassTrim(value, view().trimLimitDb);
    if (t === view().trimDb || !slug || !state().trimLoaded) return;
    own.touch("bypassTrim");
    dispatch({ type: "trim-shown", db: t });
    trimControl.push(t);
    trimStore.save(slug, t);
  };

  return {
    getView,
    subscribe,
    start() {
      if (alive) return;
      alive = true;
      if (!active) return;
      poller = startMarkedPoller({
        clock: own.clock,
        commands,
        onState: onPollState,
        onDriver: (driver) => {
          if (!alive) return;
          dispatch({ type: "driver-answered", driver });
          maybeTakeOver();
        },
      });
    },
    stop(options = {}) {
      if (!alive) return;
      alive = false;
      poller?.stop();
      poller = null;
      // A pending level change is dropped: the leave plan decides what plays next.
      levelControl.cancel();
      trimControl.cancel();
      // The user's trim is theirs to keep, whatever plays next.
      trimStore.flush();
      // The next page waits for this before it looks at the correction.
      if (active && state().takenOver) handingBack(leave(options.documentGoing === true));
    },
    pickLevel,
    activate,
    turnOn() {
      void runControl(() => {
        own.touch("bypass");
        return commands.systemwideSetBypass(false);
      });
    },
    toggleCorrection: () => toggle("correctionOff", (off) => commands.systemwideSetBypass(off)),
    toggleMono: () => toggle("mono", (mono) => commands.systemwideSetMono(mono)),
    toggleDim: () => toggle("dim", (dim) => commands.systemwideSetDim(dim)),
    setTrim,
    setTrimDragging(dragging) {
      trimControl.setDragging(dragging);
    },
  };
}
