// Thin wrappers over the system-wide commands: one command each, exactly these argument keys,
// the command's answer or its error (a message text) unchanged.

import { invoke } from "../native/bridge";
import type { DriverStatus, OutputOption, OutputSel, SelectProfileOutcome, SystemwideMeters, SystemwideStatus } from "./types";

export const systemwideStatus = () => invoke<SystemwideStatus>("systemwide_status");
export const systemwideListOutputs = () => invoke<OutputOption[]>("systemwide_list_outputs");
export const systemwideEnable = (profile: string, output: OutputSel, intensity: number | null, currentDefault: string | null) =>
  invoke<SystemwideStatus>("systemwide_enable", { profile, output, intensity, current_default: currentDefault });
export const systemwideDisable = () => invoke<SystemwideStatus>("systemwide_disable");
export const systemwideSelectProfile = (profileId: string, available: OutputSel[], intensity: number | null) =>
  invoke<SelectProfileOutcome>("systemwide_select_profile", { profile_id: profileId, available, intensity });
export const systemwideSelectOutput = (output: OutputSel) => invoke<SystemwideStatus>("systemwide_select_output", { output });
export const systemwideSetIntensity = (intensity: number, forProfile: string | null) =>
  invoke<SystemwideStatus>("systemwide_set_intensity", { intensity, for_profile: forProfile });
export const systemwideSetBypass = (bypass: boolean) => invoke<SystemwideStatus>("systemwide_set_bypass", { bypass });
export const systemwideSetMono = (mono: boolean) => invoke<SystemwideStatus>("systemwide_set_mono", { mono });
export const systemwideSetOutputGain = (gainDb: number) =>
  invoke<SystemwideStatus>("systemwide_set_output_gain", { gain_db: gainDb });
export const systemwideSetDim = (dim: boolean) => invoke<SystemwideStatus>("systemwide_set_dim", { dim });
export const systemwideSetDimAmount = (amountDb: number) =>
  invoke<SystemwideStatus>("systemwide_set_dim_amount", { amount_db: amountDb });
export const systemwideSetBypassTrim = (trimDb: number) =>
  invoke<SystemwideStatus>("systemwide_set_bypass_trim", { trim_db: trimDb });
export const systemwideSetMute = (mute: boolean) => invoke<SystemwideStatus>("systemwide_set_mute", { mute });
export const systemwideSetAutoPrefs = (prefs: { autoActivate?: boolean | null; autoRevert?: boolean | null }) =>
  invoke<SystemwideStatus>("systemwide_set_auto_prefs", {
    auto_activate: prefs.autoActivate ?? null,
    auto_revert: prefs.autoRevert ?? null,
  });
export const systemwideDriverStatus = () => invoke<DriverStatus>("systemwide_driver_status");
export const systemwideMeters = () => invoke<SystemwideMeters>("systemwide_meters");
export const systemwideGetCurrentDefaultOutput = () => invoke<string | null>("systemwide_get_current_default_output");
