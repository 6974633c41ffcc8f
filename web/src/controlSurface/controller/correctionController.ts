// The Control Surface's correction controller: the values the page shows, how it takes over the
// native status, and the one road every change takes to the native side. It is a plain store
// (no React) so its timing and race rules can be driven with a fake clock; the page reaches it
// through useCorrectionController.
//
// Ordering: a polled status is adopted only while none of the page's own changes is in flight
// and no enable/disable runs, so a poll answered before a change never undoes it; a value the
// user is editing (held) is never overwritten by any status; and an answer to a request that
// went out before a value's latest change never moves that value (changeStamps), so a slow poll
// answered after the page's own change cannot take the control back to where it was.

import {
  isLevel,
  optionSel,
  realOutputs,
  resolutionAction,
  routingOf,
  shouldAdoptPollStatus,
  shouldAutoEngageAfterCorrection,
  swAdoptPlan,
  systemwideErrorMessage,
} from "../../systemwide/rules";
import type { PollState, RefreshOptions, StatusPoller } from "../../systemwide/statusPoll";
import type { DriverStatus, OutputOption, OutputSel, SystemwideStatus } from "../../systemwide/types";
import {
  clearTimer as clear,
  createHeldControl,
  createInFlight,
  createTrimLoader,
  createRequestClock,
  createTrimStore,
  createViewStore,
  flipSwitch,
  LIVE_SEND_MS,
  startMarkedPoller,
  type ProfileSettingsStore,
  type StampedValue,
  type SystemwideCommands,
} from "../../systemwide/monitoring/monitoring";
import {
  BYPASS_TRIM_MAX_DB,
  clampBypassTrim,
  monitorAdoptPlan,
  trimLoadPaintDb,
} from "../../systemwide/monitoring/monitorRules";
import { clampGain, quantiseGain } from "../controls/gainRules";
import {
  degradationText,
  engineDeathText,
  followStep,
  hasOutput,
  NOTICE_LOAD_PROFILE_FIRST,
  NOTICE_MS,
  NOTICE_SAVED_OUTPUT_GONE,
  noticeProfileNoOutput,
  noticeProfileOutputGone,
  sameOutput,
  statusDiverges,
} from "./rules";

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

/** What the controller needs to know of the profile library. */
export interface ProfileRef {
  slug: string;
  name: string;
}

export interface LibraryState {
  loadedSlug: string | null;
  profiles: readonly ProfileRef[];
  firstChoiceMade: boolean;
}

export interface Notice {
  text: string;
  /** A degradation text has no dismiss button and never times out. */
  kind: "ordinary" | "degradation";
}

export interface ControllerView {
  active: boolean;
  status: SystemwideStatus | null;
  reachable: boolean;
  /** The status has been asked once and answered (or failed); always true while inactive. */
  statusRead: boolean;
  driver: DriverStatus | null;
  flagOn: boolean;
  intensity: number;
  bypassed: boolean;
  userBypass: boolean;
  degradation: unknown;
  mono: boolean;
  dim: boolean;
  outputGainDb: number;
  bypassTrimDb: number;
  trimCeilingDb: number;
  trimCeilingKnown: boolean;
  outputs: OutputOption[];
  currentOutput: OutputSel | null;
  busy: boolean;
  notice: Notice | null;
  outputMenuOpen: boolean;
  profileMenuOpen: boolean;
  /** The native side has played another profile than the loaded one for two statuses running. */
  divergent: boolean;
  /** Counts the ends of rail drags, so the library can report each one. */
  railDragEnds: number;
  loadedSlug: string | null;
  profiles: readonly ProfileRef[];
}

/** Shown by the output menu in a plain browser, where no device can be asked. */
export const SAMPLE_OUTPUTS: OutputOption[] = [
  { device_uid: "sample.builtin", device_label: "Built-in Output", ch_l: 0, ch_r: 1, pair_label: "1 & 2" },
  { device_uid: "sample.usb", device_label: "USB Audio Interface", ch_l: 0, ch_r: 1, pair_label: "1 & 2" },
  { device_uid: "sample.usb", device_label: "USB Audio Interface", ch_l: 2, ch_r: 3, pair_label: "3 & 4" },
  { device_uid: "sample.hdmi", device_label: "HDMI Display", ch_l: 0, ch_r: 1, pair_label: "1 & 2" },
];

type Timer = ReturnType<typeof setTimeout>;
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
  const { commands, settings, active } = deps;
  const landedLevel = isLevel(landing.landedLevel) ? landing.landedLevel : null;

  const store = createViewStore<ControllerView>(
    {
      active,
      status: null,
      reachable: false,
      statusRead: !active,
      driver: null,
      flagOn: false,
      intensity: landedLevel ?? 5,
      bypassed: false,
      userBypass: false,
      degradation: null,
      mono: false,
      dim: false,
      outputGainDb: 0,
      bypassTrimDb: 0,
      trimCeilingDb: BYPASS_TRIM_MAX_DB,
      trimCeilingKnown: !active,
      outputs: active ? [] : SAMPLE_OUTPUTS,
      currentOutput: null,
      busy: false,
      notice: null,
      outputMenuOpen: false,
      profileMenuOpen: false,
      divergent: false,
      railDragEnds: 0,
      loadedSlug: null,
      profiles: [],
    },
    (next) => {
      next.flagOn = next.status?.flag_enabled === true;
    },
  );
  const set = store.set;

  let alive = false;
  let poller: StatusPoller | null = null;
  let lastPoll: PollState | null = null;
  let lastFlagSeen = false;
  const inFlight = createInFlight();
  let engageAfterPick = false;
  let landed: { slug: string; level: number } | null =
    landing.landedProfile && landedLevel !== null ? { slug: landing.landedProfile, level: landedLevel } : null;
  let requestedSlug: string | null = null;
  let confirmedSlug: string | null = null;
  let landedFollowDone = false;
  let autoEngageFired = false;
  let library: LibraryState = { loadedSlug: null, profiles: [], firstChoiceMade: false };
  let followLoad: ((slug: string) => void) | null = null;
  let divergeCount = 0;
  let fetchingOutputs = false;

  const stamps = createRequestClock();
  const { issue } = stamps;
  // Held values and their pending sends: the latest of a burst goes out LIVE_SEND_MS after its first change.
  const intensityControl = createHeldControl<{ level: number; slug: string | null }>(LIVE_SEND_MS, (pending) => {
    void runChange(() => {
      stamps.touch("intensity");
      return commands.systemwideSetIntensity(pending.level, pending.slug);
    });
  });
  const gainControl = createHeldControl<number>(LIVE_SEND_MS, (value) => {
    void runChange(() => {
      stamps.touch("outputGain");
      return commands.systemwideSetOutputGain(value);
    });
  });
  const trimControl = createHeldControl<number>(LIVE_SEND_MS, (value) => {
    void runChange(() => {
      stamps.touch("bypassTrim");
      return commands.systemwideSetBypassTrim(value);
    });
  });
  const trimStore = createTrimStore(settings);
  const storedTrim = createTrimLoader(trimStore);
  let noticeTimer: Timer | null = null;
  // The mark of the status request last answered.
  let lastPollIssuedAt = 0;

  const view = (): ControllerView => store.get();
  const flagOn = () => view().status?.flag_enabled === true;
  const nameOf = (slug: string) => library.profiles.find((p) => p.slug === slug)?.name ?? slug;

  // ---- notices ----

  const currentDegradationNotice = (): Notice | null => {
    const text = degradationText(view().degradation, view().userBypass);
    return text ? { text, kind: "degradation" } : null;
  };

  const showNotice = (text: string) => {
    clear(noticeTimer);
    set({ notice: { text, kind: "ordinary" } });
    noticeTimer = setTimeout(() => {
      noticeTimer = null;
      set({ notice: currentDegradationNotice() });
    }, NOTICE_MS);
  };

  const syncDegradationNotice = () => {
    const wanted = currentDegradationNotice();
    const notice = view().notice;
    if (notice === null || notice.kind === "degradation") {
      if (notice?.text !== wanted?.text) set({ notice: wanted });
    }
  };

  // ---- adopting statuses ----

  const seeStatus = (status: SystemwideStatus) => {
    const wasOn = lastFlagSeen;
    lastFlagSeen = status.flag_enabled === true;
    if (lastFlagSeen && !wasOn && view().outputs.length === 0 && !fetchingOutputs)
      void refreshOutputs().catch(() => undefined);
  };

  /** Adopts `status`, answered to a request marked `issuedAt` (see changeStamps). */
  const adopt = (status: SystemwideStatus, issuedAt: number) => {
    const predates = (value: StampedValue) => stamps.predates(value, issuedAt);
    const plan = swAdoptPlan(status, {
      intensityHeld: intensityControl.held() || predates("intensity"),
      gainHeld: gainControl.held() || predates("outputGain"),
    });
    const monitor = monitorAdoptPlan(status, { trimHeld: trimControl.held() || predates("bypassTrim") });
    const next = status.state?.current_output ?? null;
    const keepBypass = predates("bypass");
    set({
      intensity: isLevel(plan.intensity) ? plan.intensity : view().intensity,
      bypassed: keepBypass ? view().bypassed : plan.bypass,
      userBypass: keepBypass ? view().userBypass : plan.userBypass === true,
      degradation: plan.degraded,
      mono: predates("mono") ? view().mono : plan.mono === true,
      outputGainDb: typeof plan.outputGainDb === "number" ? clampGain(plan.outputGainDb) : view().outputGainDb,
      dim: predates("dim") ? view().dim : monitor.dim,
      trimCeilingDb: monitor.bypassTrimMaxDb,
      trimCeilingKnown: monitor.bypassTrimLimitKnown,
      // The engine's trim belongs to the profile it plays; the control shows the loaded one's.
      bypassTrimDb:
        monitor.bypassTrimDb !== null &&
        (library.loadedSlug === null || status.state?.active_profile === library.loadedSlug)
          ? monitor.bypassTrimDb
          : view().bypassTrimDb,
      currentOutput: predates("currentOutput")
        ? view().currentOutput
        : next === null
          ? null
          : sameOutput(view().currentOutput, next)
            ? view().currentOutput
            : next,
    });
    syncDegradationNotice();
  };

  /** A status answered by one of the page's own commands, sent at `issuedAt`. */
  const adoptOwn = (status: SystemwideStatus, issuedAt: number) => {
    set({ status });
    seeStatus(status);
    adopt(status, issuedAt);
  };

  const onPollState = (state: PollState, issuedAt: number) => {
    lastPoll = state;
    lastPollIssuedAt = issuedAt;
    const status = state.status;
    if (status) seeStatus(status);
    divergeCount = statusDiverges(status, library.loadedSlug) ? divergeCount + 1 : 0;
    set({
      status,
      reachable: state.reachable,
      statusRead: true,
      flagOn: status?.flag_enabled === true,
      divergent: divergeCount >= 2,
    });
    if (state.engineDied && status) showNotice(engineDeathText(status.last_bridge_fault));
    if (status && shouldAdoptPollStatus({ active, status, mutationsInFlight: inFlight.count(), busy: view().busy })) {
      adopt(status, lastPollIssuedAt);
    }
    runChecks(true);
  };

  /** Re-reads the status and shows it even while a change of the page's own is counted. */
  const refreshAndAdopt = async (options: RefreshOptions) => {
    if (!poller) return;
    await poller.refresh(options);
    const status = lastPoll?.status;
    if (alive && status && status.flag_enabled) adopt(status, lastPollIssuedAt);
  };

  const refresh = async (options: RefreshOptions = {}) => {
    if (poller) await poller.refresh(options);
  };

  const suppress = (on: boolean) => poller?.suppressEngineDeath(on);

  // ---- the change road ----

  const runChange = async (command: () => Promise<SystemwideStatus>): Promise<boolean> => {
    if (!active) return false;
    inFlight.begin();
    try {
      const { answer, issuedAt } = issue(command);
      const status = await answer;
      if (alive) adoptOwn(status, issuedAt);
      return true;
    } catch (error) {
      if (!alive) return false;
      if (view().degradation !== null && view().degradation !== undefined) set({ bypassed: true });
      showNotice(systemwideErrorMessage(error));
      suppress(true);
      try {
        await refreshAndAdopt({ driver: true, expected: true });
      } finally {
        suppress(false);
      }
      return false;
    } finally {
      inFlight.end();
      if (alive) runChecks();
    }
  };

  const fireChange = (command: () => Promise<SystemwideStatus>) => {
    if (!flagOn()) return;
    void runChange(command);
  };

  const refreshOutputs = async (): Promise<void> => {
    fetchingOutputs = true;
    try {
      const list = await commands.systemwideListOutputs();
      if (alive) set({ outputs: realOutputs(Array.isArray(list) ? list : []) });
    } finally {
      fetchingOutputs = false;
    }
  };

  const takeLanded = (slug: string): number | null => {
    if (landed && landed.slug === slug) {
      const level = landed.level;
      landed = null;
      return level;
    }
    return null;
  };

  // ---- power, outputs, profiles ----

  const enableWith = async (chosen: OutputSel) => {
    // Exactly the three keys, whatever else the record that named the output carried.
    const output: OutputSel = { device_uid: chosen.device_uid, ch_l: chosen.ch_l, ch_r: chosen.ch_r };
    const slug = library.loadedSlug;
    if (!slug) {
      showNotice(NOTICE_LOAD_PROFILE_FIRST);
      return;
    }
    set({ busy: true });
    try {
      const currentDefault = await commands.systemwideGetCurrentDefaultOutput().catch(() => null);
      stamps.touch("currentOutput");
      const { answer, issuedAt } = issue(() => commands.systemwideEnable(slug, output, null, currentDefault ?? null));
      const status = await answer;
      if (!alive) return;
      adoptOwn(status, issuedAt);
      await refresh();
    } catch (error) {
      if (!alive) return;
      showNotice(systemwideErrorMessage(error));
      await refreshAndAdopt({ driver: true });
    } finally {
      if (alive) {
        set({ busy: false });
        runChecks();
      }
    }
  };

  const powerToggle = async () => {
    if (!active || view().busy || !flagOn()) return;
    const status = view().status as SystemwideStatus;
    if (routingOf(status) === "engaged") {
      set({ busy: true });
      suppress(true);
      try {
        const { answer, issuedAt } = issue(() => commands.systemwideDisable());
        const status = await answer;
        if (!alive) return;
        adoptOwn(status, issuedAt);
        await refresh({ expected: true });
      } catch (error) {
        if (!alive) return;
        showNotice(systemwideErrorMessage(error));
        await refreshAndAdopt({ expected: true, driver: true });
      } finally {
        suppress(false);
        if (alive) {
          set({ busy: false });
          runChecks();
        }
      }
      return;
    }
    if (!library.loadedSlug) {
      showNotice(NOTICE_LOAD_PROFILE_FIRST);
      return;
    }
    const candidate = view().currentOutput ?? status.state?.current_output ?? null;
    await refreshOutputs().catch(() => undefined);
    if (!alive) return;
    if (!candidate || !hasOutput(view().outputs, candidate)) {
      if (candidate) showNotice(NOTICE_SAVED_OUTPUT_GONE);
      engageAfterPick = true;
      set({ outputMenuOpen: true, profileMenuOpen: false });
      return;
    }
    await enableWith(candidate);
  };

  const pickOutput = async (sel: OutputSel) => {
    const engage = engageAfterPick;
    engageAfterPick = false;
    set({ outputMenuOpen: false });
    if (!active) {
      // A plain browser preview only shows the choice.
      set({ currentOutput: sel });
      return;
    }
    if (!flagOn()) return;
    const output: OutputSel = { device_uid: sel.device_uid, ch_l: sel.ch_l, ch_r: sel.ch_r };
    const ok = await runChange(() => {
      stamps.touch("currentOutput");
      return commands.systemwideSelectOutput(output);
    });
    if (ok && engage && alive) await enableWith(output);
  };

  const pickProfile = async (slug: string) => {
    if (!active || !flagOn()) return;
    requestedSlug = slug;
    inFlight.begin();
    try {
      await refreshOutputs().catch(() => undefined);
      const { answer, issuedAt } = issue(() =>
        commands.systemwideSelectProfile(slug, view().outputs.map(optionSel), takeLanded(slug)),
      );
      const outcome = await answer;
      if (!alive) return;
      adoptOwn(outcome.status, issuedAt);
      const trim = storedTrim.known();
      if (trim && trim.slug === slug) {
        storedTrim.markPushed(slug);
        pushTrim(trim.db);
      }
      const action = resolutionAction(outcome.resolution);
      if (action.kind === "open-picker") {
        const name = nameOf(slug);
        showNotice(
          outcome.resolution.kind === "unavailable" ? noticeProfileOutputGone(name) : noticeProfileNoOutput(name),
        );
        set({ outputMenuOpen: true, profileMenuOpen: false });
      }
    } catch (error) {
      if (alive) showNotice(systemwideErrorMessage(error));
    } finally {
      inFlight.end();
      if (alive) runChecks();
    }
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
    set({ outputMenuOpen: true, profileMenuOpen: false });
  };

  const closeOutputMenu = () => {
    engageAfterPick = false;
    if (view().outputMenuOpen) set({ outputMenuOpen: false });
  };

  // ---- follow rule, auto-engage, trim push ----

  /** The follow rule runs on new polled statuses and loaded-profile changes only. */
  const runChecks = (follow = false) => {
    if (!alive) return;
    const status = view().status;

    if (follow) {
      const step = followStep({
        active,
        status,
        firstChoiceMade: library.firstChoiceMade,
        changesInFlight: inFlight.count(),
        busy: view().busy,
        loadedSlug: library.loadedSlug,
        confirmedSlug,
        requestedSlug,
        listedSlugs: library.profiles.map((p) => p.slug),
        fromCorrection: landing.fromCorrection === true,
        landedFollowDone,
      });
      if (step.kind === "confirm") {
        requestedSlug = null;
        confirmedSlug = step.slug;
        if (step.landedReselect) {
          landedFollowDone = true;
          const slug = step.slug;
          const unmute = step.unmute;
          fireChange(async () => {
            await refreshOutputs().catch(() => undefined);
            const outcome = await commands.systemwideSelectProfile(
              slug,
              view().outputs.map(optionSel),
              takeLanded(slug),
            );
            return unmute ? commands.systemwideSetMute(false) : outcome.status;
          });
        } else {
          takeLanded(step.slug);
          if (step.unmute) fireChange(() => commands.systemwideSetMute(false));
        }
      } else if (step.kind === "adopt") {
        confirmedSlug = step.slug;
        requestedSlug = null;
        library = { ...library, loadedSlug: step.slug };
        set({ loadedSlug: step.slug });
        loadTrimFor(step.slug);
        followLoad?.(step.slug);
        if (step.unmute) fireChange(() => commands.systemwideSetMute(false));
      } else if (step.kind === "push") {
        requestedSlug = step.slug;
        void pickProfile(step.slug);
      }
    }

    if (
      shouldAutoEngageAfterCorrection({
        landedFromCorrection: landing.fromCorrection === true,
        fired: autoEngageFired,
        busy: view().busy,
        swActive: active,
        hasProfile: library.loadedSlug !== null,
        status,
        driver: view().driver,
      })
    ) {
      autoEngageFired = true;
      void powerToggle();
    }

    pushTrimIfEngaged();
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
      stamps.touch("bypassTrim");
      return commands.systemwideSetBypassTrim(db);
    });

  // ---- the stored trim of the loaded profile ----

  const loadTrimFor = (slug: string | null) => {
    if (!slug) {
      storedTrim.reset();
      set({ bypassTrimDb: 0 });
      return;
    }
    storedTrim.load(slug, (db) => {
      if (!alive || library.loadedSlug !== slug) return;
      storedTrim.settle({ slug, db });
      set({ bypassTrimDb: trimLoadPaintDb(db) });
      pushTrimIfEngaged();
    });
  };

  // ---- live controls ----

  const setIntensity = (level: number) => {
    if (!isLevel(level) || level === view().intensity) return;
    stamps.touch("intensity");
    set({ intensity: level });
    if (!active || !flagOn()) return;
    intensityControl.push({ level, slug: library.loadedSlug });
  };

  const setOutputGain = (db: number) => {
    const gain = quantiseGain(db);
    if (!Number.isFinite(gain)) return;
    stamps.touch("outputGain");
    set({ outputGainDb: gain });
    if (!active || !flagOn()) return;
    gainControl.push(gain);
  };

  const setBypassTrim = (db: number) => {
    const ceiling = active ? view().trimCeilingDb : BYPASS_TRIM_MAX_DB;
    const trim = clampBypassTrim(db, ceiling);
    if (trim === view().bypassTrimDb) return;
    stamps.touch("bypassTrim");
    set({ bypassTrimDb: trim });
    if (active && flagOn()) trimControl.push(trim);
    const slug = library.loadedSlug;
    if (slug) {
      trimStore.save(slug, trim);
      storedTrim.edited(slug, trim);
    }
  };

  // A refused switch stays where the user put it; the notice and the re-read status tell.
  const toggleBypass = () => {
    const bypass = flipSwitch(store, stamps, "bypassed", "bypass");
    fireChange(() => commands.systemwideSetBypass(bypass));
  };
  const toggleMono = () => {
    const mono = flipSwitch(store, stamps, "mono", "mono");
    fireChange(() => commands.systemwideSetMono(mono));
  };
  const toggleDim = () => {
    const dim = flipSwitch(store, stamps, "dim", "dim");
    fireChange(() => commands.systemwideSetDim(dim));
  };

  return {
    getView: store.get,
    subscribe: store.subscribe,
    start() {
      if (alive) return;
      alive = true;
      if (!active) return;
      poller = startMarkedPoller({
        clock: stamps,
        commands,
        onState: onPollState,
        onDriver: (driver) => {
          set({ driver });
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
      if (
        next.loadedSlug === library.loadedSlug &&
        next.firstChoiceMade === library.firstChoiceMade &&
        next.profiles === library.profiles
      ) {
        return;
      }
      const changed = next.loadedSlug !== library.loadedSlug;
      library = next;
      set({ loadedSlug: next.loadedSlug, profiles: next.profiles });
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
      set(open ? { profileMenuOpen: true, outputMenuOpen: false } : { profileMenuOpen: false });
      if (open) engageAfterPick = false;
    },
    dismissNotice() {
      if (view().notice?.kind !== "ordinary") return;
      clear(noticeTimer);
      noticeTimer = null;
      set({ notice: currentDegradationNotice() });
    },
    setIntensity,
    setRailDragging(dragging) {
      intensityControl.setDragging(dragging);
    },
    endRailDrag(level) {
      intensityControl.setDragging(false);
      set({ railDragEnds: view().railDragEnds + 1 });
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
    toggleBypass,
    toggleMono,
    toggleDim,
  };
}
