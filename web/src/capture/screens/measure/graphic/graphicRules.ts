// Geometry and words of the position graphic shared by the centering and capture screens: a
// 320 × 200 drawing with the speakers at the top corners and the sweet-spot on the centre line.

import type { PositionName } from "../../../flow/flowState";

export const GRAPHIC_WIDTH = 320;
export const GRAPHIC_HEIGHT = 200;
export const CENTRE_X = 160;
/** One centimetre is 6⅔ units, so ±21 cm spans the room between the speakers. */
export const CM_PER_UNIT = 0.15;
export const MIC_X_MIN = 14;
export const MIC_X_MAX = 306;
export const TOLERANCE_CM = 2;
/** Below this distance the microphone counts as sitting on its target. */
export const ON_TARGET_CM = 0.05;
export const CHEVRON_SPACING = 14;
export const CHEVRON_MIN_ROOM = 6;
export const CHEVRON_SLIDE_S = 1.55;

export const ACCENT = "#479AFF";
export const AMBER = "#f59f00";
export const RED = "#ef4444";

export type GraphicMode = "centering" | "capture-p1" | "capture-p2" | "capture-p3";

export function offsetToX(offsetCm: number): number {
  return CENTRE_X + offsetCm / CM_PER_UNIT;
}

/** The microphone's x; a reading far beyond the speakers still draws at the edge. */
export function micX(offsetCm: number): number {
  const x = offsetToX(Number.isFinite(offsetCm) ? offsetCm : 0);
  return Math.min(MIC_X_MAX, Math.max(MIC_X_MIN, x));
}

export function micColour(distanceCm: number): string {
  if (distanceCm <= TOLERANCE_CM) return ACCENT;
  if (distanceCm <= 10) return AMBER;
  return RED;
}

/** Chevron x positions from the microphone toward the target, none when the mic is close. */
export function chevronXs(fromX: number, toX: number, distanceCm: number): number[] {
  if (distanceCm <= TOLERANCE_CM) return [];
  const room = Math.abs(toX - fromX);
  if (room < CHEVRON_MIN_ROOM) return [];
  const dir = toX > fromX ? 1 : -1;
  const xs: number[] = [];
  for (let d = CHEVRON_SPACING; d < room; d += CHEVRON_SPACING) xs.push(fromX + dir * d);
  return xs;
}

const CAPTURE_CAPTIONS: Record<PositionName, string> = {
  P1: "P1 — the sweet-spot",
  P2: "P2 — 10 cm left of the sweet-spot",
  P3: "P3 — 10 cm right of the sweet-spot",
};

export function captureMode(position: PositionName): GraphicMode {
  return `capture-${position.toLowerCase()}` as GraphicMode;
}

function positionOfMode(mode: GraphicMode): PositionName | null {
  if (mode === "centering") return null;
  return mode.slice("capture-".length).toUpperCase() as PositionName;
}

export function graphicCaption(mode: GraphicMode, micCm: number, targetCm: number): string {
  const position = positionOfMode(mode);
  if (position) return CAPTURE_CAPTIONS[position];
  const distance = Math.abs(micCm - targetCm);
  if (distance < ON_TARGET_CM) return targetCm === 0 ? "centered" : "on target";
  return `${distance.toFixed(1)} cm to go`;
}

export function graphicLabel(mode: GraphicMode, micCm: number, targetCm: number): string {
  if (mode !== "centering") return `Capture position ${mode}`;
  const distance = Math.abs(micCm - targetCm);
  if (distance < ON_TARGET_CM) return "Mic on target";
  const side = micCm < targetCm ? "left" : "right";
  return `Mic ${side} of target by ${distance.toFixed(1)} cm`;
}
