// Pure rules shared by the pages that control system-wide correction: what to adopt from a
// status, how outputs are labelled, what the pill shows, and which commands hand the correction
// over and back.

import { IN_SHELL } from "../native/bridge";
import type { DriverStatus, OutputOption, OutputResolution, OutputSel, RoutingState, SystemwideStatus } from "./types";

export const SYSTEMWIDE = true;
export const swActive = (): boolean => SYSTEMWIDE && IN_SHELL;

export const VIRTUAL_DEVICE_UID = "sonmerith.audio";

export const routingOf = (status: SystemwideStatus): RoutingState => status.routing.state;

export const isLevel = (value: unknown): value is number =>
  typeof value === "number" && Number.isInteger(value) && value >= 1 && value <= 10;

// ---- outputs ----

export const optionSel = (option: OutputOption): OutputSel => ({
  device_uid: option.device_uid,
  ch_l: option.ch_l,
  ch_r: option.ch_r,
});

export const realOutputs = (options: OutputOption[]): OutputOption[] =>
  options.filter((o) => o.device_uid !== VIRTUAL_DEVICE_UID);

export interface OutputGroup {
  device_uid: string;
  device_label: string;
  pairs: OutputOption[];
  inline: boolean;
}

export function groupOutputs(options: OutputOption[]): OutputGroup[] {
  const groups = new Map<string, OutputGroup>();
  for (const option of options) {
    let group = groups.get(option.device_uid);
    if (!group) {
      group = { device_uid: option.device_uid, device_label: option.device_label, pairs: [], inline: false };
      groups.set(option.device_uid, group);
    }
    group.pairs.push(option);
  }
  return [...groups.values()].map((g) => ({ ...g, inline: g.pairs.length === 1 }));
}

export function outputSelLabel(sel: OutputSel, options: OutputOption[]): string {
  const match = options.find((o) => o.device_uid === sel.device_uid && o.ch_l === sel.ch_l && o.ch_r === sel.ch_r);
  if (match) return `${match.device_label} · ${match.pair_label}`;
  return `${sel.device_uid} · ${sel.ch_l + 1} & ${sel.ch_r + 1}`;
}

// ---- state rules ----

export type PillState = "error" | "engaging" | "reverting" | RoutingState;

export function pillStateFrom(input: {
  routing: RoutingState;
  bypass: boolean;
  driverHealthy: boolean;
  busy: boolean;
}): { state: PillState; bypassed: boolean } {
  if (!input.driverHealthy) return { state: "error", bypassed: false };
  if (input.busy) {
    const leaving = input.routing === "engaged" || input.routing === "reverting";
    return { state: leaving ? "reverting" : "engaging", bypassed: false };
  }
  return { state: input.routing, bypassed: input.routing === "engaged" && input.bypass };
}

export type ResolutionAction = { kind: "use"; sel: OutputSel } | { kind: "open-picker"; fallback?: OutputSel };

export function resolutionAction(resolution: OutputResolution): ResolutionAction {
  if (resolution.kind === "resolved") {
    return { kind: "use", sel: { device_uid: resolution.device_uid, ch_l: resolution.ch_l, ch_r: resolution.ch_r } };
  }
  if (resolution.kind === "unavailable" && resolution.fallback)
    return { kind: "open-picker", fallback: resolution.fallback };
  return { kind: "open-picker" };
}

export function systemwideErrorMessage(error: unknown): string {
  if (typeof error === "string") return error;
  if (typeof error === "object" && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string" && message !== "") return message;
  }
  return "systemwide error";
}

export const landedFromCorrection = (param: string | null | undefined, flag: boolean): boolean => param === "1" || flag;

export function shouldAutoEngageAfterCorrection(input: {
  landedFromCorrection: boolean;
  fired: boolean;
  busy: boolean;
  swActive: boolean;
  hasProfile: boolean;
  status: SystemwideStatus | null;
  driver: DriverStatus | null;
}): boolean {
  return (
    input.landedFromCorrection &&
    !input.fired &&
    !input.busy &&
    input.swActive &&
    input.hasProfile &&
    input.status !== null &&
    input.status.flag_enabled === true &&
    input.driver?.healthy === true &&
    routingOf(input.status) === "idle"
  );
}

export interface AdoptPlan {
  intensity: number | null;
  bypass: boolean;
  userBypass: boolean;
  mono: boolean;
  outputGainDb: number | null;
  degraded: unknown;
}

export function swAdoptPlan(status: SystemwideStatus, holds: { intensityHeld: boolean; gainHeld: boolean }): AdoptPlan {
  const degraded = status.engine_degraded ?? null;
  return {
    intensity: holds.intensityHeld ? null : status.intensity,
    bypass: status.bypass === true || degraded !== null,
    userBypass: status.bypass,
    mono: status.mono,
    outputGainDb: holds.gainHeld ? null : status.output_gain_db,
    degraded,
  };
}

export function shouldAdoptPollStatus(input: {
  active: boolean;
  status: SystemwideStatus | null;
  mutationsInFlight: number;
  busy: boolean;
}): boolean {
  return (
    input.active &&
    input.status !== null &&
    input.status.flag_enabled === true &&
    !(input.mutationsInFlight > 0) &&
    !input.busy
  );
}

// ---- plans and levels ----

export type PlanAction =
  | { kind: "enable"; slug: string; output: OutputSel; intensity: number | null }
  | { kind: "select_profile"; slug: string; intensity?: number | null }
  | { kind: "set_intensity"; slug: string; intensity: number }
  | { kind: "disable" }
  | { kind: "mute" }
  | { kind: "unmute" };

export const seedIntensity = (status: SystemwideStatus | null, fallback = 5): number =>
  status && isLevel(status.intensity) ? status.intensity : fallback;

export interface PrevCorrection {
  slug: string | null;
  intensity: number;
}

export const capturePrev = (status: SystemwideStatus | null): PrevCorrection | null =>
  status ? { slug: status.state.active_profile ?? null, intensity: seedIntensity(status, 5) } : null;

export function takeoverPlan(
  status: SystemwideStatus | null,
  slug: string | null,
  intensity: number,
  driverHealthy: boolean,
  sendLevel = false,
): PlanAction[] {
  if (!status || !status.flag_enabled) return [];
  const routing = routingOf(status);
  if (!slug) return routing === "engaged" && status.mute ? [{ kind: "unmute" }] : [];
  const level = sendLevel ? intensity : null;
  if (routing === "engaged") return [{ kind: "select_profile", slug, intensity: level }, { kind: "unmute" }];
  if (routing === "idle") {
    const output = status.state.current_output;
    return output && driverHealthy ? [{ kind: "enable", slug, output, intensity: level }] : [];
  }
  return [];
}

export function leavePlan(
  prev: PrevCorrection | null,
  skip: boolean,
  status: SystemwideStatus | null,
  disableIfEngaged = false,
): PlanAction[] {
  if (skip || !prev || !status) return [];
  const plan: PlanAction[] = [];
  if (disableIfEngaged && routingOf(status) === "engaged") plan.push({ kind: "disable" });
  if (prev.slug) {
    if (status.state.active_profile !== prev.slug) plan.push({ kind: "select_profile", slug: prev.slug });
    else if (status.intensity !== prev.intensity)
      plan.push({ kind: "set_intensity", slug: prev.slug, intensity: prev.intensity });
  }
  return plan;
}

export const cutPlan = (status: SystemwideStatus | null): PlanAction[] =>
  status && status.flag_enabled && routingOf(status) === "engaged" && !status.mute ? [{ kind: "mute" }] : [];

export const uncutPlan = (status: SystemwideStatus | null): PlanAction[] =>
  status && status.flag_enabled && status.mute ? [{ kind: "unmute" }] : [];

export const GENERATE_CUT_LINE =
  "Sound is off while you choose a target. You will hear the new profile on the next screen.";
export const AUDITION_BYPASSED_LINE = "Correction is off, so what you hear is your raw room, not this profile.";
export const AUDITION_ENGAGING_LINE = "Starting correction on your last output…";
export const AUDITION_IDLE_LINE =
  "Correction is not running yet. Activate, then pick an output on the Control Surface to hear it.";
export const auditionLiveLine = (n: number): string =>
  `Playing this profile at intensity ${n}. What you hear is the new correction.`;
export const AUDITION_SWITCHING_LINE = "Switching to this profile…";

export type AuditionMode = "unavailable" | "switching" | "bypassed" | "live" | "idle-engage" | "idle-no-output";

export function auditionMode(input: {
  swActive: boolean;
  status: SystemwideStatus | null;
  slug: string | null;
  driver: DriverStatus | null;
}): AuditionMode {
  const { status, slug } = input;
  if (!input.swActive || !status || !status.flag_enabled || !slug) return "unavailable";
  const routing = routingOf(status);
  if (routing === "engaged") {
    if (status.state.active_profile !== slug) return "switching";
    return status.bypass || (status.engine_degraded ?? null) !== null ? "bypassed" : "live";
  }
  if (routing === "idle")
    return status.state.current_output && input.driver?.healthy ? "idle-engage" : "idle-no-output";
  return "switching";
}

export function activateHref(slug: string | null, intensity: number): string {
  const params = new URLSearchParams();
  params.set("activated", "1");
  if (slug) params.set("profile", slug);
  params.set("intensity", String(intensity));
  return `/?${params.toString()}`;
}

export function landedIntensity(text: string | null | undefined): number | null {
  if (!text || !/^[0-9]{1,2}$/.test(text)) return null;
  const n = Number(text);
  return isLevel(n) ? n : null;
}
