// The Control Surface's correction controller: the shell around a pure reducer
// (correctionState.ts). The reducer holds what the page shows and the follow rule's bookkeeping;
// this shell sends the commands, runs the status poll and the timers, and tells the reducer what
// happened: a poll answered, an answer to one of the page's own commands, the user changing a
// control. Every change of the page's own goes through the system-wide pages' one routine
// (systemwide/ownChange.ts): counted in flight (or busy for an enable or disable), stamped, and
// answered into the reducer with the values it must leave alone. The page reaches the controller
// through useCorrectionController; timing and race rules are driven with a fake clock in its suite.

import {
  isLevel,
  optionSel,
  realOutputs,
  resolutionAction,
  routingOf,
  shouldAutoEngageAfterCorrection,
  systemwideErrorMessage,
} from "../../systemwide/rules";
import type { PollState, RefreshOptions, StatusPoller } from "../../systemwide/statusPoll";
import type { OutputSel, SelectProfileOutcome, SystemwideStatus } from "../../systemwide/types";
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
import { BYPASS_TRIM_MAX_DB, clampBypassTrim, trimLoadPaintDb } from "../../systemwide/monitoring/monitorRules";
import { createOwnChanges, type Send } from "../../systemwide/ownChange";
import { createReducerStore } from "../../shared/reducerStore";
import { quantiseGain } from "../controls/gainRules";
import {
  correctionReducer,
  initialCorrectionState,
  type ControllerView,
  type Holds,
  type LibraryState,
  type UserValues,
} from "./correctionState";
import {
  engineDeathText,
  followStep,
  hasOutput,
  NOTICE_LOAD_PROFILE_FIRST,
  NOTICE_MS,
  NOTICE_SAVED_OUTPUT_GONE,
  noticeProfileNoOutput,
  noticeProfileOutputGone,
} from "./rules";

export {
  SAMPLE_OUTPUTS,
  type ControllerView,
  type LibraryState,
  type Notice,
  type ProfileRef,
} from "./correctionState";

/** The system-wide commands the controller sends (the wrappers of the client layer). */
export type ControllerCommands = SystemwideCommands;
export type { ProfileSettingsStore };

export interface ControllerDeps {
  /** System-wide control is active (inside the shell); otherwise nothing is sent. */
  active: boolean;
  commands: ControllerCommands;
  settings: ProfileSettingsStore;
}

export interface LandingOptions {
  /** The user arrived from a correction run (activated=1 or a profile named). */
  fromCorrection?: boolean;
  /** The profile named by the landing address, and the level to start it at. */
  landedProfile?: string | null;
  landedLevel?: number | null;
}

type Listener = () => void;

export interface CorrectionController {
  getView(): ControllerView;
  subscribe(listener: Listener): () => void;
  start(): void;
  stop(): void;
  setLibrary(library: LibraryState): void;
  /** Called when the follow rule loads a profile that another program engaged. */
  onFollowLoad(handler: ((slug: string) => void) | null): void;
  runChange(command: () => Promise<SystemwideStatus>): Promise<boolean>;
  fireChange(command: () => Promise<SystemwideStatus>): void;
  powerToggle(): Promise<void>;
  pickOutput(sel: OutputSel): Promise<void>;
  pickProfile(slug: string): Promise<void>;
  toggleOutputMenu(): Promise<void>;
  closeOutputMenu(): void;
  setProfileMenuOpen(open: boolean): void;
  dismissNotice(): void;
  setIntensity(level: number): void;
  setRailDragging(dragging: boolean): void;
  endRailDrag(level: number): void;
  setOutputGain(db: number): void;
  setGainDragging(dragging: boolean): void;
  setBypassTrim(db: number): void;
  setTrimDragging(dragging: boolean): void;
  toggleBypass(): void;
  toggleMono(): void;
  toggleDim(): void;
}

/** Exactly the three keys, whatever else the record that named the output carried. */
const selOf = (o: OutputSel): OutputSel => ({ device_uid: o.device_uid, ch_l: o.ch_l, ch_r: o.ch_r });

export function createCorrectionController(deps: ControllerDeps, landing: LandingOptions = {}): CorrectionController {
  const { commands, settings, active } = deps;
  const store = createReducerStore(correctionReducer, initialCorrectionState(active, landing));
  const { dispatch } = store;
  const state = () => store.get();
  const view = () => store.get().view;
  const getView = () => store.get().view;
  const subscribe = (listener: Listener) => {
    // Listeners hear changes of what the page shows, not of the bookkeeping.
    let seen = view();
    return store.subscribe(() => {
      if (view() === seen) return;
      seen = view();
      listener();
    });
  };

  const own = createOwnChanges({ onBusy: (on) => dispatch({ type: "busy", on }) });

  // Held values and their pending sends: the latest of a burst goes out LIVE_SEND_MS after its first change.
  const intensityControl = createHeldControl<{ level: number; slug: string | null }>(LIVE_SEND_MS, (pending) => {
    void runChange(() => {
      own.touch("intensity");
      return commands.systemwideSetIntensity(pending.level, pending.slug);
    });
  });
  const gainControl = createHeldControl<number>(LIVE_SEND_MS, (value) => {
    void runChange(() => {
      own.touch("outputGain");
      return commands.systemwideSetOutputGain(value);
    });
  });
  const trimControl = createHeldControl<number>(LIVE_SEND_MS, (value) => {
    void runChange(() => {
      own.touch("bypassTrim");
      return commands.systemwideSetBypassTrim(value);
    });
  });
  const trimStore = createTrimStore(settings);
  const storedTrim = createTrimLoader(trimStore);

  // The effects' own state: whether the page is shown, its poll, the notice timer, the newest poll.
  let alive = false;
  let poller: StatusPoller | null = null;
  let noticeTimer: ReturnType<typeof setTimeout> | null = null;
  let lastPoll: { state: PollState; issuedAt: number } | null = null;
  let flagSeen = false;
  let fetchingOutputs = false;
  let followLoad: ((slug: string) => void) | null = null;

  const flagOn = () => view().status?.flag_enabled === true;
  const nameOf = (slug: string) => state().library.profiles.find((p) => p.slug === slug)?.name ?? slug;

  /** What an answer to a request marked `issuedAt` must leave alone. */
  const holdsAt = (issuedAt: number): Holds => ({
    intensity: own.keeps("intensity", issuedAt, intensityControl.held()),
    gain: own.keeps("outputGain", issuedAt, gainControl.held()),
    trim: own.keeps("bypassTrim", issuedAt, trimControl.held()),
    bypass: own.keeps("bypass", issuedAt),
    mono: own.keeps("mono", issuedAt),
    dim: own.keeps("dim", issuedAt),
    currentOutput: own.keeps("currentOutput", issuedAt),
  });

  // ---- notices ----

  const showNotice = (text: string) => {
    clear(noticeTimer);
    dispatch({ type: "notice", text });
    noticeTimer = setTimeout(() => {
      noticeTimer = null;
      dispatch({ type: "notice-cleared" });
    }, NOTICE_MS);
  };

  // ---- statuses ----

  /** The switch seen turning on with no outputs known: fetch them. */
  const seeStatus = (status: SystemwideStatus) => {
    const wasOn = flagSeen;
    flagSeen = status.flag_enabled === true;
    if (flagSeen && !wasOn && view().outputs.length === 0 && !fetchingOutputs)
      void refreshOutputs().catch(() => undefined);
  };

  const ownAnswer = (status: SystemwideStatus, issuedAt: number) => {
    seeStatus(status);
    dispatch({ type: "own-answer", status, holds: holdsAt(issuedAt) });
  };

  const onPollState = (poll: PollState, issuedAt: number) => {
    lastPoll = { state: poll, issuedAt };
    if (poll.status) seeStatus(poll.status);
    dispatch({ type: "poll-answered", poll, holds: holdsAt(issuedAt), changesInFlight: own.inFlight() });
    if (poll.engineDied && poll.status) showNotice(engineDeathText(poll.status.last_bridge_fault));
    runChecks(true);
  };

  /** Re-reads the status and shows it even while a change of the page's own is counted. */
  const refreshAndAdopt = async (options: RefreshOptions) => {
    if (!poller) return;
    await poller.refresh(options);
    const status = lastPoll?.state.status;
    if (alive && status && lastPoll) dispatch({ type: "status-reread", status, holds: holdsAt(lastPoll.issuedAt) });
  };

  const refresh = async (options: RefreshOptions = {}) => {
    if (poller) await poller.refresh(options);
  };

  const suppress = (on: boolean) => poller?.suppressEngineDeath(on);

  // ---- the change road ----

  const runChange = (command: () => Promise<SystemwideStatus>): Promise<boolean> => {
    if (!active) return Promise.resolve(false);
    return own
      .change(async (send) => {
        try {
          const { answer, issuedAt } = await send(command);
          if (alive) ownAnswer(answer, issuedAt);
          return true;
        } catch (error) {
          if (!alive) return false;
          dispatch({ type: "failed-while-degraded" });
          showNotice(systemwideErrorMessage(error));
          suppress(true);
          try {
            await refreshAndAdopt({ driver: true, expected: true });
          } finally {
            suppress(false);
          }
          return false;
        }
      })
      .finally(() => {
        if (alive) runChecks();
      });
  };

  const fireChange = (command: () => Promise<SystemwideStatus>) => {
    if (!flagOn()) return;
    void runChange(command);
  };

  const refreshOutputs = async (): Promise<void> => {
    fetchingOutputs = true;
    try {
      const list = await commands.systemwideListOutputs();
      if (alive) dispatch({ type: "outputs-listed", outputs: realOutputs(Array.isArray(list) ? list : []) });
    } finally {
      fetchingOutputs = false;
    }
  };

  /** The landing level for `slug`, handed out once. */
  const takeLanded = (slug: string): number | null => {
    const landed = state().landed;
    if (!landed || landed.slug !== slug) return null;
    dispatch({ type: "landed-taken", slug });
    return landed.level;
  };

  const selectProfile = (send: Send, slug: string) =>
    send(() => commands.systemwideSelectProfile(slug, view().outputs.map(optionSel), takeLanded(slug)));

  // ---- power, outputs, profiles ----

  /** Turns correction on with `output`: reads the default output, enables, takes a fresh status. */
  const enable = async (send: Send, slug: string, output: OutputSel) => {
    try {
      const currentDefault = await commands.systemwideGetCurrentDefaultOutput().catch(() => null);
      const { answer, issuedAt } = await send(
        () => commands.systemwideEnable(slug, output, null, currentDefault ?? null),
        "currentOutput",
      );
      if (!alive) return;
      ownAnswer(answer, issuedAt);
      await refresh();
    } catch (error) {
      if (!alive) return;
      showNotice(systemwideErrorMessage(error));
      await refreshAndAdopt({ driver: true });
    }
  };

  const enableWith = async (chosen: OutputSel) => {
    const slug = state().library.loadedSlug;
    if (!slug) {
      showNotice(NOTICE_LOAD_PROFILE_FIRST);
      return;
    }
    await own.change((send) => enable(send, slug, selOf(chosen)), { busy: true });
    if (alive) runChecks();
  };

  const disable = async () => {
    suppress(true);
    try {
      await own.change(
        async (send) => {
          try {
            const { answer, issuedAt } = await send(() => commands.systemwideDisable());
            if (!alive) return;
            ownAnswer(answer, issuedAt);
            await refresh({ expected: true });
          } catch (error) {
            if (!alive) return;
            showNotice(systemwideErrorMessage(error));
            await refreshAndAdopt({ expected: true, driver: true });
          }
        },
        { busy: true },
      );
    } finally {
      suppress(false);
    }
    if (alive) runChecks();
  };

  const powerToggle = async () => {
    if (!active || own.busy() || !flagOn()) return;
    const status = view().status as SystemwideStatus;
    if (routingOf(status) === "engaged") {
      await disable();
      return;
    }
    if (!state().library.loadedSlug) {
      showNotice(NOTICE_LOAD_PROFILE_FIRST);
      return;
    }
    const candidate = view().currentOutput ?? status.state?.current_output ?? null;
    // Busy from the press on, before the output list is asked: a second press meanwhile is ignored.
    const enabled = await own.change(
      async (send) => {
        await refreshOutputs().catch(() => undefined);
        if (!alive) return false;
        if (!candidate || !hasOutput(view().outputs, candidate)) {
          if (candidate) showNotice(NOTICE_SAVED_OUTPUT_GONE);
          dispatch({ type: "output-menu", open: true, engageAfterPick: true });
          return false;
        }
        // The profile loaded now, as a press after the list was read would take it.
        const slug = state().library.loadedSlug;
        if (!slug) {
          showNotice(NOTICE_LOAD_PROFILE_FIRST);
          return false;
        }
        await enable(send, slug, selOf(candidate));
        return true;
      },
      { busy: true },
    );
    if (enabled && alive) runChecks();
  };

  const pickOutput = async (sel: OutputSel) => {
    const engage = state().engageAfterPick;
    dispatch({ type: "output-menu", open: false });
    if (!active) {
      // A plain browser preview only shows the choice.
      dispatch({ type: "user-changed", values: { currentOutput: sel } });
      return;
    }
    if (!flagOn()) return;
    const output = selOf(sel);
    const ok = await runChange(() => {
      own.touch("currentOutput");
      return commands.systemwideSelectOutput(output);
    });
    if (ok && engage && alive) await enableWith(output);
  };

  const pickProfile = async (slug: string) => {
    if (!active || !flagOn()) return;
    dispatch({ type: "profile-requested", slug });
    await own.change(async (send) => {
      try {
        await refreshOutputs().catch(() => undefined);
        const { answer: outcome, issuedAt } = await selectProfile(send, slug);
        if (!alive) return;
        ownAnswer(outcome.status, issuedAt);
        const trim = storedTrim.known();
        if (trim && trim.slug === slug) {
          storedTrim.markPushed(slug);
          pushTrim(trim.db);
        }
        openPickerFor(slug, outcome);
      } catch (error) {
        if (alive) showNotice(systemwideErrorMessage(error));
      }
    });
    if (alive) runChecks();
  };

  /** A profile whose output must be picked names it and opens the output menu. */
  const openPickerFor = (slug: string, outcome: SelectProfileOutcome) => {
    if (resolutionAction(outcome.resolution).kind !== "open-picker") return;
    const name = nameOf(slug);
    showNotice(outcome.resolution.kind === "unavailable" ? noticeProfileOutputGone(name) : noticeProfileNoOutput(name));
    dispatch({ type: "output-menu", open: true });
  };

  const toggleOutputMenu = async () => {
    if (view().outputMenuOpen) {
      closeOutputMenu();
      return;
    }
    if (active) {
      // The read-only list is asked whatever the switch says; nothing changing is sent.
      try {
        await refreshOutputs();
      } catch (error) {
        if (alive) showNotice(systemwideErrorMessage(error));
      }
      if (!alive) return;
    }
    dispatch({ type: "output-menu", open: true });
  };

  const closeOutputMenu = () => dispatch({ type: "output-menu", open: false });

  // ---- follow rule, auto-engage, trim push ----

  /** The follow rule runs on new polled statuses and loaded-profile changes only. */
  const runChecks = (follow = false) => {
    if (!alive) return;
    if (follow) runFollow();
    const s = state();
    if (
      shouldAutoEngageAfterCorrection({
        landedFromCorrection: landing.fromCorrection === true,
        fired: s.autoEngageFired,
        busy: s.view.busy,
        swActive: active,
        hasProfile: s.library.loadedSlug !== null,
        status: s.view.status,
        driver: s.view.driver,
      })
    ) {
      dispatch({ type: "auto-engage-fired" });
      void powerToggle();
    }
    pushTrimIfEngaged();
  };

  const runFollow = () => {
    const s = state();
    const step = followStep({
      active,
      status: s.view.status,
      firstChoiceMade: s.library.firstChoiceMade,
      changesInFlight: own.inFlight(),
      busy: s.view.busy,
      loadedSlug: s.library.loadedSlug,
      confirmedSlug: s.confirmedSlug,
      requestedSlug: s.requestedSlug,
      listedSlugs: s.library.profiles.map((p) => p.slug),
      fromCorrection: landing.fromCorrection === true,
      landedFollowDone: s.landedFollowDone,
    });
    dispatch({ type: "followed", step });
    if (step.kind === "confirm") {
      if (step.landedReselect) {
        const { slug, unmute } = step;
        fireChange(async () => {
          await refreshOutputs().catch(() => undefined);
          const outcome = await commands.systemwideSelectProfile(slug, view().outputs.map(optionSel), takeLanded(slug));
          return unmute ? commands.systemwideSetMute(false) : outcome.status;
        });
      } else {
        takeLanded(step.slug);
        if (step.unmute) fireChange(() => commands.systemwideSetMute(false));
      }
    } else if (step.kind === "adopt") {
      loadTrimFor(step.slug);
      followLoad?.(step.slug);
      if (step.unmute) fireChange(() => commands.systemwideSetMute(false));
    } else if (step.kind === "push") {
      void pickProfile(step.slug);
    }
  };

  const pushTrimIfEngaged = () => {
    const status = view().status;
    if (!storedTrim.known() || !status || !status.flag_enabled || routingOf(status) !== "engaged") return;
    const trim = storedTrim.takeForPush(status.state?.active_profile);
    if (trim) pushTrim(trim.db);
  };

  /** Sends a profile's stored trim to the engine. */
  const pushTrim = (db: number) =>
    fireChange(() => {
      own.touch("bypassTrim");
      return commands.systemwideSetBypassTrim(db);
    });

  // ---- the stored trim of the loaded profile ----

  const loadTrimFor = (slug: string | null) => {
    if (!slug) {
      storedTrim.reset();
      dispatch({ type: "trim-loaded", db: 0 });
      return;
    }
    storedTrim.load(slug, (db) => {
      if (!alive || state().library.loadedSlug !== slug) return;
      storedTrim.settle({ slug, db });
      dispatch({ type: "trim-loaded", db: trimLoadPaintDb(db) });
      pushTrimIfEngaged();
    });
  };

  // ---- live controls ----

  /** The user moved a control: shown at once, stamped so no older answer moves it back. */
  const userChanged = (stamp: Parameters<typeof own.touch>[0], values: Partial<UserValues>) => {
    own.touch(stamp);
    dispatch({ type: "user-changed", values });
  };

  const setIntensity = (level: number) => {
    if (!isLevel(level) || level === view().intensity) return;
    userChanged("intensity", { intensity: level });
    if (!active || !flagOn()) return;
    intensityControl.push({ level, slug: state().library.loadedSlug });
  };

  const setOutputGain = (db: number) => {
    const gain = quantiseGain(db);
    if (!Number.isFinite(gain)) return;
    userChanged("outputGain", { outputGainDb: gain });
    if (!active || !flagOn()) return;
    gainControl.push(gain);
  };

  const setBypassTrim = (db: number) => {
    const ceiling = active ? view().trimCeilingDb : BYPASS_TRIM_MAX_DB;
    const trim = clampBypassTrim(db, ceiling);
    if (trim === view().bypassTrimDb) return;
    userChanged("bypassTrim", { bypassTrimDb: trim });
    if (active && flagOn()) trimControl.push(trim);
    const slug = state().library.loadedSlug;
    if (slug) {
      trimStore.save(slug, trim);
      storedTrim.edited(slug, trim);
    }
  };

  // A refused switch stays where the user put it; the notice and the re-read status tell.
  const flip = (key: "bypassed" | "mono" | "dim", send: (on: boolean) => Promise<SystemwideStatus>) => {
    const on = !view()[key];
    userChanged(key === "bypassed" ? "bypass" : key, { [key]: on });
    fireChange(() => send(on));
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
          dispatch({ type: "driver-answered", driver });
          runChecks();
        },
      });
    },
    stop() {
      alive = false;
      poller?.stop();
      poller = null;
      for (const control of [intensityControl, gainControl, trimControl]) control.cancel();
      clear(noticeTimer);
      noticeTimer = null;
      // The stored trim is the one pending change that must not be lost when the page goes.
      trimStore.flush();
    },
    setLibrary(next) {
      const library = state().library;
      if (
        next.loadedSlug === library.loadedSlug &&
        next.firstChoiceMade === library.firstChoiceMade &&
        next.profiles === library.profiles
      ) {
        return;
      }
      const changed = next.loadedSlug !== library.loadedSlug;
      dispatch({ type: "library-changed", library: next });
      if (changed) loadTrimFor(next.loadedSlug);
      runChecks(true);
    },
    onFollowLoad(handler) {
      followLoad = handler;
    },
    runChange,
    fireChange,
    powerToggle,
    pickOutput,
    pickProfile,
    toggleOutputMenu,
    closeOutputMenu,
    setProfileMenuOpen(open) {
      dispatch({ type: "profile-menu", open });
    },
    dismissNotice() {
      if (view().notice?.kind !== "ordinary") return;
      clear(noticeTimer);
      noticeTimer = null;
      dispatch({ type: "notice-cleared" });
    },
    setIntensity,
    setRailDragging(dragging) {
      intensityControl.setDragging(dragging);
    },
    endRailDrag(level) {
      intensityControl.setDragging(false);
      dispatch({ type: "rail-drag-ended" });
      setIntensity(level);
    },
    setOutputGain,
    setGainDragging(dragging) {
      gainControl.setDragging(dragging);
    },
    setBypassTrim,
    setTrimDragging(dragging) {
      trimControl.setDragging(dragging);
    },
    toggleBypass: () => flip("bypassed", (on) => commands.systemwideSetBypass(on)),
    toggleMono: () => flip("mono", (on) => commands.systemwideSetMono(on)),
    toggleDim: () => flip("dim", (on) => commands.systemwideSetDim(on)),
  };
}
