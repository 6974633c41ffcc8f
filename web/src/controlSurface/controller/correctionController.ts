// The Control Surface's correction controller: the shell around a pure reducer
// (correctionState.ts). The reducer holds what the page shows and the follow rule's bookkeeping;
// the shell sends the commands and tells the reducer what happened: a poll answered, an answer
// to one of the page's own commands, the user changing a control. Its parts, one concern each:
//   - the status feed (systemwide/statusFeed.ts): the poll, started and stopped with the page;
//   - the own changes (ownChanges.ts, on systemwide/ownChange.ts): every change of the page's
//     own counted in flight (or busy for an enable or disable), stamped, and answered into the
//     reducer with the values it must leave alone; the live controls' held sends go through it;
//   - the library mirror (libraryMirror.ts): the library as the page tells it and the follow
//     rule, with the loaded profile's stored trim (loadedTrim.ts);
//   - the switch and the output menu (power.ts), the output list (outputList.ts) and the timed
//     notice line (notices.ts).
// This file wires them and holds the profile pick and the live controls. The page reaches the controller through
// useCorrectionController; timing and race rules are driven with a fake clock in its suite.

import {
  isLevel,
  optionSel,
  resolutionAction,
  shouldAutoEngageAfterCorrection,
  systemwideErrorMessage,
} from "../../systemwide/rules";
import type { OutputSel, SelectProfileOutcome, SystemwideStatus } from "../../systemwide/types";
import type { ProfileSettingsStore, SystemwideCommands } from "../../systemwide/monitoring/monitoring";
import { BYPASS_TRIM_MAX_DB, clampBypassTrim } from "../../systemwide/monitoring/monitorRules";
import { createOwnChanges, type StampedValue } from "../../systemwide/ownChange";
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
import { createCorrectionChanges } from "./ownChanges";
import { createPower } from "./power";
import { engineDeathText, noticeProfileNoOutput, noticeProfileOutputGone } from "./rules";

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

export function createCorrectionController(deps: ControllerDeps, landing: LandingOptions = {}): CorrectionController {
  const { commands, active } = deps;
  const fromCorrection = landing.fromCorrection === true;
  const store: CorrectionStore = createViewStore(correctionReducer, initialCorrectionState(active, landing));
  const { dispatch, state, view } = store;
  const own = createOwnChanges({ onBusy: (on) => dispatch({ type: "busy", on }) });
  const alive = () => feed.alive();
  const flagOn = () => view().status?.flag_enabled === true;

  const feed = createStatusFeed({
    active,
    clock: own.clock,
    commands,
    onState(poll, issuedAt) {
      if (poll.status) outputs.see(poll.status);
      dispatch({ type: "poll-answered", poll, holds: changes.holdsAt(issuedAt), changesInFlight: own.inFlight() });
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
  const changes = createCorrectionChanges({
    active,
    store,
    own,
    feed,
    commands,
    notices,
    outputs,
    runChecks: () => runChecks(),
  });
  const { runChange, fireChange } = changes;
  const trim = createLoadedTrim({ store, own, alive, settings: deps.settings, commands, fireChange });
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
    takeLanded: (slug) => takeLanded(slug),
    runChecks: (follow) => runChecks(follow),
  });
  const power = createPower({
    active,
    store,
    own,
    feed,
    commands,
    notices,
    outputs,
    changes,
    runChecks: () => runChecks(),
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
      void power.powerToggle();
    }
    trim.pushIfEngaged();
  };

  // ---- profiles ----

  /** The landing level for `slug`, handed out once. */
  const takeLanded = (slug: string): number | null => {
    const landed = state().landed;
    if (!landed || landed.slug !== slug) return null;
    dispatch({ type: "landed-taken", slug });
    return landed.level;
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
        changes.ownAnswer(outcome.status, issuedAt);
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
    changes.intensity.push({ level, slug: state().library.loadedSlug });
  };

  const setOutputGain = (db: number) => {
    const gain = quantiseGain(db);
    if (!Number.isFinite(gain)) return;
    userChanged("outputGain", { outputGainDb: gain });
    if (!active || !flagOn()) return;
    changes.gain.push(gain);
  };

  const setBypassTrim = (db: number) => {
    const ceiling = active ? view().bypassTrimMaxDb : BYPASS_TRIM_MAX_DB;
    const value = clampBypassTrim(db, ceiling);
    if (value === view().bypassTrimDb) return;
    userChanged("bypassTrim", { bypassTrimDb: value });
    if (active && flagOn()) changes.trim.push(value);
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
      for (const control of [changes.intensity, changes.gain, changes.trim]) control.cancel();
      notices.stop();
      // The stored trim is the one pending change that must not be lost when the page goes.
      trim.flush();
    },
    setLibrary: library.set,
    onFollowLoad: library.onFollowLoad,
    runChange,
    fireChange,
    ...power,
    pickProfile,
    setProfileMenuOpen(open) {
      dispatch({ type: "profile-menu", open });
    },
    dismissNotice: notices.dismiss,
    setIntensity,
    setRailDragging(dragging) {
      changes.intensity.setDragging(dragging);
    },
    endRailDrag(level) {
      changes.intensity.setDragging(false);
      dispatch({ type: "rail-drag-ended" });
      setIntensity(level);
    },
    setOutputGain,
    setGainDragging(dragging) {
      changes.gain.setDragging(dragging);
    },
    setBypassTrim,
    setTrimDragging(dragging) {
      changes.trim.setDragging(dragging);
    },
    toggleBypass: () => flip("bypass", (on) => commands.systemwideSetBypass(on)),
    toggleMono: () => flip("mono", (on) => commands.systemwideSetMono(on)),
    toggleDim: () => flip("dim", (on) => commands.systemwideSetDim(on)),
  };
}
