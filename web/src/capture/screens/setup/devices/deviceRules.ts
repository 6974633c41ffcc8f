// The device choice step's pure rules: ordering, labels, channel counts and readiness.

export interface AudioDevice {
  id: string;
  label: string;
  channels?: number;
  suitable: boolean;
  reason?: string;
}

export interface DeviceList {
  inputs: AudioDevice[];
  outputs: AudioDevice[];
}

export interface ChannelCounts {
  inputs: number;
  outputs: number;
}

export interface ChannelChoice {
  inputChannel: number;
  outputChannelL: number;
  outputChannelR: number;
}

export type DeviceKind = "input" | "output";

/** Suitable devices first; otherwise the native order is kept. */
export function sortDevices(devices: readonly AudioDevice[]): AudioDevice[] {
  return [...devices.filter((d) => d.suitable), ...devices.filter((d) => !d.suitable)];
}

/** Reads whatever the listing answered; entries without a text id are dropped. */
export function readDeviceList(answer: unknown): DeviceList {
  const record = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
  const devices = (value: unknown): AudioDevice[] =>
    (Array.isArray(value) ? value : [])
      .filter(
        (d): d is Record<string, unknown> =>
          typeof d === "object" && d !== null && typeof (d as { id?: unknown }).id === "string",
      )
      .map((d) => ({
        id: d.id as string,
        label: typeof d.label === "string" ? d.label : "",
        suitable: d.suitable === true,
        ...(typeof d.channels === "number" ? { channels: d.channels } : {}),
        ...(typeof d.reason === "string" ? { reason: d.reason } : {}),
      }));
  return { inputs: sortDevices(devices(record.inputs)), outputs: sortDevices(devices(record.outputs)) };
}

/** The device's own label, or its kind and the start of its UID when the label is empty. */
export function deviceName(device: AudioDevice, kind: DeviceKind): string {
  if (device.label !== "") return device.label;
  return `${kind === "output" ? "Output" : "Input"} ${device.id.slice(0, 6)}`;
}

/** How a device reads in its choice: a not-recommended one carries its reason. */
export function deviceOptionLabel(device: AudioDevice, kind: DeviceKind): string {
  const name = deviceName(device, kind);
  return !device.suitable && device.reason ? `${name} — ${device.reason}` : name;
}

/** An empty list counts as all unsuitable. */
export const allUnsuitable = (devices: readonly AudioDevice[]): boolean => devices.every((d) => !d.suitable);

/** The counts the routing works with: at least one input and two outputs. */
export function countsFromProbe(answer: unknown): ChannelCounts {
  const record = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
  const count = (value: unknown, least: number) =>
    typeof value === "number" && Number.isFinite(value) ? Math.max(least, Math.floor(value)) : least;
  return { inputs: count(record.inputs, 1), outputs: count(record.outputs, 2) };
}

/** What a half-chosen pair, or a failed probe, is taken to have. */
export const FALLBACK_COUNTS: ChannelCounts = { inputs: 1, outputs: 2 };

/** Pulls the channels into the counts; the right speaker never falls onto channel 0. */
export function clampChannels(choice: ChannelChoice, counts: ChannelCounts): ChannelChoice {
  return {
    inputChannel: Math.min(choice.inputChannel, counts.inputs - 1),
    outputChannelL: Math.min(choice.outputChannelL, counts.outputs - 1),
    outputChannelR: Math.min(Math.max(choice.outputChannelR, 1), counts.outputs - 1),
  };
}

/** Valid before any counts are known; afterwards two distinct outputs and a mic channel in range. */
export function routingValid(choice: ChannelChoice, counts: ChannelCounts | null): boolean {
  if (counts === null) return true;
  return (
    choice.outputChannelL !== choice.outputChannelR &&
    choice.outputChannelL < counts.outputs &&
    choice.outputChannelR < counts.outputs &&
    choice.inputChannel < counts.inputs
  );
}

/**
 * Ready for Next. A chosen device that is not recommended does not block: the amber box warns
 * that results will be unreliable, and the user may go on regardless.
 */
export function deviceStepReady(
  inputId: string,
  outputId: string,
  choice: ChannelChoice,
  counts: ChannelCounts | null,
  detecting: boolean,
): boolean {
  return inputId !== "" && outputId !== "" && routingValid(choice, counts) && !detecting;
}

/** "Channel 1" for the 0-based channel 0. */
export const channelLabel = (channel: number): string => `Channel ${channel + 1}`;
