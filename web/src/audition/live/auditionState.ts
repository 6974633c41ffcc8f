// The audition page's hold on system-wide correction, as state and one pure reducer: what the
// page shows (`view`: the intensity, the mode and its line, the monitoring controls) and what it
// keeps to give the correction back (the correction found at entry, whether the page enabled it,
// whether the takeover ran). Events come from a poll answered, an answer to one of the page's own
// commands, and the user picking an intensity or flipping a control; the controller shell
// (auditionController.ts) sends the commands and runs the timers.

import { auditionMode, isLevel, swAdoptPlan, type AuditionMode, type PrevCorrection } from "../../systemwide/rules";
import type { Holds } from "../../systemwide/ownChange";
import type { DriverStatus, SystemwideStatus } from "../../systemwide/types";
import { BYPASS_TRIM_MAX_DB, trimLoadPaintDb } from "../../systemwide/monitoring/monitorRules";
import type { ViewStore } from "../../systemwide/viewStore";

export const INITIAL_INTENSITY = 5;

export interface AuditionView {
  active: boolean;
  status: SystemwideStatus | null;
  driver: DriverStatus | null;
  /** The pill shown (and the level the chart is drawn for); the intensity the page believes is playing. */
  intensity: number;
  mode: AuditionMode;
  errorText: string | null;
  activating: boolean;
  bypass: boolean;
  mono: boolean;
  dim: boolean;
  bypassTrimDb: number;
  bypassTrimMaxDb: number;
  bypassTrimMaxKnown: boolean;
}

export interface AuditionState {
  view: AuditionView;
  /** The new profile's slug, or null without one. */
  slug: string | null;
  /** The newest polled status, and the mark of its request. */
  polled: SystemwideStatus | null;
  polledAt: number;
  /** The newest status known, answers after the page went included: the leave step gives back from it. */
  latest: SystemwideStatus | null;
  userPicked: boolean;
  /** An intensity the page sent has reached this profile. */
  intensityApplied: boolean;
  takenOver: boolean;
  previous: PrevCorrection | null;
  enabledByPage: boolean;
  planFinished: boolean;
  /** The takeover could not enable: the remembered output is gone. */
  noOutput: boolean;
  /** The profile's stored trim has been read and shown. */
  trimLoaded: boolean;
}

export type AuditionEvent =
  /** A poll answered (its request marked `issuedAt`); adopted once the takeover started and nothing of the page's own is out. */
  | { type: "poll-answered"; status: SystemwideStatus; issuedAt: number; adoptable: boolean; holds: Holds }
  | { type: "status-lost" }
  /** A command of the page's own answered with this status (`holds.intensity`: a pick is pending or newer). */
  | { type: "own-answer"; status: SystemwideStatus; holds: Holds }
  /** A status answered while the page may already be gone: only remembered for giving back. */
  | { type: "status-seen"; status: SystemwideStatus }
  /** The controls show what the last poll reports, but for the values `holds` keeps. */
  | { type: "mirrored"; holds: Holds }
  | { type: "driver-answered"; driver: DriverStatus }
  | { type: "taken-over"; previous: PrevCorrection | null; seededIntensity: number }
  | { type: "intensity-applied" }
  | { type: "no-output" }
  | { type: "enabled-by-page" }
  | { type: "plan-finished" }
  | { type: "error"; text: string }
  | { type: "intensity-set"; intensity: number }
  | { type: "activating" }
  | { type: "switch-set"; key: "bypass" | "mono" | "dim"; on: boolean }
  | { type: "trim-shown"; db: number }
  | { type: "trim-loaded"; db: number };

/** The controller's store: the parts of its shell read it as it is now and tell it what happened. */
export type AuditionStore = ViewStore<AuditionState, AuditionEvent>;

const bypassTrimMaxOf = (status: SystemwideStatus | null): { db: number; known: boolean } => {
  const raw = status?.bypass_trim_max_db;
  return typeof raw === "number" && Number.isFinite(raw)
    ? { db: raw, known: true }
    : { db: BYPASS_TRIM_MAX_DB, known: false };
};

/** The view's derived fields: the mode (an idle engage that cannot happen reads as idle) and the trim's ceiling. */
function derived(state: AuditionState, view: AuditionView): AuditionView {
  let mode = auditionMode({ swActive: view.active, status: view.status, slug: state.slug, driver: view.driver });
  if (mode === "idle-engage" && (state.planFinished || state.noOutput)) mode = "idle-no-output";
  const limit = bypassTrimMaxOf(view.status);
  return { ...view, mode, bypassTrimMaxDb: limit.db, bypassTrimMaxKnown: limit.known };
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
      intensity: INITIAL_INTENSITY,
      mode: "unavailable",
      errorText: null,
      activating: false,
      bypass: false,
      mono: false,
      dim: false,
      bypassTrimDb: 0,
      bypassTrimMaxDb: BYPASS_TRIM_MAX_DB,
      bypassTrimMaxKnown: false,
    },
    slug,
    polled: null,
    polledAt: 0,
    latest: null,
    userPicked: false,
    intensityApplied: false,
    takenOver: false,
    previous: null,
    enabledByPage: false,
    planFinished: false,
    noOutput: false,
    trimLoaded: false,
  };
  return rederive(state);
}

/** Takes the status's intensity unless one of the user's is pending or not yet applied to this profile. */
function adopt(state: AuditionState, status: SystemwideStatus, holds: Holds): AuditionState {
  const intensityHeld =
    holds.intensity || status.state?.active_profile !== state.slug || (state.userPicked && !state.intensityApplied);
  const plan = swAdoptPlan(status, { intensityHeld, gainHeld: true });
  const shown = state.view.intensity;
  const intensity = isLevel(plan.intensity) && plan.intensity !== shown ? plan.intensity : shown;
  return withView({ ...state, latest: status }, { status, intensity });
}

export function auditionReducer(state: AuditionState, event: AuditionEvent): AuditionState {
  switch (event.type) {
    case "poll-answered": {
      const next = { ...state, polled: event.status, polledAt: event.issuedAt };
      if (state.takenOver && event.adoptable) return adopt(next, event.status, event.holds);
      return withView({ ...next, latest: event.status }, { status: event.status });
    }
    case "status-lost":
      return withView(state, { status: null });
    case "own-answer":
      return adopt(state, event.status, event.holds);
    case "status-seen":
      return { ...state, latest: event.status };
    case "mirrored": {
      const s = state.polled;
      if (!s) return state;
      const { holds } = event;
      const patch: Partial<AuditionView> = {};
      if (!holds.bypass) patch.bypass = s.bypass === true;
      if (!holds.mono) patch.mono = s.mono === true;
      if (!holds.dim) patch.dim = s.dim === true;
      if (!holds.bypassTrim && state.trimLoaded && s.state?.active_profile === state.slug) {
        patch.bypassTrimDb = trimLoadPaintDb(s.bypass_trim_db ?? 0);
      }
      return withView(state, patch);
    }
    case "driver-answered":
      return withView(state, { driver: event.driver });
    case "taken-over": {
      const next = { ...state, takenOver: true, previous: event.previous };
      return state.userPicked ? next : withView(next, { intensity: event.seededIntensity });
    }
    case "intensity-applied":
      return { ...state, intensityApplied: true };
    case "no-output":
      return rederive({ ...state, noOutput: true });
    case "enabled-by-page":
      return { ...state, enabledByPage: true };
    case "plan-finished":
      return rederive({ ...state, planFinished: true });
    case "error":
      return withView(state, { errorText: event.text });
    case "intensity-set":
      return withView({ ...state, userPicked: true, intensityApplied: false }, { intensity: event.intensity });
    case "activating":
      return withView(state, { activating: true });
    case "switch-set":
      return withView(state, { [event.key]: event.on });
    case "trim-shown":
      return withView(state, { bypassTrimDb: event.db });
    case "trim-loaded":
      return withView({ ...state, trimLoaded: true }, { bypassTrimDb: trimLoadPaintDb(event.db) });
  }
}
