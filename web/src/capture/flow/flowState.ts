// The capture wizard's flow state: what it holds, the screen sequence it walks, and how it is
// kept in the window's session storage so a reload (or a trip to another page and back)
// resumes at the same screen with the same capture session.

import type { PositionName, StageOneBody } from "../../api/captureSessions";
import { readStored, STORAGE_KEYS, writeStored } from "../../shared/storage";

/** The session-storage key the flow state is mirrored under. */
export const FLOW_STORAGE_KEY: string = STORAGE_KEYS.captureFlow;

// ---- positions ----

export type { PositionName, StageOneBody };

/** Always offered in this order. */
export const POSITIONS: readonly PositionName[] = ["P1", "P2", "P3"];

/** Target offset of each position in centimetres, negative toward the left speaker. */
export const POSITION_OFFSET_CM: Readonly<Record<PositionName, number>> = { P1: 0, P2: -10, P3: 10 };

export const POSITION_LABEL: Readonly<Record<PositionName, string>> = {
  P1: "centre sweet-spot",
  P2: "10 cm left of centre",
  P3: "10 cm right of centre",
};

export function isPositionName(value: unknown): value is PositionName {
  return value === "P1" || value === "P2" || value === "P3";
}

/** The position after this one, or null after the last. */
export function nextPosition(position: PositionName): PositionName | null {
  const i = POSITIONS.indexOf(position);
  return POSITIONS[i + 1] ?? null;
}

// ---- screens ----

export const SCREEN_IDS = [
  "1.1",
  "1.2",
  "1.3",
  "1.3b",
  "1.4",
  "1.5",
  "1.6",
  "1.7",
  "2.P1.pos",
  "2.P1",
  "2.P2.pos",
  "2.P2",
  "2.P3.pos",
  "2.P3",
  "3",
] as const;

export type ScreenId = (typeof SCREEN_IDS)[number];

export function isScreenId(value: unknown): value is ScreenId {
  return typeof value === "string" && (SCREEN_IDS as readonly string[]).includes(value);
}

export type Stage = "setup" | "capture" | "qualify";

export const STAGES: readonly Stage[] = ["setup", "capture", "qualify"];

export const STAGE_LABEL: Readonly<Record<Stage, string>> = { setup: "Setup", capture: "Capture", qualify: "Qualify" };

export interface ScreenInfo {
  stage: Stage;
  step: number;
  of: number;
}

export const SCREEN_INFO: Readonly<Record<ScreenId, ScreenInfo>> = {
  "1.1": { stage: "setup", step: 1, of: 8 },
  "1.2": { stage: "setup", step: 2, of: 8 },
  "1.3": { stage: "setup", step: 3, of: 8 },
  "1.3b": { stage: "setup", step: 4, of: 8 },
  "1.4": { stage: "setup", step: 5, of: 8 },
  "1.5": { stage: "setup", step: 6, of: 8 },
  "1.6": { stage: "setup", step: 7, of: 8 },
  "1.7": { stage: "setup", step: 8, of: 8 },
  "2.P1.pos": { stage: "capture", step: 1, of: 3 },
  "2.P1": { stage: "capture", step: 1, of: 3 },
  "2.P2.pos": { stage: "capture", step: 2, of: 3 },
  "2.P2": { stage: "capture", step: 2, of: 3 },
  "2.P3.pos": { stage: "capture", step: 3, of: 3 },
  "2.P3": { stage: "capture", step: 3, of: 3 },
  "3": { stage: "qualify", step: 1, of: 1 },
};

/** The position a capture ("2.P2") or centering ("2.P2.pos") screen is about, else null. */
export function positionOfScreen(screen: ScreenId): PositionName | null {
  const name = screen.startsWith("2.") ? screen.slice(2, 4) : "";
  return isPositionName(name) ? name : null;
}

export const centeringScreenOf = (position: PositionName): ScreenId => `2.${position}.pos`;

export const isCaptureScreen = (screen: ScreenId): boolean =>
  positionOfScreen(screen) !== null && !screen.endsWith(".pos");

// ---- the flow state ----

/** The microphone and calibration chosen on "1.3". */
export interface MicCal {
  micId: string;
  modelLabel: string;
  source: string;
  filename: string | null;
  serial: string | null;
}

export interface FlowState {
  sessionId: string | null;
  screen: ScreenId;
  inputDeviceId: string;
  outputDeviceId: string;
  inputChannel: number;
  outputChannelL: number;
  outputChannelR: number;
  micCal: MicCal | null;
  /** Positions the sidecar holds, in the order they were completed. */
  completedPositions: PositionName[];
  micGainLevelDb: number | null;
  guideDone: boolean;
}

export const INITIAL_FLOW: Readonly<FlowState> = Object.freeze({
  sessionId: null,
  screen: "1.1",
  inputDeviceId: "",
  outputDeviceId: "",
  inputChannel: 0,
  outputChannelL: 0,
  outputChannelR: 1,
  micCal: null,
  completedPositions: [],
  micGainLevelDb: null,
  guideDone: false,
});

export const initialFlow = (): FlowState => ({ ...INITIAL_FLOW, completedPositions: [] });

// ---- what forward and back mean on each screen ----

export type ForwardStep =
  | { kind: "screen"; to: ScreenId }
  | { kind: "stage1" }
  | { kind: "positionCompleted"; position: PositionName }
  | { kind: "generate" };

const PLAIN_FORWARD: Partial<Record<ScreenId, ScreenId>> = {
  "1.1": "1.2",
  "1.2": "1.3",
  "1.3": "1.3b",
  "1.3b": "1.4",
  "1.4": "1.5",
  "1.5": "1.6",
  "1.6": "1.7",
  "2.P1.pos": "2.P1",
  "2.P2.pos": "2.P2",
  "2.P3.pos": "2.P3",
};

export function forwardStep(screen: ScreenId): ForwardStep {
  const to = PLAIN_FORWARD[screen];
  if (to) return { kind: "screen", to };
  if (screen === "1.7") return { kind: "stage1" };
  if (screen === "3") return { kind: "generate" };
  return { kind: "positionCompleted", position: positionOfScreen(screen) as PositionName };
}

const PLAIN_BACK: Partial<Record<ScreenId, ScreenId>> = {
  "1.2": "1.1",
  "1.3": "1.2",
  "1.3b": "1.3",
  "1.4": "1.3b",
  "1.5": "1.4",
  "1.6": "1.5",
  "1.7": "1.6",
  "2.P2.pos": "2.P1",
  "2.P3.pos": "2.P2",
};

/** Where back leads from the flow's screen, or null where the table has no back. */
export function backScreen(flow: Pick<FlowState, "screen" | "completedPositions">): ScreenId | null {
  // A P1 centering reached with positions already held was a retake from the quality screen.
  if (flow.screen === "2.P1.pos") return flow.completedPositions.length > 0 ? "3" : "1.7";
  return PLAIN_BACK[flow.screen] ?? null;
}

/** The screen after a position's capture is completed (or kept). */
export function screenAfterPosition(position: PositionName): ScreenId {
  const next = nextPosition(position);
  return next ? centeringScreenOf(next) : "3";
}

/** The flow after a capture screen reported its position captured or kept. */
export function completePosition(
  flow: FlowState,
  position: PositionName,
): Pick<FlowState, "completedPositions" | "screen"> {
  const completedPositions = flow.completedPositions.includes(position)
    ? flow.completedPositions
    : [...flow.completedPositions, position];
  return { completedPositions, screen: screenAfterPosition(position) };
}

/** The flow after a position was deleted on the sidecar for a retake. */
export function removePosition(
  flow: FlowState,
  position: PositionName,
): Pick<FlowState, "completedPositions" | "screen"> {
  return {
    completedPositions: flow.completedPositions.filter((p) => p !== position),
    screen: centeringScreenOf(position),
  };
}

/** The stage-1 save's body, both objects with their keys in the order the sidecar expects. */
export function stageOneBody(flow: FlowState): StageOneBody {
  return {
    audio_config: {
      input_device: flow.inputDeviceId,
      output_device: flow.outputDeviceId,
      sample_rate: 48000,
      input_channel: flow.inputChannel,
      output_channel_l: flow.outputChannelL,
      output_channel_r: flow.outputChannelR,
    },
    stage_1_state: {
      mic_cal_path: flow.micCal?.filename ?? "",
      mic_input_channel: flow.inputChannel,
      mic_model_detected: flow.micCal?.modelLabel ?? "",
      mic_id: flow.micCal?.micId ?? "",
      mic_cal_source: flow.micCal?.source ?? "",
      mic_gain_level_db: flow.micGainLevelDb,
    },
  };
}

// ---- persistence ----

// A stored value is taken only when it has the key's type: a state written by another build,
// or edited by hand, must not hand a screen a list that is not a list.
const isText = (v: unknown): v is string => typeof v === "string";
const isChannel = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v) && v >= 0;
const isOptionalText = (v: unknown): v is string | null => v === null || typeof v === "string";

function isMicCal(v: unknown): v is MicCal | null {
  if (v === null) return true;
  if (typeof v !== "object" || Array.isArray(v)) return false;
  const m = v as Record<string, unknown>;
  return (
    isText(m.micId) &&
    isText(m.modelLabel) &&
    isText(m.source) &&
    isOptionalText(m.filename ?? null) &&
    isOptionalText(m.serial ?? null)
  );
}

const KEY_CHECKS: { [K in keyof FlowState]: (v: unknown) => boolean } = {
  sessionId: (v) => v === null || (typeof v === "string" && v !== ""),
  screen: isScreenId,
  inputDeviceId: isText,
  outputDeviceId: isText,
  inputChannel: isChannel,
  outputChannelL: isChannel,
  outputChannelR: isChannel,
  micCal: isMicCal,
  completedPositions: (v) => Array.isArray(v) && v.every(isPositionName),
  micGainLevelDb: (v) => v === null || (typeof v === "number" && Number.isFinite(v)),
  guideDone: (v) => typeof v === "boolean",
};

/** The flow as stored: parsed and overlaid on the initial state; anything unusable gives the initial state. */
export function parseFlow(text: string | null): FlowState {
  if (text === null) return initialFlow();
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return initialFlow();
  }
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return initialFlow();
  const record = stored as Record<string, unknown>;
  // A screen this build does not have cannot be resumed.
  if (!isScreenId(record.screen)) return initialFlow();
  const flow = initialFlow();
  const target = flow as unknown as Record<string, unknown>;
  for (const key of Object.keys(KEY_CHECKS) as Array<keyof FlowState>) {
    if (key in record && KEY_CHECKS[key](record[key])) {
      target[key] = key === "completedPositions" ? [...(record[key] as PositionName[])] : record[key];
    }
  }
  if (flow.micCal)
    flow.micCal = { ...flow.micCal, filename: flow.micCal.filename ?? null, serial: flow.micCal.serial ?? null };
  // States stored before the guide existed never showed it; they resume without it.
  if (!("guideDone" in record)) flow.guideDone = true;
  return flow;
}

/** Reads the stored flow once, as the page opens. Storage failures give the initial state. */
export function loadFlow(): FlowState {
  return parseFlow(readStored(FLOW_STORAGE_KEY, "session"));
}

/** Writes the whole flow back; failures are ignored and the wizard works from memory. */
export function saveFlow(flow: FlowState): void {
  writeStored(FLOW_STORAGE_KEY, JSON.stringify(flow), "session");
}
