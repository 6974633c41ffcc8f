// A simulated native side for the system-wide pages' tests: it answers the system-wide commands
// from one status record, records every command with its arguments, and can hold or fail an
// answer. What it claims of the real command layer (levels remembered per profile, the trim's
// range, what turning off clears, ...) is written down in rigScenarios.json, which the command
// harness's suite plays against the real commands too, so the two cannot drift apart.

import { vi } from "vitest";
import type { DriverStatus, OutputOption, OutputSel, SelectProfileOutcome, SystemwideStatus } from "../types";
import type { SystemwideCommands } from "../monitoring/monitoring";

export const USB: OutputSel = { device_uid: "usb", ch_l: 0, ch_r: 1 };
/** The outputs the rig lists, as the command layer lists them: the virtual device left out. */
export const OUTPUTS: OutputOption[] = [
  { device_uid: "usb", device_label: "USB Audio", ch_l: 0, ch_r: 1, pair_label: "1 & 2" },
  { device_uid: "usb", device_label: "USB Audio", ch_l: 2, ch_r: 3, pair_label: "3 & 4" },
  { device_uid: "builtin", device_label: "Speakers", ch_l: 0, ch_r: 1, pair_label: "1 & 2" },
];

/** The bypass trim's range, as the command layer holds it. */
const TRIM_RANGE_DB = { min: -6, max: 3 } as const;
/** The dim amount's range, as the command layer holds it. */
const DIM_AMOUNT_RANGE_DB = { min: -60, max: 0 } as const;
const within = (range: { min: number; max: number }, db: number): number =>
  Math.min(range.max, Math.max(range.min, db));
const clampLevel = (level: number): number => Math.min(10, Math.max(1, Math.round(level)));

export function makeStatus(
  routing: "idle" | "engaged" | "engaging" | "reverting" = "idle",
  extra: Partial<SystemwideStatus> = {},
): SystemwideStatus {
  return {
    flag_enabled: true,
    is_engaged: routing === "engaged",
    routing: { state: routing },
    intensity: 5,
    bypass: false,
    mono: false,
    output_gain_db: 0,
    dim: false,
    dim_amount_db: -20,
    bypass_trim_db: 0,
    bypass_trim_max_db: 3,
    mute: false,
    engine_degraded: null,
    last_bridge_fault: null,
    state: { enabled: routing === "engaged", active_profile: "room_a", current_output: USB, intensity: 5 },
    profile_outputs: {},
    ...extra,
  };
}

/** What a first start of the program answers: idle, no profile and no output chosen yet. */
export const firstStartStatus = (): SystemwideStatus =>
  makeStatus("idle", { state: { enabled: false, active_profile: null, current_output: null, intensity: 5 } });

/** The commands that change something; the rest only read. */
export const READ_ONLY = new Set([
  "systemwide_status",
  "systemwide_driver_status",
  "systemwide_list_outputs",
  "systemwide_get_current_default_output",
  "systemwide_meters",
]);

export interface RigOptions {
  /** Levels the native side remembers per profile, besides the active profile's own. */
  levels?: Record<string, number>;
}

export function nativeRig(initial: SystemwideStatus = makeStatus(), options: RigOptions = {}) {
  let status = initial;
  // The level last used with each profile: a profile selected or engaged without a level plays at it.
  const levels = new Map<string, number>(Object.entries(options.levels ?? {}));
  if (initial.state.active_profile) levels.set(initial.state.active_profile, initial.intensity);
  const sent: Array<[string, Record<string, unknown>]> = [];
  const failures = new Map<string, unknown>();
  const holds = new Map<string, Array<() => void>>();
  const lags = new Map<string, Array<() => void>>();
  let driver: DriverStatus = { installed: true, healthy: true };
  let outputs = OUTPUTS;

  const answer = async <T>(name: string, args: Record<string, unknown>, produce: () => T): Promise<T> => {
    sent.push([name, args]);
    if (lags.has(name)) {
      // Answered as the native side stood when asked, delivered later.
      const value = failures.has(name) ? null : produce();
      await new Promise<void>((resolve) => lags.get(name)!.push(resolve));
      if (failures.has(name)) throw failures.get(name);
      return value as T;
    }
    if (holds.has(name)) await new Promise<void>((resolve) => holds.get(name)!.push(resolve));
    if (failures.has(name)) throw failures.get(name);
    return produce();
  };
  const patch = (p: Partial<SystemwideStatus>, s: Partial<SystemwideStatus["state"]> = {}) => {
    status = { ...status, ...p, state: { ...status.state, ...s } };
    return status;
  };

  const running = () => status.routing.state === "engaged" || status.routing.state === "engaging";
  const levelFor = (profile: string | null, given: number | null): number =>
    given !== null ? clampLevel(given) : ((profile !== null ? levels.get(profile) : undefined) ?? status.intensity);
  /** Makes `profile` the active one at `level`; a profile that takes over starts without the old one's trim. */
  const activate = (profile: string, level: number, extra: Partial<SystemwideStatus> = {}) => {
    const changed = status.state.active_profile !== null && status.state.active_profile !== profile;
    levels.set(profile, level);
    return patch(
      { intensity: level, ...(changed ? { bypass_trim_db: 0 } : {}), ...extra },
      { active_profile: profile },
    );
  };
  const selectProfile = (profile: string, intensity: number | null): SelectProfileOutcome => {
    const current = status.state.current_output;
    const s = activate(profile, levelFor(profile, intensity));
    return { resolution: current ? { kind: "resolved", ...current } : { kind: "needs_selection" }, status: s };
  };

  const commands: SystemwideCommands = {
    systemwideStatus: () => answer("systemwide_status", {}, () => ({ ...status })),
    systemwideDriverStatus: () => answer("systemwide_driver_status", {}, () => driver),
    systemwideListOutputs: () => answer("systemwide_list_outputs", {}, () => outputs),
    systemwideGetCurrentDefaultOutput: () => answer("systemwide_get_current_default_output", {}, () => "builtin"),
    // From idle only; engaging clears mute.
    systemwideEnable: (profile, output, intensity, current_default) =>
      answer("systemwide_enable", { profile, output, intensity, current_default }, () => {
        if (status.routing.state !== "idle") return status;
        activate(profile, levelFor(profile, intensity), { mute: false });
        return patch({ routing: { state: "engaged" }, is_engaged: true }, { current_output: output, enabled: true });
      }),
    // Turning off clears bypass and mute with it.
    systemwideDisable: () =>
      answer("systemwide_disable", {}, () =>
        status.routing.state !== "engaged"
          ? status
          : patch({ routing: { state: "idle" }, is_engaged: false, bypass: false, mute: false }, { enabled: false }),
      ),
    systemwideSelectOutput: (output) =>
      answer("systemwide_select_output", { output }, () => patch({}, { current_output: output })),
    systemwideSelectProfile: (profile_id, available, intensity) =>
      answer("systemwide_select_profile", { profile_id, available, intensity }, () =>
        selectProfile(profile_id, intensity),
      ),
    // Naming another profile selects it at that level while idle, and does nothing while running.
    systemwideSetIntensity: (intensity, for_profile) =>
      answer("systemwide_set_intensity", { intensity, for_profile }, () => {
        const active = status.state.active_profile;
        if (for_profile !== null && for_profile !== active) {
          return running() ? status : selectProfile(for_profile, intensity).status;
        }
        const level = clampLevel(intensity);
        if (active) levels.set(active, level);
        return patch({ intensity: level });
      }),
    systemwideSetBypass: (bypass) =>
      answer("systemwide_set_bypass", { bypass }, () => patch({ bypass, engine_degraded: null })),
    systemwideSetMono: (mono) => answer("systemwide_set_mono", { mono }, () => patch({ mono })),
    systemwideSetDim: (dim) => answer("systemwide_set_dim", { dim }, () => patch({ dim })),
    systemwideSetOutputGain: (gain_db) =>
      answer("systemwide_set_output_gain", { gain_db }, () => patch({ output_gain_db: gain_db })),
    systemwideSetBypassTrim: (trim_db) =>
      answer("systemwide_set_bypass_trim", { trim_db }, () =>
        patch({ bypass_trim_db: within(TRIM_RANGE_DB, trim_db) }),
      ),
    systemwideSetMute: (mute) => answer("systemwide_set_mute", { mute }, () => patch({ mute })),
  };

  const settingsPut = vi.fn<(slug: string, body: { bypass_trim_db: number }) => Promise<unknown>>(
    async () => undefined,
  );
  const stored = new Map<string, unknown>();
  const settingsGet = vi.fn<(slug: string) => Promise<unknown>>(async (slug) => stored.get(slug) ?? {});

  return {
    commands,
    settings: { get: settingsGet, put: settingsPut },
    stored,
    sent,
    /** The level the native side remembers for each profile. */
    levels,
    /** The changing commands sent so far, by name and arguments. */
    changes: () => sent.filter(([name]) => !READ_ONLY.has(name)),
    /** The changing commands without the once-per-profile trim push. */
    moves: () => sent.filter(([name]) => !READ_ONLY.has(name) && name !== "systemwide_set_bypass_trim"),
    names: () => sent.map(([name]) => name),
    patch,
    status: () => status,
    setDriver: (d: DriverStatus) => (driver = d),
    setOutputs: (o: OutputOption[]) => (outputs = o),
    fail: (name: string, error: unknown) => failures.set(name, error),
    heal: (name: string) => failures.delete(name),
    hold: (name: string) => holds.set(name, []),
    release: (name: string) => {
      const waiting = holds.get(name) ?? [];
      holds.delete(name);
      for (const resolve of waiting) resolve();
    },
    /** From now on `name` is answered as things stood when it was asked, but only on `deliver`. */
    lag: (name: string) => lags.set(name, []),
    deliver: (name: string) => {
      const waiting = lags.get(name) ?? [];
      lags.delete(name);
      for (const resolve of waiting) resolve();
    },
    /** Delivers the oldest lagging answer of `name` only; the command stays lagged. */
    deliverOldest: (name: string) => lags.get(name)?.shift()?.(),
    clearSent: () => (sent.length = 0),
  };
}

export type NativeRig = ReturnType<typeof nativeRig>;

/** Every argument key the system-wide commands carry. */
interface Args {
  profile: string;
  output: OutputSel;
  intensity: number | null;
  current_default: string | null;
  profile_id: string;
  available: OutputSel[];
  for_profile: string | null;
  bypass: boolean;
  mono: boolean;
  dim: boolean;
  gain_db: number;
  trim_db: number;
  mute: boolean;
  amount_db: number;
}

/**
 * The rig behind the bridge's `invoke`, for page tests that replace the bridge module: each
 * system-wide command is answered by the rig and recorded with its arguments as the page sent them.
 */
export function routeInvoke(rig: NativeRig) {
  return (command: string, args: Partial<Args> = {}): Promise<unknown> => {
    const a = args as Args;
    const c = rig.commands;
    switch (command) {
      case "systemwide_status":
        return c.systemwideStatus();
      case "systemwide_driver_status":
        return c.systemwideDriverStatus();
      case "systemwide_list_outputs":
        return c.systemwideListOutputs();
      case "systemwide_get_current_default_output":
        return c.systemwideGetCurrentDefaultOutput();
      case "systemwide_enable":
        return c.systemwideEnable(a.profile, a.output, a.intensity, a.current_default);
      case "systemwide_disable":
        return c.systemwideDisable();
      case "systemwide_select_output":
        return c.systemwideSelectOutput(a.output);
      case "systemwide_select_profile":
        return c.systemwideSelectProfile(a.profile_id, a.available, a.intensity);
      case "systemwide_set_intensity":
        return c.systemwideSetIntensity(a.intensity ?? 0, a.for_profile);
      case "systemwide_set_bypass":
        return c.systemwideSetBypass(a.bypass);
      case "systemwide_set_mono":
        return c.systemwideSetMono(a.mono);
      case "systemwide_set_dim":
        return c.systemwideSetDim(a.dim);
      case "systemwide_set_output_gain":
        return c.systemwideSetOutputGain(a.gain_db);
      case "systemwide_set_bypass_trim":
        return c.systemwideSetBypassTrim(a.trim_db);
      case "systemwide_set_mute":
        return c.systemwideSetMute(a.mute);
      case "systemwide_set_dim_amount": {
        rig.sent.push(["systemwide_set_dim_amount", { amount_db: a.amount_db }]);
        return Promise.resolve(rig.patch({ dim_amount_db: within(DIM_AMOUNT_RANGE_DB, a.amount_db) }));
      }
      case "systemwide_meters": {
        rig.sent.push(["systemwide_meters", {}]);
        return Promise.resolve({ in_l: 1, in_r: 1, out_l: 1, out_r: 1 });
      }
      default:
        return Promise.reject(`unknown command ${command}`);
    }
  };
}

export const ROOMS = [
  { slug: "room_a", name: "Room A" },
  { slug: "room_b", name: "Room B" },
];
