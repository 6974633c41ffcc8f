// The audition page's hold on system-wide correction: it makes the new profile the one that
// plays while the page is open, follows the level the user picks, runs the monitoring controls,
// and when the page goes without an activation gives the correction back as it found it.
//
// A plain store (no React) so its timers and race rules can be driven with a fake clock. Every
// command of the page counts as a mutation in flight; while one is out, polled statuses are
// neither adopted nor mirrored into the controls (a poll asked before the command could undo
// it) and the status the command answers is adopted instead. A poll asked before a change and
// answered after the change's own answer is no better: an answer to a request that went out
// before a value's latest change never moves that value (changeStamps).

import {
  BYPASS_TRIM_MAX_DB,
  clampBypassTrim,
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
  trimLoadPaintDb,
  type ProfileSettingsStore,
  type StampedValue,
  type SystemwideCommands,
} from "../../systemwide/monitoring/monitoring";
import {
  activateHref,
  auditionMode,
  capturePrev,
  isLevel,
  leavePlan,
  optionSel,
  realOutputs,
  routingOf,
  seedIntensity,
  shouldAdoptPollStatus,
  swAdoptPlan,
  systemwideErrorMessage,
  takeoverPlan,
  type AuditionMode,
  type PlanAction,
  type PrevCorrection,
} from "../../systemwide/rules";
import { handingBack } from "../../systemwide/handBack";
import type { PollState, StatusPoller } from "../../systemwide/statusPoll";
import type { DriverStatus, OutputSel, SystemwideStatus } from "../../systemwide/types";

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
export const INITIAL_LEVEL = 5;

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

export interface AuditionView {
  active: boolean;
  status: SystemwideStatus | null;
  driver: DriverStatus | null;
  /** The pill shown (and the level the chart is drawn for). */
  level: number;
  mode: AuditionMode;
  errorText: string | null;
  activating: boolean;
  correctionOff: boolean;
  mono: boolean;
  dim: boolean;
  trimDb: number;
  trimLimitDb: number;
  trimLimitKnown: boolean;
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

type Timer = ReturnType<typeof setTimeout>;

const trimLimitOf = (status: SystemwideStatus | null): { db: number; known: boolean } => {
  const raw = status?.bypass_trim_max_db;
  return typeof raw === "number" && Number.isFinite(raw)
    ? { db: raw, known: true }
    : { db: BYPASS_TRIM_MAX_DB, known: false };
};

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

  const store = createViewStore<AuditionView>(
    {
      active,
      status: null,
      driver: null,
      level: INITIAL_LEVEL,
      mode: "unavailable",
      errorText: null,
      activating: false,
      correctionOff: false,
      mono: false,
      dim: false,
      trimDb: 0,
      trimLimitDb: BYPASS_TRIM_MAX_DB,
      trimLimitKnown: false,
    },
    (next) => {
      let mode = auditionMode({ swActive: active, status: next.status, slug, driver: next.driver });
      if (mode === "idle-engage" && (planFinished || noOutput)) mode = "idle-no-output";
      const limit = trimLimitOf(next.status);
      next.mode = mode;
      next.trimLimitDb = limit.db;
      next.trimLimitKnown = limit.known;
    },
  );
  const set = store.set;
  const view = (): AuditionView => store.get();

  let alive = false;
  let poller: StatusPoller | null = null;
  let polled: SystemwideStatus | null = null;
  // The newest status known, answers that arrive after the page went included: the leave step
  // must see what the page's own last commands did.
  let latest: SystemwideStatus | null = null;

  // Levels: the one the page believes is playing and the newest the user picked.
  let currentLevel = INITIAL_LEVEL;
  let userPicked = false;
  let levelApplied = false;

  let takenOver = false;
  let takeoverRun: Promise<void> | null = null;
  let listedOutputs: OutputSel[] | null = null;
  let previous: PrevCorrection | null = null;
  let activating = false;
  let enabledByPage = false;
  const inFlight = createInFlight();
  let planFinished = false;
  let noOutput = false;

  const stamps = createRequestClock();
  const { issue } = stamps;
  // The mark of the last status request answered.
  let polledIssuedAt = 0;

  // A picked level goes out LIVE_SEND_MS after the first pick of a burst; left meanwhile, the
  // leave plan decides what plays next.
  const levelControl = createHeldControl<number>(LIVE_SEND_MS, () => {
    if (shown()) void sendLevel();
  });
  const trimControl = createHeldControl<number>(LIVE_SEND_MS, (db) => {
    if (!shown()) return;
    inFlight.begin();
    stamps.touch("bypassTrim");
    const { answer, issuedAt } = issue(() => commands.systemwideSetBypassTrim(db));
    // A refused live trim is not shown: the next status puts the control where the engine is.
    answer
      .then(
        (s) => alive && adopt(s, issuedAt),
        () => undefined,
      )
      .finally(() => {
        inFlight.end();
      });
  });
  const trimStore = createTrimStore(settings);
  const storedTrim = createTrimLoader(trimStore);
  const trimLoaded = () => slug !== null && storedTrim.known()?.slug === slug;

  const flagOn = () => view().status?.flag_enabled === true;
  const setLevels = (level: number) => {
    currentLevel = level;
    set({ level });
  };
  const showError = (error: unknown) => set({ errorText: systemwideErrorMessage(error) });

  // ---- statuses ----

  /** A status answered by one of the page's own commands, or a polled one let through. */
  const adopt = (status: SystemwideStatus, issuedAt: number) => {
    const intensityHeld =
      levelControl.held() ||
      status.state?.active_profile !== slug ||
      (userPicked && !levelApplied) ||
      stamps.predates("intensity", issuedAt);
    const plan = swAdoptPlan(status, { intensityHeld, gainHeld: true });
    latest = status;
    set({ status });
    if (isLevel(plan.intensity) && plan.intensity !== currentLevel) setLevels(plan.intensity);
    loadTrimIfPlaying(status);
  };

  /** The controls show what the engine reports, unless the page's own change is still out. */
  const mirror = () => {
    const s = polled;
    if (!s || inFlight.count() > 0 || trimControl.held()) return;
    const fresh = (value: StampedValue) => !stamps.predates(value, polledIssuedAt);
    const patch: Partial<AuditionView> = {};
    if (fresh("bypass")) patch.correctionOff = s.bypass === true;
    if (fresh("mono")) patch.mono = s.mono === true;
    if (fresh("dim")) patch.dim = s.dim === true;
    if (fresh("bypassTrim") && trimLoaded() && s.state?.active_profile === slug) {
      patch.trimDb = trimLoadPaintDb(s.bypass_trim_db ?? 0);
    }
    set(patch);
  };

  const onPollState = (state: PollState, issuedAt: number) => {
    if (!alive) return;
    const status = state.status;
    if (!status) {
      if (inFlight.count() === 0) set({ status: null });
      return;
    }
    // A poll answered while the page's own command is out may predate it.
    if (inFlight.count() > 0 && view().status !== null) return;
    const changed = status !== polled;
    polled = status;
    polledIssuedAt = issuedAt;
    if (takenOver && shouldAdoptPollStatus({ active, status, mutationsInFlight: inFlight.count(), busy: false }))
      adopt(status, polledIssuedAt);
    else {
      latest = status;
      set({ status });
      loadTrimIfPlaying(status);
    }
    if (changed) mirror();
    maybeTakeOver();
  };

  const refresh = async () => {
    if (poller && alive) await poller.refresh();
  };

  // ---- the takeover ----

  const maybeTakeOver = () => {
    const status = view().status;
    if (!active || !alive || takenOver || !status || !shown()) return;
    if (routingOf(status) === "idle" && view().driver === null) return;
    takeoverRun = takeOver(status);
  };

  const takeOver = async (status: SystemwideStatus) => {
    takenOver = true;
    previous = capturePrev(status);
    let level = currentLevel;
    if (!userPicked) {
      level = seedIntensity(status);
      setLevels(level);
    }
    const plan = takeoverPlan(status, slug, level, view().driver?.healthy === true, userPicked);
    inFlight.begin();
    try {
      for (const step of plan) {
        if (!alive) return;
        if (!(await runStep(step))) break;
      }
    } finally {
      inFlight.end();
      planFinished = true;
      if (alive) {
        set({});
        await refresh();
      }
    }
  };

  /** One step of the takeover; false stops the plan. */
  const runStep = async (step: PlanAction): Promise<boolean> => {
    try {
      switch (step.kind) {
        case "select_profile": {
          const outputs = realOutputs(await commands.systemwideListOutputs());
          listedOutputs = outputs.map(optionSel);
          const level = step.intensity ?? null;
          if (level !== null) stamps.touch("intensity");
          const { answer, issuedAt } = issue(() =>
            commands.systemwideSelectProfile(step.slug, outputs.map(optionSel), level),
          );
          const outcome = await answer;
          latest = outcome.status;
          if (!alive) return false;
          if (level !== null) levelApplied = true;
          adopt(outcome.status, issuedAt);
          if (outcome.status.state?.active_profile !== slug) {
            set({ errorText: NO_OUTPUT_YET_LINE });
            return false;
          }
          return true;
        }
        case "unmute": {
          const { answer, issuedAt } = issue(() => commands.systemwideSetMute(false));
          const status = await answer;
          latest = status;
          if (alive) adopt(status, issuedAt);
          return alive;
        }
        case "enable": {
          const outputs = realOutputs(await commands.systemwideListOutputs());
          listedOutputs = outputs.map(optionSel);
          if (!alive) return false;
          if (!outputs.some((o) => sameOutputSel(o, step.output))) {
            noOutput = true;
            set({});
            return false;
          }
          const currentDefault = await commands.systemwideGetCurrentDefaultOutput().catch(() => null);
          const output: OutputSel = {
            device_uid: step.output.device_uid,
            ch_l: step.output.ch_l,
            ch_r: step.output.ch_r,
          };
          if (step.intensity !== null) stamps.touch("intensity");
          const { answer, issuedAt } = issue(() =>
            commands.systemwideEnable(step.slug, output, step.intensity, currentDefault ?? null),
          );
          const status = await answer;
          latest = status;
          enabledByPage = true;
          if (!alive) return false;
          if (step.intensity !== null) levelApplied = true;
          adopt(status, issuedAt);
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
    const level = currentLevel;
    inFlight.begin();
    try {
      stamps.touch("intensity");
      const { answer, issuedAt } = issue(() => commands.systemwideSetIntensity(level, slug));
      const status = await answer;
      latest = status;
      if (!alive) return;
      if (status.state?.active_profile === slug) levelApplied = true;
      adopt(status, issuedAt);
    } catch (error) {
      if (alive) showError(error);
    } finally {
      inFlight.end();
    }
  };

  const canSendLevel = () => active && flagOn() && takenOver && slug !== null;

  const pickLevel = (level: number) => {
    if (!isLevel(level) || level === currentLevel) return;
    stamps.touch("intensity");
    userPicked = true;
    levelApplied = false;
    setLevels(level);
    if (!canSendLevel()) return;
    levelControl.push(level);
  };

  const activate = async (): Promise<string> => {
    activating = true;
    set({ activating: true });
    if (levelControl.take() !== null && canSendLevel()) {
      let waitTimer: Timer | null = null;
      const waited = new Promise<void>((resolve) => {
        waitTimer = setTimeout(resolve, ACTIVATE_WAIT_MS);
      });
      await Promise.race([sendLevel(), waited]);
      clear(waitTimer);
    }
    return activateHref(profileParam, currentLevel);
  };

  // ---- leaving ----

  /** Waits for a takeover still running (its commands are out), then hands the correction back. */
  const leave = async (documentGoing: boolean) => {
    if (takeoverRun) await takeoverRun;
    const plan = leavePlan(previous, activating, latest, enabledByPage);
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
    inFlight.begin();
    try {
      const { answer, issuedAt } = issue(command);
      const status = await answer;
      if (alive) adopt(status, issuedAt);
    } catch (error) {
      if (alive) {
        revert?.();
        showError(error);
      }
    } finally {
      inFlight.end();
    }
    await refresh();
  };

  /** Flips one switch of the view at once and sends it; a refused send flips it back. */
  const toggle = (key: "correctionOff" | "mono" | "dim", send: (on: boolean) => Promise<SystemwideStatus>) => {
    const on = flipSwitch(store, stamps, key, key === "correctionOff" ? "bypass" : key);
    void runControl(
      () => send(on),
      () => set({ [key]: !on }),
    );
  };

  const loadTrimIfPlaying = (status: SystemwideStatus) => {
    // Asked once while the read is out or answered; after a failed read a later status asks again.
    if (!active || !slug || status.state?.active_profile !== slug) return;
    storedTrim.load(slug, (db) => {
      if (!alive) return;
      storedTrim.settle({ slug, db });
      set({ trimDb: trimLoadPaintDb(db) });
      inFlight.begin();
      stamps.touch("bypassTrim");
      const pushed = issue(() => commands.systemwideSetBypassTrim(db));
      pushed.answer
        .then(
          (s) => alive && adopt(s, pushed.issuedAt),
          () => undefined,
        )
        .finally(() => {
          inFlight.end();
        });
      mirror();
    });
  };

  const setTrim = (value: number) => {
    const limit = trimLimitOf(view().status).db;
    const t = clampBypassTrim(value, limit);
    if (t === view().trimDb || !slug || !trimLoaded()) return;
    stamps.touch("bypassTrim");
    set({ trimDb: t });
    trimControl.push(t);
    trimStore.save(slug, t);
  };

  return {
    getView: store.get,
    subscribe: store.subscribe,
    start() {
      if (alive) return;
      alive = true;
      set({});
      if (!active) return;
      poller = startMarkedPoller({
        clock: stamps,
        commands,
        onState: onPollState,
        onDriver: (driver) => {
          if (!alive) return;
          set({ driver });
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
      if (active && takenOver) handingBack(leave(options.documentGoing === true));
    },
    pickLevel,
    activate,
    turnOn() {
      void runControl(() => {
        stamps.touch("bypass");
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
