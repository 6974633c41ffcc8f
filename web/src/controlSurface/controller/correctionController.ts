// The Control Surface's correction controller: the shell around a pure reducer
// (correctionState.ts). The reducer holds what the page shows and the follow rule's bookkeeping;
// the shell sends the commands and tells the reducer what happened: a poll answered, an answer
// to one of the page's own commands, the user changing a control. Its parts, one concern each:
//   - the status feed (systemwide/statusFeed.ts): the poll, started and stopped with the page;
//   - the own changes (systemwide/ownChange.ts): every change of the page's own counted in
//     flight (or busy for an enable or disable), stamped, and answered into the reducer with the
//     values it must leave alone; the live controls' held sends go through it;
//   - the library mirror (libraryMirror.ts): the library as the page tells it and the follow
//     rule, with the loaded profile's stored trim (loadedTrim.ts);
//   - the output list (outputList.ts) and the timed notice line (notices.ts).
// This file wires them and holds the user's actions. The page reaches the controller through
// useCorrectionController; timing and race rules are driven with a fake clock in its suite.

import {
  isLevel,
  optionSel,
  resolutionAction,
  routingOf,
  shouldAutoEngageAfterCorrection,
  systemwideErrorMessage,
} from "../../systemwide/rules";
import type { RefreshOptions } from "../../systemwide/statusPoll";
import type { OutputSel, SelectProfileOutcome, SystemwideStatus } from "../../systemwide/types";
import {
  createHeldControl,
  LIVE_SEND_MS,
  type ProfileSettingsStore,
  type SystemwideCommands,
} from "../../systemwide/monitoring/monitoring";
import { BYPASS_TRIM_MAX_DB, clampBypassTrim } from "../../systemwide/monitoring/monitorRules";
import { createOwnChanges, type Send, type StampedValue } from "../../systemwide/ownChange";
import { createStatusFeed } from "../../systemwide/statusFeed";
import { createViewStore } from "../../systemwide/viewStore";
import { quantiseGain } from "../controls/gainRules";
import {
  correctionReducer,
  initialCorrectionState,
  type ControllerView,
  type CorrectionStore,
  type LibraryState,
  type UserValues,
} from "./correctionState";
import { createLibraryMirror } from "./libraryMirror";
import { createLoadedTrim } from "./loadedTrim";
import { createNotices } from "./notices";
import { createOutputList } from "./outputList";
import {
  engineDeathText,
  hasOutput,
  NOTICE_LOAD_PROFILE_FIRST,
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
  const { commands, active } = deps;
  const fromCorrection = landing.fromCorrection === true;
  const store: CorrectionStore = createViewStore(correctionReducer, initialCorrectionState(active, landing));
  const { dispatch, state, view } = store;
  const own = createOwnChanges({ onBusy: (on) => dispatch({ type: "busy", on }) });
  const alive = () => feed.alive();
  const flagOn = () => view().status?.flag_enabled === true;

  // ---- the status feed ----

  const feed = createStatusFeed({
    active,
    clock: own.clock,
    commands,
    onState(poll, issuedAt) {
      if (poll.status) outputs.see(poll.status);
      dispatch({ type: "poll-answered", poll, holds: holdsAt(issuedAt), changesInFlight: own.inFlight() });
      if (poll.engineDied && poll.status) notices.show(engineDeathText(poll.status.last_bridge_fault));
      runChecks(true);
    },
    onDriver(driver) {
      dispatch({ type: "driver-answered", driver });
      runChecks();
    },
  });
  const notices = createNotices({ dispatch, ordinaryShown: () => view().notice?.kind === "ordinary" });
  const outputs = createOutputList({ commands, alive, known: () => view().outputs.length, dispatch });

  /** Re-reads the status and shows it even while a change of the page's own is counted. */
  const refreshAndAdopt = async (options: RefreshOptions) => {
    await feed.refresh(options);
    const latest = feed.latest();
    const status = latest?.state.status;
    if (alive() && status && latest) dispatch({ type: "status-reread", status, holds: holdsAt(latest.issuedAt) });
  };

  // ---- own changes ----

  // Held values and their pending sends: the latest of a burst goes out LIVE_SEND_MS after its first change.
  const heldSend = <T>(stamp: StampedValue, command: (value: T) => Promise<SystemwideStatus>) =>
    createHeldControl<T>(LIVE_SEND_MS, (value) => {
      void runChange(() => {
        own.touch(stamp);
        return command(value);
      });
    });
  const intensityControl = heldSend<{ level: number; slug: string | null }>("intensity", (p) =>
    commands.systemwideSetIntensity(p.level, p.slug),
  );
  const gainControl = heldSend<number>("outputGain", (db) => commands.systemwideSetOutputGain(db));
  const trimControl = heldSend<number>("bypassTrim", (db) => commands.systemwideSetBypassTrim(db));

  /** What an answer to a request marked `issuedAt` must leave alone. */
  const holdsAt = (issuedAt: number) =>
    own.holdsAt(issuedAt, {
      intensity: intensityControl.held(),
      outputGain: gainControl.held(),
      bypassTrim: trimControl.held(),
    });

  const ownAnswer = (status: SystemwideStatus, issuedAt: number) => {
    outputs.see(status);
    dispatch({ type: "own-answer", status, holds: holdsAt(issuedAt) });
  };

  const runChange = (command: () => Promise<SystemwideStatus>): Promise<boolean> => {
    if (!active) return Promise.resolve(false);
    return own
      .change(async (send) => {
        try {
          const { answer, issuedAt } = await send(command);
          if (alive()) ownAnswer(answer, issuedAt);
          return true;
        } catch (error) {
          if (!alive()) return false;
          dispatch({ type: "failed-while-degraded" });
          notices.show(systemwideErrorMessage(error));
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
        if (alive()) runChecks();
      });
  };

  const fireChange = (command: () => Promise<SystemwideStatus>) => {
    if (!flagOn()) return;
    void runChange(command);
  };

  // ---- the library mirror ----

  const trim = createLoadedTrim({ store, own, alive, settings: deps.settings, commands, fireChange });

  /** The landing level for `slug`, handed out once. */
  const takeLanded = (slug: string): number | null => {
    const landed = state().landed;
    if (!landed || landed.slug !== slug) return null;
    dispatch({ type: "landed-taken", slug });
    return landed.level;
  };

  const library = createLibraryMirror({
    active,
    fromCorrection,
    store,
    own,
    commands,
    outputs,
    trim,
    fireChange,
    pickProfile: (slug) => pickProfile(slug),
    takeLanded,
    runChecks: (follow) => runChecks(follow),
  });

  /** After a change: the follow rule (on new polled statuses and library changes only), auto-engage, the trim push. */
  const runChecks = (follow = false) => {
    if (!alive()) return;
    if (follow) library.follow();
    const s = state();
    if (
      shouldAutoEngageAfterCorrection({
        landedFromCorrection: fromCorrection,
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
    trim.pushIfEngaged();
  };

  // ---- power, outputs, profiles ----

  /** Turns correction on with `output`: reads the default output, enables, takes a fresh status. */
  const enable = async (send: Send, slug: string, output: OutputSel) => {
    try {
      const currentDefault = await commands.systemwideGetCurrentDefaultOutput().catch(() => null);
      const { answer, issuedAt } = await send(
        () => commands.systemwideEnable(slug, output, null, currentDefault ?? null),
        "currentOutput",
      );
      if (!alive()) return;
      ownAnswer(answer, issuedAt);
      await feed.refresh();
    } catch (error) {
      if (!alive()) return;
      notices.show(systemwideErrorMessage(error));
      await refreshAndAdopt({ driver: true });
    }
  };

  const enableWith = async (chosen: OutputSel) => {
    const slug = state().library.loadedSlug;
    if (!slug) {
      notices.show(NOTICE_LOAD_PROFILE_FIRST);
      return;
    }
    await own.change((send) => enable(send, slug, selOf(chosen)), { busy: true });
    if (alive()) runChecks();
  };

  const disable = async () => {
    feed.suppressEngineDeath(true);
    try {
      await own.change(
        async (send) => {
          try {
            const { answer, issuedAt } = await send(() => commands.systemwideDisable());
            if (!alive()) return;
            ownAnswer(answer, issuedAt);
            await feed.refresh({ expected: true });
          } catch (error) {
            if (!alive()) return;
            notices.show(systemwideErrorMessage(error));
            await refreshAndAdopt({ expected: true, driver: true });
          }
        },
        { busy: true },
      );
    } finally {
      feed.suppressEngineDeath(false);
    }
    if (alive()) runChecks();
  };

  const powerToggle = async () => {
    if (!active || own.busy() || !flagOn()) return;
    const status = view().status as SystemwideStatus;
    if (routingOf(status) === "engaged") {
      await disable();
      return;
    }
    if (!state().library.loadedSlug) {
      notices.show(NOTICE_LOAD_PROFILE_FIRST);
      return;
    }
    const candidate = view().currentOutput ?? status.state?.current_output ?? null;
    // Busy from the press on, before the output list is asked: a second press meanwhile is ignored.
    const enabled = await own.change(
      async (send) => {
        await outputs.refresh().catch(() => undefined);
        if (!alive()) return false;
        if (!candidate || !hasOutput(view().outputs, candidate)) {
          if (candidate) notices.show(NOTICE_SAVED_OUTPUT_GONE);
          dispatch({ type: "output-menu", open: true, engageAfterPick: true });
          return false;
        }
        // The profile loaded now, as a press after the list was read would take it.
        const slug = state().library.loadedSlug;
        if (!slug) {
          notices.show(NOTICE_LOAD_PROFILE_FIRST);
          return false;
        }
        await enable(send, slug, selOf(candidate));
        return true;
      },
      { busy: true },
    );
    if (enabled && alive()) runChecks();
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
    if (ok && engage && alive()) await enableWith(output);
  };

  const pickProfile = async (slug: string) => {
    if (!active || !flagOn()) return;
    dispatch({ type: "profile-requested", slug });
    await own.change(async (send) => {
      try {
        await outputs.refresh().catch(() => undefined);
        const available = view().outputs.map(optionSel);
        const { answer: outcome, issuedAt } = await send(() =>
          commands.systemwideSelectProfile(slug, available, takeLanded(slug)),
        );
        if (!alive()) return;
        ownAnswer(outcome.status, issuedAt);
        trim.selected(slug);
        openPickerFor(slug, outcome);
      } catch (error) {
        if (alive()) notices.show(systemwideErrorMessage(error));
      }
    });
    if (alive()) runChecks();
  };

  /** A profile whose output must be picked names it and opens the output menu. */
  const openPickerFor = (slug: string, outcome: SelectProfileOutcome) => {
    if (resolutionAction(outcome.resolution).kind !== "open-picker") return;
    const name = state().library.profiles.find((p) => p.slug === slug)?.name ?? slug;
    notices.show(
      outcome.resolution.kind === "unavailable" ? noticeProfileOutputGone(name) : noticeProfileNoOutput(name),
    );
    dispatch({ type: "output-menu", open: true });
  };

  const closeOutputMenu = () => dispatch({ type: "output-menu", open: false });

  const toggleOutputMenu = async () => {
    if (view().outputMenuOpen) {
      closeOutputMenu();
      return;
    }
    if (active) {
      // The read-only list is asked whatever the switch says; nothing changing is sent.
      try {
        await outputs.refresh();
      } catch (error) {
        if (alive()) notices.show(systemwideErrorMessage(error));
      }
      if (!alive()) return;
    }
    dispatch({ type: "output-menu", open: true });
  };

  // ---- live controls ----

  /** The user moved a control: shown at once, stamped so no older answer moves it back. */
  const userChanged = (stamp: StampedValue, values: Partial<UserValues>) => {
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
    const ceiling = active ? view().bypassTrimMaxDb : BYPASS_TRIM_MAX_DB;
    const value = clampBypassTrim(db, ceiling);
    if (value === view().bypassTrimDb) return;
    userChanged("bypassTrim", { bypassTrimDb: value });
    if (active && flagOn()) trimControl.push(value);
    trim.edited(value);
  };

  // A refused switch stays where the user put it; the notice and the re-read status tell.
  const flip = (key: "bypass" | "mono" | "dim", send: (on: boolean) => Promise<SystemwideStatus>) => {
    const on = !view()[key];
    userChanged(key, { [key]: on });
    fireChange(() => send(on));
  };

  return {
    getView: view,
    subscribe: store.subscribe,
    start: () => feed.start(),
    stop() {
      feed.stop();
      for (const control of [intensityControl, gainControl, trimControl]) control.cancel();
      notices.stop();
      // The stored trim is the one pending change that must not be lost when the page goes.
      trim.flush();
    },
    setLibrary: library.set,
    onFollowLoad: library.onFollowLoad,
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
    dismissNotice: notices.dismiss,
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
    toggleBypass: () => flip("bypass", (on) => commands.systemwideSetBypass(on)),
    toggleMono: () => flip("mono", (on) => commands.systemwideSetMono(on)),
    toggleDim: () => flip("dim", (on) => commands.systemwideSetDim(on)),
  };
}
