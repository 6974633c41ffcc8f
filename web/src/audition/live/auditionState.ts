// The audition page's hold on system-wide correction, as state and one pure reducer: what the
// page shows (`view`: the level, the mode and its line, the monitoring controls) and what it
// keeps to give the correction back (the correction found at entry, whether the page enabled it,
// whether the takeover ran). Events come from a poll answered, an answer to one of the page's own
// commands, and the user picking a level or flipping a control; the controller shell
// (auditionController.ts) sends the commands and runs the timers.

import { auditionMode, isLevel, swAdoptPlan, type AuditionMode, type PrevCorrection } from "../../systemwide/rules";
import type { DriverStatus, SystemwideStatus } from "../../systemwide/types";
import { BYPASS_TRIM_MAX_DB, trimLoadPaintDb } from "../../systemwide/monitoring/monitorRules";

export const INITIAL_LEVEL = 5;

export interface AuditionView {
  active: boolean;
  status: SystemwideStatus | null;
  driver: DriverStatus | null;
  /** The pill shown (and the level the chart is drawn for); the level the page believes is playing. */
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

export interface AuditionState {
  view: AuditionView;
  /** The new profile's slug, or null without one. */
  slug: string | null;
  /** The newest polled status. */
  polled: SystemwideStatus | null;
  /** The newest status known, answers after the page went included: the leave step gives back from it. */
  latest: SystemwideStatus | null;
  userPicked: boolean;
  /** A level the page sent has reached this profile. */
  levelApplied: boolean;
  takenOver: boolean;
  previous: PrevCorrection | null;
  enabledByPage: boolean;
  planFinished: boolean;
  /** The takeover could not enable: the remembered output is gone. */
  noOutput: boolean;
  /** The profile's stored trim has been read and shown. */
  trimLoaded: boolean;
}

/** Which monitoring values a polled status may show: those not changed since its request went out. */
export interface Fresh {
  bypass: boolean;
  mono: boolean;
  dim: boolean;
  trim: boolean;
}

export type AuditionEvent =
  /** A poll answered; adopted once the takeover started and nothing of the page's own is out. */
  | { type: "poll-answered"; status: SystemwideStatus; adoptable: boolean; levelHeld: boolean }
  | { type: "status-lost" }
  /** A command of the page's own answered with this status (`levelHeld`: a pick is pending or newer). */
  | { type: "own-answer"; status: SystemwideStatus; levelHeld: boolean }
  /** A status answered while the page may already be gone: only remembered for giving back. */
  | { type: "status-seen"; status: SystemwideStatus }
  /** The controls show what the last poll reports. */
  | { type: "mirrored"; fresh: Fresh }
  | { type: "driver-answered"; driver: DriverStatus }
  | { type: "taken-over"; previous: PrevCorrection | null; seededLevel: number }
  | { type: "level-applied" }
  | { type: "no-output" }
  | { type: "enabled-by-page" }
  | { type: "plan-finished" }
  | { type: "error"; text: string }
  | { type: "level-picked"; level: number }
  | { type: "activating" }
  | { type: "switch-set"; key: "correctionOff" | "mono" | "dim"; on: boolean }
  | { type: "trim-shown"; db: number }
  | { type: "trim-loaded"; db: number };

const trimLimitOf = (status: SystemwideStatus | null): { db: number; known: boolean } => {
  const raw = status?.bypass_trim_max_db;
  return typeof raw === "number" && Number.isFinite(raw)
    ? { db: raw, known: true }
    : { db: BYPASS_TRIM_MAX_DB, known: false };
};

/** The view's derived fields: the mode (an idle engage that cannot happen reads as idle) and the trim limit. */
function derived(state: AuditionState, view: AuditionView): AuditionView {
  let mode = auditionMode({ swActive: view.active, status: view.status, slug: state.slug, driver: view.driver });
  if (mode === "idle-engage" && (state.planFinished || state.noOutput)) mode = "idle-no-output";
  const limit = trimLimitOf(view.status);
  return { ...view, mode, trimLimitDb: limit.db, trimLimitKnown: limit.known };
}

const withView = (state: AuditionState, patch: Partial<AuditionView>): AuditionState => ({
  ...state,
  view: derived(state, { ...state.view, ...patch }),
});

const rederive = (state: AuditionState): AuditionState => ({ ...state, view: derived(state, state.view) });

export function initialAuditionState(active: boolean, slug: string | null): AuditionState {
  const state: AuditionState = {
    view: {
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
    slug,
    polled: null,
    latest: null,
    userPicked: false,
    levelApplied: false,
    takenOver: false,
    previous: null,
    enabledByPage: false,
    planFinished: false,
    noOutput: false,
    trimLoaded: false,
  };
  return rederive(state);
}

/** Takes the status's level unless a level of the user's is pending or not yet applied to this profile. */
function adopt(state: AuditionState, status: SystemwideStatus, levelHeld: boolean): AuditionState {
  const intensityHeld =
    levelHeld || status.state?.active_profile !== state.slug || (state.userPicked && !state.levelApplied);
  const plan = swAdoptPlan(status, { intensityHeld, gainHeld: true });
  const level = isLevel(plan.intensity) && plan.intensity !== state.view.level ? plan.intensity : state.view.level;
  return withView({ ...state, latest: status }, { status, level });
}

export function auditionReducer(state: AuditionState, event: AuditionEvent): AuditionState {
  switch (event.type) {
    case "poll-answered": {
      const next = { ...state, polled: event.status };
      if (state.takenOver && event.adoptable) return adopt(next, event.status, event.levelHeld);
      return withView({ ...next, latest: event.status }, { status: event.status });
    }
    case "status-lost":
      return withView(state, { status: null });
    case "own-answer":
      return adopt(state, event.status, event.levelHeld);
    case "status-seen":
      return { ...state, latest: event.status };
    case "mirrored": {
      const s = state.polled;
      if (!s) return state;
      const { fresh } = event;
      const patch: Partial<AuditionView> = {};
      if (fresh.bypass) patch.correctionOff = s.bypass === true;
      if (fresh.mono) patch.mono = s.mono === true;
      if (fresh.dim) patch.dim = s.dim === true;
      if (fresh.trim && state.trimLoaded && s.state?.active_profile === state.slug) {
        patch.trimDb = trimLoadPaintDb(s.bypass_trim_db ?? 0);
      }
      return withView(state, patch);
    }
    case "driver-answered":
      return withView(state, { driver: event.driver });
    case "taken-over": {
      const next = { ...state, takenOver: true, previous: event.previous };
      return state.userPicked ? next : withView(next, { level: event.seededLevel });
    }
    case "level-applied":
      return { ...state, levelApplied: true };
    case "no-output":
      return rederive({ ...state, noOutput: true });
    case "enabled-by-page":
      return { ...state, enabledByPage: true };
    case "plan-finished":
      return rederive({ ...state, planFinished: true });
    case "error":
      return withView(state, { errorText: event.text });
    case "level-picked":
      return withView({ ...state, userPicked: true, levelApplied: false }, { level: event.level });
    case "activating":
      return withView(state, { activating: true });
    case "switch-set":
      return withView(state, { [event.key]: event.on });
    case "trim-shown":
      return withView(state, { trimDb: event.db });
    case "trim-loaded":
      return withView({ ...state, trimLoaded: true }, { trimDb: trimLoadPaintDb(event.db) });
  }
}
