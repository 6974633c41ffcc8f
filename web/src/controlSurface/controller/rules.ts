// Pure rules of the Control Surface's correction controller: its notice texts, which output is
// which, and what the follow rule does with a status.

import { routingOf } from "../../systemwide/rules";
import type { OutputSel, SystemwideStatus } from "../../systemwide/types";

export const NOTICE_LOAD_PROFILE_FIRST = "Load a profile first — systemwide correction needs one.";
export const NOTICE_SAVED_OUTPUT_GONE = "Saved output isn't available — pick a new one.";
export const noticeProfileOutputGone = (name: string): string =>
  `${name}'s saved output isn't available — pick a new one.`;
export const noticeProfileNoOutput = (name: string): string => `${name} has no saved output yet — pick one.`;
export const NOTICE_AUDIO_STOPPED = "Systemwide audio stopped — your Mac is back on its normal output.";
export const NOTICE_RATE_REBUILD_FAILED =
  "Audio device changed sample rate — correction is paused. You are hearing your raw room at the same loudness; turn Correction on to rebuild.";
export const NOTICE_DEFAULT_OUTPUT_MOVED =
  "Your Mac's sound output was switched away from Sonmerith Audio — you are hearing it uncorrected. Turn Correction on to route it back, or pick Sonmerith Audio in the Sound menu.";

/** How long an ordinary notice stays before the degradation text (or nothing) replaces it. */
export const NOTICE_MS = 6000;
// The live-send and trim-save timings are the monitoring controls' own, shared with every page.
export { LIVE_SEND_MS, TRIM_SAVE_MS } from "../../systemwide/monitoring/monitoring";

/** "44.1" for 44100, "192" for 192000. */
export function rateKhzText(rateHz: number): string {
  return (rateHz / 1000).toFixed(1).replace(/\.0$/, "");
}

export function engineDeathText(lastBridgeFault: unknown): string {
  if (typeof lastBridgeFault === "object" && lastBridgeFault !== null) {
    const fault = lastBridgeFault as { kind?: unknown; rate_hz?: unknown };
    if (fault.kind === "unsupported_rate" && typeof fault.rate_hz === "number" && Number.isFinite(fault.rate_hz)) {
      return `Your output switched to ${rateKhzText(fault.rate_hz)} kHz, which Sonmerith Audio cannot run at — correction stopped and your Mac is back on its normal output. Set it to 96 kHz or lower, then turn Correction on.`;
    }
  }
  return NOTICE_AUDIO_STOPPED;
}

/** The text a degradation shows while the user has not bypassed, or null. */
export function degradationText(degradation: unknown, userBypass: boolean): string | null {
  if (userBypass) return null;
  if (degradation === "rate_rebuild_failed") return NOTICE_RATE_REBUILD_FAILED;
  if (degradation === "default_output_moved") return NOTICE_DEFAULT_OUTPUT_MOVED;
  return null;
}

export const sameOutput = (a: OutputSel | null | undefined, b: OutputSel | null | undefined): boolean =>
  !!a && !!b && a.device_uid === b.device_uid && a.ch_l === b.ch_l && a.ch_r === b.ch_r;

export const hasOutput = (list: OutputSel[], sel: OutputSel): boolean => list.some((o) => sameOutput(o, sel));

export type FollowStep =
  | { kind: "none" }
  /** The engaged profile is the loaded one. */
  | { kind: "confirm"; slug: string; landedReselect: boolean; unmute: boolean }
  /** Another program (the tray) engaged a profile the page lists: load it. */
  | { kind: "adopt"; slug: string; unmute: boolean }
  /** Another program engaged a profile the page does not list: leave it be. */
  | { kind: "ignore" }
  /** Push the page's choice to the native side. */
  | { kind: "push"; slug: string };

export interface FollowInput {
  active: boolean;
  status: SystemwideStatus | null;
  firstChoiceMade: boolean;
  changesInFlight: number;
  busy: boolean;
  loadedSlug: string | null;
  confirmedSlug: string | null;
  requestedSlug: string | null;
  listedSlugs: readonly string[];
  fromCorrection: boolean;
  landedFollowDone: boolean;
}

export function followStep(input: FollowInput): FollowStep {
  const { status, loadedSlug } = input;
  if (!input.active || !status || !status.flag_enabled || !input.firstChoiceMade) return { kind: "none" };
  if (input.changesInFlight > 0 || input.busy || routingOf(status) !== "engaged" || !loadedSlug)
    return { kind: "none" };
  const engaged = status.state.active_profile ?? null;
  const unmute = status.mute === true;
  if (engaged === loadedSlug) {
    return {
      kind: "confirm",
      slug: loadedSlug,
      landedReselect: input.fromCorrection && !input.landedFollowDone,
      unmute,
    };
  }
  if (input.confirmedSlug === loadedSlug && engaged) {
    return input.listedSlugs.includes(engaged) ? { kind: "adopt", slug: engaged, unmute } : { kind: "ignore" };
  }
  if (input.requestedSlug === loadedSlug) return { kind: "none" };
  return { kind: "push", slug: loadedSlug };
}

/** A polled status diverges when the native side plays another profile than the page has loaded. */
export function statusDiverges(status: SystemwideStatus | null, loadedSlug: string | null): boolean {
  if (!status || routingOf(status) !== "engaged") return false;
  const engaged = status.state.active_profile ?? "";
  return engaged !== "" && !!loadedSlug && engaged !== loadedSlug;
}
