// The native side's commands, one typed function each. Product code calls these and never
// `invoke` itself: the argument keys and the answer type of a command live here, once, next to
// the list of names the native command table registers.
//
// Arguments go to the bridge exactly as given (same keys, same order, no defaults added), and a
// command without arguments is sent without any. Answers whose shape the page relies on (a
// stream handle, a capture's samples, the sidecar's address) are checked once here, so a wrong
// answer fails with a text that names the command instead of breaking a screen later on.

import { invoke, type ChannelArgument } from "./bridge";
import type {
  CaptureResult,
  DriverStatus,
  OutputOption,
  OutputSel,
  PlaybackHandle,
  RefreshResult,
  SelectProfileOutcome,
  SystemwideMeters,
  SystemwideStatus,
} from "./types";

/** Every command of the native command table, as it registers them. */
export const commandNames = [
  "engine_ready",
  "get_engine_url",
  "systemwide_enabled",
  "systemwide_meters",
  "list_audio_devices",
  "probe_channel_caps",
  "play_pink_noise",
  "play_channel_burst",
  "stop_playback",
  "start_mic_meter",
  "stop_mic_meter",
  "measure_pre_sweep_noise",
  "capture_position",
  "cancel_capture",
  "start_centering",
  "stop_centering",
  "save_file_with_dialog",
  "catalog_refresh",
  "fetch_update_manifest",
  "systemwide_status",
  "systemwide_list_outputs",
  "systemwide_suggest_default_profile",
  "systemwide_enable",
  "systemwide_disable",
  "systemwide_select_profile",
  "systemwide_select_output",
  "systemwide_set_intensity",
  "systemwide_set_bypass",
  "systemwide_set_mono",
  "systemwide_set_dim",
  "systemwide_set_mute",
  "systemwide_set_dim_amount",
  "systemwide_set_bypass_trim",
  "systemwide_set_output_gain",
  "systemwide_set_auto_prefs",
  "systemwide_driver_status",
  "systemwide_get_current_default_output",
] as const;

export type CommandName = (typeof commandNames)[number];

/** The commands that end a running stream by its handle. */
export type StopCommand = "stop_mic_meter" | "stop_playback" | "stop_centering";

// The one place a command name meets the untyped bridge.
function send(command: CommandName, args?: Record<string, unknown>): Promise<unknown> {
  return args === undefined ? invoke<unknown>(command) : invoke<unknown>(command, args);
}

function shown(value: unknown): string {
  if (value === undefined) return "nothing";
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

/** The error of an answer that does not have the shape its command promises. */
export class AnswerShapeError extends Error {
  readonly command: CommandName;
  readonly answer: unknown;
  constructor(command: CommandName, expected: string, answer: unknown) {
    super(`${command} answered ${shown(answer)}, not ${expected}`);
    this.name = "AnswerShapeError";
    this.command = command;
    this.answer = answer;
  }
}

function checked<T>(command: CommandName, expected: string, holds: (value: unknown) => value is T) {
  return (answer: unknown): T => {
    if (!holds(answer)) throw new AnswerShapeError(command, expected, answer);
    return answer;
  };
}

const isBoolean = (value: unknown): value is boolean => typeof value === "boolean";
const isString = (value: unknown): value is string => typeof value === "string";
const isHandle = (value: unknown): value is PlaybackHandle =>
  typeof value === "object" && value !== null && typeof (value as { handle?: unknown }).handle === "number";

// Commands whose answer the page takes as it comes: the systemwide family answers its status
// record, read field by field by its consumers; the device listings are read defensively by
// the device rules, since devices report whatever they have.
const as = <T>(answer: Promise<unknown>): Promise<T> => answer as Promise<T>;

// ---- Engine ----

export const engineReady = (): Promise<boolean> =>
  send("engine_ready").then(checked("engine_ready", "a boolean", isBoolean));
export const getEngineUrl = (): Promise<string> =>
  send("get_engine_url").then(checked("get_engine_url", "an address text", isString));

// ---- Measurement audio ----

/** The device listing as the native side reports it; `readDeviceList` reads it. */
export const listAudioDevices = (): Promise<unknown> => send("list_audio_devices");

/** The channel counts of a device pair as reported; `countsFromProbe` reads them. */
export const probeChannelCaps = (inputId: string, outputId: string): Promise<unknown> =>
  send("probe_channel_caps", { input_id: inputId, output_id: outputId });

export const playPinkNoise = (outputId: string, chL: number, chR: number): Promise<PlaybackHandle> =>
  send("play_pink_noise", { output_id: outputId, ch_l: chL, ch_r: chR }).then(
    checked("play_pink_noise", "a stream handle", isHandle),
  );

export type BurstSide = "L" | "R";

/** Plays one burst on a side; resolves when it has played. */
export const playChannelBurst = (outputId: string, channel: BurstSide, chL: number, chR: number): Promise<unknown> =>
  send("play_channel_burst", { output_id: outputId, channel, ch_l: chL, ch_r: chR });

export const startMicMeter = (
  inputId: string,
  inputChannel: number,
  onEvent: ChannelArgument,
): Promise<PlaybackHandle> =>
  send("start_mic_meter", { input_id: inputId, input_channel: inputChannel, on_event: onEvent }).then(
    checked("start_mic_meter", "a stream handle", isHandle),
  );

/** Ends a stream; the answer carries nothing. */
export const stopStreamCommand = (command: StopCommand, handle: number): Promise<null> =>
  as<null>(send(command, { handle }));

export const measurePreSweepNoise = (inputId: string, inputChannel: number, durationS: number): Promise<unknown> =>
  send("measure_pre_sweep_noise", { input_id: inputId, input_channel: inputChannel, duration_s: durationS });

// ---- Capture ----

export interface CaptureRequest {
  inputId: string;
  outputId: string;
  inputChannel: number;
  chL: number;
  chR: number;
  longDurationS: number;
  startHz: number;
  endHz: number;
  onProgress: ChannelArgument;
}

const hasSamples = (value: unknown): value is CaptureResult =>
  Array.isArray((value as { samples?: unknown } | null | undefined)?.samples);

export const capturePosition = (r: CaptureRequest): Promise<CaptureResult> =>
  send("capture_position", {
    input_id: r.inputId,
    output_id: r.outputId,
    input_channel: r.inputChannel,
    ch_l: r.chL,
    ch_r: r.chR,
    long_duration_s: r.longDurationS,
    start_hz: r.startHz,
    end_hz: r.endHz,
    on_progress: r.onProgress,
  }).then((answer) => {
    // The capture screens have always shown this text for an answer without samples.
    if (!hasSamples(answer)) throw new Error("capture answer has no samples");
    return answer;
  });

export const cancelCapture = (): Promise<null> => as<null>(send("cancel_capture"));

export interface CenteringRequest {
  inputId: string;
  inputChannel: number;
  outputId: string;
  chL: number;
  chR: number;
  onCapture: ChannelArgument;
}

export const startCentering = (r: CenteringRequest): Promise<PlaybackHandle> =>
  send("start_centering", {
    input_id: r.inputId,
    input_channel: r.inputChannel,
    output_id: r.outputId,
    ch_l: r.chL,
    ch_r: r.chR,
    on_capture: r.onCapture,
  }).then(checked("start_centering", "a stream handle", isHandle));

// ---- Files, catalog, updates ----

/** The path the file was saved to, or null when the dialog was dismissed. */
export const saveFileWithDialog = (suggestedName: string, contents: string): Promise<string | null> =>
  send("save_file_with_dialog", { suggested_name: suggestedName, contents }).then((answer) => {
    if (answer === null || answer === undefined) return null;
    if (typeof answer !== "string") throw new AnswerShapeError("save_file_with_dialog", "a path or null", answer);
    return answer;
  });

/** The refresh's report; an answer without one reads as an empty report. */
export const catalogRefresh = (installedHint: string | null): Promise<RefreshResult> =>
  send("catalog_refresh", { installed_hint: installedHint }).then((answer) => {
    if (answer === null || answer === undefined) return {};
    if (typeof answer !== "object" || Array.isArray(answer)) {
      throw new AnswerShapeError("catalog_refresh", "a refresh report", answer);
    }
    return answer as RefreshResult;
  });

export const fetchUpdateManifest = (): Promise<string> =>
  send("fetch_update_manifest").then(checked("fetch_update_manifest", "a manifest text", isString));

// ---- System-wide ----

export const systemwideEnabled = (): Promise<boolean> => as<boolean>(send("systemwide_enabled"));
export const systemwideMeters = (): Promise<SystemwideMeters> => as<SystemwideMeters>(send("systemwide_meters"));
export const systemwideStatus = (): Promise<SystemwideStatus> => as<SystemwideStatus>(send("systemwide_status"));
export const systemwideListOutputs = (): Promise<OutputOption[]> => as<OutputOption[]>(send("systemwide_list_outputs"));
export const systemwideSuggestDefaultProfile = (outputLabel: string, profiles: unknown[]): Promise<unknown> =>
  send("systemwide_suggest_default_profile", { output_label: outputLabel, profiles });
export const systemwideEnable = (
  profile: string,
  output: OutputSel,
  intensity: number | null,
  currentDefault: string | null,
): Promise<SystemwideStatus> =>
  as<SystemwideStatus>(send("systemwide_enable", { profile, output, intensity, current_default: currentDefault }));
export const systemwideDisable = (): Promise<SystemwideStatus> => as<SystemwideStatus>(send("systemwide_disable"));
export const systemwideSelectProfile = (
  profileId: string,
  available: OutputSel[],
  intensity: number | null,
): Promise<SelectProfileOutcome> =>
  as<SelectProfileOutcome>(send("systemwide_select_profile", { profile_id: profileId, available, intensity }));
export const systemwideSelectOutput = (output: OutputSel): Promise<SystemwideStatus> =>
  as<SystemwideStatus>(send("systemwide_select_output", { output }));
export const systemwideSetIntensity = (intensity: number, forProfile: string | null): Promise<SystemwideStatus> =>
  as<SystemwideStatus>(send("systemwide_set_intensity", { intensity, for_profile: forProfile }));
export const systemwideSetBypass = (bypass: boolean): Promise<SystemwideStatus> =>
  as<SystemwideStatus>(send("systemwide_set_bypass", { bypass }));
export const systemwideSetMono = (mono: boolean): Promise<SystemwideStatus> =>
  as<SystemwideStatus>(send("systemwide_set_mono", { mono }));
export const systemwideSetDim = (dim: boolean): Promise<SystemwideStatus> =>
  as<SystemwideStatus>(send("systemwide_set_dim", { dim }));
export const systemwideSetMute = (mute: boolean): Promise<SystemwideStatus> =>
  as<SystemwideStatus>(send("systemwide_set_mute", { mute }));
export const systemwideSetDimAmount = (amountDb: number): Promise<SystemwideStatus> =>
  as<SystemwideStatus>(send("systemwide_set_dim_amount", { amount_db: amountDb }));
export const systemwideSetBypassTrim = (trimDb: number): Promise<SystemwideStatus> =>
  as<SystemwideStatus>(send("systemwide_set_bypass_trim", { trim_db: trimDb }));
export const systemwideSetOutputGain = (gainDb: number): Promise<SystemwideStatus> =>
  as<SystemwideStatus>(send("systemwide_set_output_gain", { gain_db: gainDb }));
export const systemwideSetAutoPrefs = (prefs: {
  autoActivate?: boolean | null;
  autoRevert?: boolean | null;
}): Promise<SystemwideStatus> =>
  as<SystemwideStatus>(
    send("systemwide_set_auto_prefs", {
      auto_activate: prefs.autoActivate ?? null,
      auto_revert: prefs.autoRevert ?? null,
    }),
  );
export const systemwideDriverStatus = (): Promise<DriverStatus> => as<DriverStatus>(send("systemwide_driver_status"));
export const systemwideGetCurrentDefaultOutput = (): Promise<string | null> =>
  as<string | null>(send("systemwide_get_current_default_output"));
