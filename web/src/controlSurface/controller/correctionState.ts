// The Control Surface controller's state and the one pure reducer that changes it. The state is
// what the page shows (`view`) and the controller's own bookkeeping (the follow rule's requested
// and confirmed profiles, the landing level handed out once, the one-shot flags). Events come
// from three places: a poll answered, an answer to one of the page's own commands, and the user
// changing a control; the controller shell (correctionController.ts) sends the commands and
// runs the timers, and tells the reducer what happened.

import { isLevel, shouldAdoptPollStatus, swAdoptPlan } from "../../systemwide/rules";
import type { Holds } from "../../systemwide/ownChange";
import type { PollState } from "../../systemwide/statusPoll";
import type { ViewStore } from "../../systemwide/viewStore";
import type { DriverStatus, OutputOption, OutputSel, SystemwideStatus } from "../../systemwide/types";
import { BYPASS_TRIM_MAX_DB, monitorAdoptPlan } from "../../systemwide/monitoring/monitorRules";
import { clampGain } from "../controls/gainRules";
import { degradationText, type FollowStep, sameOutput, statusDiverges } from "./rules";

/**
 * What the controller needs to know of the profile library, as the page last told it (or as the
 * follow rule loaded it before the library caught up). The page shows the library's own state;
 * this is what the controller's decisions read.
 */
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
  bypass: boolean;
  userBypass: boolean;
  degradation: unknown;
  mono: boolean;
  dim: boolean;
  outputGainDb: number;
  bypassTrimDb: number;
  bypassTrimMaxDb: number;
  bypassTrimMaxKnown: boolean;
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
}

export interface CorrectionState {
  view: ControllerView;
  library: LibraryState;
  /** The landing's {profile, level}, handed to the first selection of that profile, once. */
  landed: { slug: string; level: number } | null;
  requestedSlug: string | null;
  confirmedSlug: string | null;
  landedFollowDone: boolean;
  autoEngageFired: boolean;
  /** The output menu was opened by the pill: the pick shall also turn correction on. */
  engageAfterPick: boolean;
  /** Polled statuses in a row that play another profile than the loaded one. */
  divergeCount: number;
}

export type { Holds } from "../../systemwide/ownChange";

/** The values the user changes directly on the page. */
export type UserValues = Pick<
  ControllerView,
  "intensity" | "outputGainDb" | "bypassTrimDb" | "bypass" | "mono" | "dim" | "currentOutput"
>;

export type CorrectionEvent =
  /** A status poll answered (or failed); adopted unless the page's own changes may be newer. */
  | { type: "poll-answered"; poll: PollState; holds: Holds; changesInFlight: number }
  /** A status re-read after a failure: shown even while the failed change is still counted. */
  | { type: "status-reread"; status: SystemwideStatus; holds: Holds }
  /** A command of the page's own answered with this status. */
  | { type: "own-answer"; status: SystemwideStatus; holds: Holds }
  | { type: "driver-answered"; driver: DriverStatus }
  | { type: "outputs-listed"; outputs: OutputOption[] }
  | { type: "user-changed"; values: Partial<UserValues> }
  | { type: "busy"; on: boolean }
  | { type: "output-menu"; open: boolean; engageAfterPick?: boolean }
  | { type: "profile-menu"; open: boolean }
  | { type: "rail-drag-ended" }
  | { type: "notice"; text: string }
  /** An ordinary notice's time is up, or it was dismissed: the degradation text, or nothing. */
  | { type: "notice-cleared" }
  /** A failed change while degraded: the switch shows Off. */
  | { type: "failed-while-degraded" }
  | { type: "library-changed"; library: LibraryState }
  /** The follow rule decided `step` (its bookkeeping; the shell sends what it asks for). */
  | { type: "followed"; step: FollowStep }
  | { type: "profile-requested"; slug: string }
  | { type: "landed-taken"; slug: string }
  | { type: "auto-engage-fired" }
  | { type: "trim-loaded"; db: number };

/** The controller's store: the parts of its shell read it as it is now and tell it what happened. */
export type CorrectionStore = ViewStore<CorrectionState, CorrectionEvent>;

/** Shown by the output menu in a plain browser, where no device can be asked. */
export const SAMPLE_OUTPUTS: OutputOption[] = [
  { device_uid: "sample.builtin", device_label: "Built-in Output", ch_l: 0, ch_r: 1, pair_label: "1 & 2" },
  { device_uid: "sample.usb", device_label: "USB Audio Interface", ch_l: 0, ch_r: 1, pair_label: "1 & 2" },
  { device_uid: "sample.usb", device_label: "USB Audio Interface", ch_l: 2, ch_r: 3, pair_label: "3 & 4" },
  { device_uid: "sample.hdmi", device_label: "HDMI Display", ch_l: 0, ch_r: 1, pair_label: "1 & 2" },
];

export function initialCorrectionState(
  active: boolean,
  landing: { landedProfile?: string | null; landedLevel?: number | null },
): CorrectionState {
  const landedLevel = isLevel(landing.landedLevel) ? landing.landedLevel : null;
  return {
    view: {
      active,
      status: null,
      reachable: false,
      statusRead: !active,
      driver: null,
      flagOn: false,
      intensity: landedLevel ?? 5,
      bypass: false,
      userBypass: false,
      degradation: null,
      mono: false,
      dim: false,
      outputGainDb: 0,
      bypassTrimDb: 0,
      bypassTrimMaxDb: BYPASS_TRIM_MAX_DB,
      bypassTrimMaxKnown: !active,
      outputs: active ? [] : SAMPLE_OUTPUTS,
      currentOutput: null,
      busy: false,
      notice: null,
      outputMenuOpen: false,
      profileMenuOpen: false,
      divergent: false,
      railDragEnds: 0,
    },
    library: { loadedSlug: null, profiles: [], firstChoiceMade: false },
    landed: landing.landedProfile && landedLevel !== null ? { slug: landing.landedProfile, level: landedLevel } : null,
    requestedSlug: null,
    confirmedSlug: null,
    landedFollowDone: false,
    autoEngageFired: false,
    engageAfterPick: false,
    divergeCount: 0,
  };
}

// ---- views ----

const withView = (state: CorrectionState, patch: Partial<ControllerView>): CorrectionState => {
  const view = { ...state.view, ...patch };
  view.flagOn = view.status?.flag_enabled === true;
  return { ...state, view };
};

const degradationNotice = (view: ControllerView): Notice | null => {
  const text = degradationText(view.degradation, view.userBypass);
  return text ? { text, kind: "degradation" } : null;
};

/** A degradation text follows the status; an ordinary notice stays until its time is up. */
function syncDegradationNotice(state: CorrectionState): CorrectionState {
  const wanted = degradationNotice(state.view);
  const notice = state.view.notice;
  if (notice !== null && notice.kind !== "degradation") return state;
  return notice?.text === wanted?.text ? state : withView(state, { notice: wanted });
}

/** Takes what `status` says of every value `holds` does not keep. */
function adopt(state: CorrectionState, status: SystemwideStatus, holds: Holds): CorrectionState {
  const view = state.view;
  const plan = swAdoptPlan(status, { intensityHeld: holds.intensity, gainHeld: holds.outputGain });
  const monitor = monitorAdoptPlan(status, { trimHeld: holds.bypassTrim });
  const next = status.state?.current_output ?? null;
  const loaded = state.library.loadedSlug;
  return syncDegradationNotice(
    withView(state, {
      intensity: isLevel(plan.intensity) ? plan.intensity : view.intensity,
      bypass: holds.bypass ? view.bypass : plan.bypass,
      userBypass: holds.bypass ? view.userBypass : plan.userBypass === true,
      degradation: plan.degraded,
      mono: holds.mono ? view.mono : plan.mono === true,
      outputGainDb: typeof plan.outputGainDb === "number" ? clampGain(plan.outputGainDb) : view.outputGainDb,
      dim: holds.dim ? view.dim : monitor.dim,
      bypassTrimMaxDb: monitor.bypassTrimMaxDb,
      bypassTrimMaxKnown: monitor.bypassTrimLimitKnown,
      // The engine's trim belongs to the profile it plays; the control shows the loaded one's.
      bypassTrimDb:
        monitor.bypassTrimDb !== null && (loaded === null || status.state?.active_profile === loaded)
          ? monitor.bypassTrimDb
          : view.bypassTrimDb,
      currentOutput: holds.currentOutput
        ? view.currentOutput
        : next === null
          ? null
          : sameOutput(view.currentOutput, next)
            ? view.currentOutput
            : next,
    }),
  );
}

const ordinary = (text: string): Notice => ({ text, kind: "ordinary" });

export function correctionReducer(state: CorrectionState, event: CorrectionEvent): CorrectionState {
  const view = state.view;
  switch (event.type) {
    case "poll-answered": {
      const { poll } = event;
      const status = poll.status;
      const divergeCount = statusDiverges(status, state.library.loadedSlug) ? state.divergeCount + 1 : 0;
      const next = withView(
        { ...state, divergeCount },
        { status, reachable: poll.reachable, statusRead: true, divergent: divergeCount >= 2 },
      );
      const adoptable = shouldAdoptPollStatus({
        active: view.active,
        status,
        mutationsInFlight: event.changesInFlight,
        busy: view.busy,
      });
      return status && adoptable ? adopt(next, status, event.holds) : next;
    }
    case "status-reread":
      return event.status.flag_enabled ? adopt(state, event.status, event.holds) : state;
    case "own-answer":
      return adopt(withView(state, { status: event.status }), event.status, event.holds);
    case "driver-answered":
      return withView(state, { driver: event.driver });
    case "outputs-listed":
      return withView(state, { outputs: event.outputs });
    case "user-changed":
      return withView(state, event.values);
    case "busy":
      return view.busy === event.on ? state : withView(state, { busy: event.on });
    case "output-menu": {
      const engageAfterPick = event.engageAfterPick ?? (event.open ? state.engageAfterPick : false);
      if (view.outputMenuOpen === event.open && state.engageAfterPick === engageAfterPick) return state;
      return withView(
        { ...state, engageAfterPick },
        event.open ? { outputMenuOpen: true, profileMenuOpen: false } : { outputMenuOpen: false },
      );
    }
    case "profile-menu":
      return event.open
        ? withView({ ...state, engageAfterPick: false }, { profileMenuOpen: true, outputMenuOpen: false })
        : withView(state, { profileMenuOpen: false });
    case "rail-drag-ended":
      return withView(state, { railDragEnds: view.railDragEnds + 1 });
    case "notice":
      return withView(state, { notice: ordinary(event.text) });
    case "notice-cleared":
      return withView(state, { notice: degradationNotice(view) });
    case "failed-while-degraded":
      return view.degradation !== null && view.degradation !== undefined ? withView(state, { bypass: true }) : state;
    case "library-changed":
      return { ...state, library: event.library };
    case "followed": {
      const { step } = event;
      if (step.kind === "confirm") {
        return {
          ...state,
          requestedSlug: null,
          confirmedSlug: step.slug,
          landedFollowDone: state.landedFollowDone || step.landedReselect,
        };
      }
      if (step.kind === "adopt") {
        const library = { ...state.library, loadedSlug: step.slug };
        return { ...state, confirmedSlug: step.slug, requestedSlug: null, library };
      }
      return state;
    }
    case "profile-requested":
      return { ...state, requestedSlug: event.slug };
    case "landed-taken":
      return state.landed?.slug === event.slug ? { ...state, landed: null } : state;
    case "auto-engage-fired":
      return { ...state, autoEngageFired: true };
    case "trim-loaded":
      return withView(state, { bypassTrimDb: event.db });
  }
}
