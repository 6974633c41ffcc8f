// The audition page's hold on system-wide correction: it makes the new profile the one that
// plays while the page is open, follows the intensity the user picks, runs the monitoring
// controls, and when the page goes without an activation gives the correction back as it found it.
//
// The shell around a pure reducer (auditionState.ts): it sends the commands and tells the
// reducer what happened. Its parts, one concern each:
//   - the status feed (systemwide/statusFeed.ts): the poll, started and stopped with the page;
//   - the own changes (systemwide/ownChange.ts): while one is out, polled statuses are neither
//     adopted nor mirrored into the controls (a poll asked before the command could undo it) and
//     the status the command answers is adopted instead; an answer to a request that went out
//     before a value's latest change never moves that value;
//   - the takeover and the hand-back (takeover.ts);
//   - the profile's stored trim, read once it plays (this file, with the monitoring controls).
// Timers and race rules are driven with a fake clock in its suite.

import { activateHref, isLevel, shouldAdoptPollStatus, systemwideErrorMessage } from "../../systemwide/rules";
import { handingBack } from "../../systemwide/handBack";
import {
  clearTimer as clear,
  createHeldControl,
  createTrimLoader,
  createTrimStore,
  LIVE_SEND_MS,
  type ProfileSettingsStore,
  type SystemwideCommands,
} from "../../systemwide/monitoring/monitoring";
import { clampBypassTrim } from "../../systemwide/monitoring/monitorRules";
import { createOwnChanges } from "../../systemwide/ownChange";
import { createStatusFeed } from "../../systemwide/statusFeed";
import type { SystemwideStatus } from "../../systemwide/types";
import { createViewStore } from "../../systemwide/viewStore";
import { auditionReducer, initialAuditionState, type AuditionStore, type AuditionView } from "./auditionState";
import { createTakeover } from "./takeover";

export { INITIAL_INTENSITY, type AuditionView } from "./auditionState";
export { NO_OUTPUT_YET_LINE } from "./takeover";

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

/** The longest "Activate Profile →" waits for the last picked intensity to reach the engine. */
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
  setIntensity(level: number): void;
  /** Sends a pending intensity first, then answers the Control Surface address to go to. */
  activate(): Promise<string>;
  turnOn(): void;
  toggleBypass(): void;
  toggleMono(): void;
  toggleDim(): void;
  setBypassTrim(db: number): void;
  setTrimDragging(dragging: boolean): void;
}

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

  const store: AuditionStore = createViewStore(auditionReducer, initialAuditionState(active, slug));
  const { dispatch, state, view } = store;
  const own = createOwnChanges();
  const alive = () => feed.alive();
  const flagOn = () => view().status?.flag_enabled === true;
  const showError = (error: unknown) => dispatch({ type: "error", text: systemwideErrorMessage(error) });

  // ---- the status feed ----

  const feed = createStatusFeed({
    active,
    clock: own.clock,
    commands,
    onState(poll, issuedAt) {
      const status = poll.status;
      if (!status) {
        if (own.inFlight() === 0) dispatch({ type: "status-lost" });
        return;
      }
      // A poll answered while the page's own command is out may predate it.
      if (own.inFlight() > 0 && view().status !== null) return;
      const changed = status !== state().polled;
      const adoptable = shouldAdoptPollStatus({ active, status, mutationsInFlight: own.inFlight(), busy: false });
      dispatch({ type: "poll-answered", status, issuedAt, adoptable, holds: holdsAt(issuedAt) });
      loadTrimIfPlaying(status);
      if (changed) mirror();
      takeover.maybeTakeOver();
    },
    onDriver(driver) {
      dispatch({ type: "driver-answered", driver });
      takeover.maybeTakeOver();
    },
  });

  // ---- own changes ----

  // A picked intensity goes out LIVE_SEND_MS after the first pick of a burst; left meanwhile, the
  // leave plan decides what plays next.
  const intensityControl = createHeldControl<number>(LIVE_SEND_MS, () => {
    if (shown()) void sendIntensity();
  });
  const trimControl = createHeldControl<number>(LIVE_SEND_MS, (db) => {
    // A refused live trim is not shown: the next status puts the control where the engine is.
    if (shown()) sendTrim(db);
  });

  /** What an answer to a request marked `issuedAt` must leave alone. */
  const holdsAt = (issuedAt: number) =>
    own.holdsAt(issuedAt, { intensity: intensityControl.held(), bypassTrim: trimControl.held() });

  /** A status answered by one of the page's own commands. */
  const ownAnswer = (status: SystemwideStatus, issuedAt: number) => {
    dispatch({ type: "own-answer", status, holds: holdsAt(issuedAt) });
    loadTrimIfPlaying(status);
  };

  /** The controls show what the engine reports, unless the page's own change is still out. */
  const mirror = () => {
    if (!state().polled || own.inFlight() > 0 || trimControl.held()) return;
    dispatch({ type: "mirrored", holds: own.holdsAt(state().polledAt) });
  };

  const sendTrim = (db: number) =>
    void own
      .change((send) => send(() => commands.systemwideSetBypassTrim(db), "bypassTrim"))
      .then(
        ({ answer, issuedAt }) => alive() && ownAnswer(answer, issuedAt),
        () => undefined,
      );

  /** A monitoring command of the user's; a refused one shows its error, and the status is re-read either way. */
  const runControl = async (command: () => Promise<SystemwideStatus>) => {
    if (!active) return;
    await own.change(async (send) => {
      try {
        const { answer, issuedAt } = await send(command);
        if (alive()) ownAnswer(answer, issuedAt);
      } catch (error) {
        if (alive()) showError(error);
      }
    });
    await feed.refresh();
  };

  // ---- the takeover and the hand-back ----

  const takeover = createTakeover({ active, slug, store, own, feed, commands, shown, ownAnswer, showError });

  // ---- intensity ----

  const sendIntensity = async (): Promise<void> => {
    if (!slug) return;
    const intensity = view().intensity;
    await own.change(async (send) => {
      try {
        const { answer, issuedAt } = await send(() => commands.systemwideSetIntensity(intensity, slug), "intensity");
        dispatch({ type: "status-seen", status: answer });
        if (!alive()) return;
        if (answer.state?.active_profile === slug) dispatch({ type: "intensity-applied" });
        ownAnswer(answer, issuedAt);
      } catch (error) {
        if (alive()) showError(error);
      }
    });
  };

  const canSendIntensity = () => active && flagOn() && state().takenOver && slug !== null;

  const setIntensity = (level: number) => {
    if (!isLevel(level) || level === view().intensity) return;
    own.touch("intensity");
    dispatch({ type: "intensity-set", intensity: level });
    if (!canSendIntensity()) return;
    intensityControl.push(level);
  };

  const activate = async (): Promise<string> => {
    dispatch({ type: "activating" });
    if (intensityControl.take() !== null && canSendIntensity()) {
      const wait: { timer: ReturnType<typeof setTimeout> | null } = { timer: null };
      const waited = new Promise<void>((resolve) => {
        wait.timer = setTimeout(resolve, ACTIVATE_WAIT_MS);
      });
      await Promise.race([sendIntensity(), waited]);
      clear(wait.timer);
    }
    return activateHref(profileParam, view().intensity);
  };

  // ---- monitoring controls and the profile's stored trim ----

  const trimStore = createTrimStore(settings);
  const storedTrim = createTrimLoader(trimStore);

  /**
   * Flips one switch of the view at once (stamped) and sends it. A refused switch is answered as
   * the Control Surface answers it: it stays where the user put it, the message shows, and the
   * re-read status then puts it where the program really has it (a refusal may come after the
   * program took the value, so flipping it back would be a guess).
   */
  const toggle = (key: "bypass" | "mono" | "dim", sendOn: (on: boolean) => Promise<SystemwideStatus>) => {
    const on = !view()[key];
    own.touch(key);
    dispatch({ type: "switch-set", key, on });
    void runControl(() => sendOn(on));
  };

  const loadTrimIfPlaying = (status: SystemwideStatus) => {
    // Asked once while the read is out or answered; after a failed read a later status asks again.
    if (!active || !slug || status.state?.active_profile !== slug) return;
    storedTrim.load(slug, (db) => {
      if (!alive()) return;
      storedTrim.settle({ slug, db });
      dispatch({ type: "trim-loaded", db });
      sendTrim(db);
      mirror();
    });
  };

  const setBypassTrim = (value: number) => {
    const db = clampBypassTrim(value, view().bypassTrimMaxDb);
    if (db === view().bypassTrimDb || !slug || !state().trimLoaded) return;
    own.touch("bypassTrim");
    dispatch({ type: "trim-shown", db });
    trimControl.push(db);
    trimStore.save(slug, db);
  };

  return {
    getView: view,
    subscribe: store.subscribe,
    start: () => feed.start(),
    stop(options = {}) {
      if (!feed.stop()) return;
      // A pending intensity change is dropped: the leave plan decides what plays next.
      intensityControl.cancel();
      trimControl.cancel();
      // The user's trim is theirs to keep, whatever plays next.
      trimStore.flush();
      // The next page waits for this before it looks at the correction.
      if (active && state().takenOver) handingBack(takeover.leave(options.documentGoing === true));
    },
    setIntensity,
    activate,
    turnOn() {
      void runControl(() => {
        own.touch("bypass");
        return commands.systemwideSetBypass(false);
      });
    },
    toggleBypass: () => toggle("bypass", (on) => commands.systemwideSetBypass(on)),
    toggleMono: () => toggle("mono", (on) => commands.systemwideSetMono(on)),
    toggleDim: () => toggle("dim", (on) => commands.systemwideSetDim(on)),
    setBypassTrim,
    setTrimDragging(dragging) {
      trimControl.setDragging(dragging);
    },
  };
}
