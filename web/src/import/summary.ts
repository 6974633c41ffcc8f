// The qualification summary the import page shows, read from the sidecar's qualify answer.
// The quality dimensions other than completeness are top-level keys of that answer.

import { capabilityTierLabel } from "../shared/capability";

export interface Dimension {
  key: string;
  label: string;
  value: number;
}

export interface QualificationSummary {
  confidence: number;
  capability: string | null;
  positions: string;
  measurementCount: number;
  repeatability: "Passed" | "Warnings";
  frequencyRange: string;
  sampleRate: string;
  speakerRolloff: string;
  dimensions: Dimension[];
}

type Json = Record<string, unknown>;

const objectOr = (value: unknown): Json =>
  typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Json) : {};
const numberOr = (value: unknown, fallback = 0): number =>
  typeof value === "number" && Number.isFinite(value) ? value : fallback;

/** Labels that capitalised words would get wrong ("Lr Consistency"). */
const DIMENSION_LABELS: Readonly<Record<string, string>> = { lr_consistency: "L/R consistency" };

/** "mic_cal" → "Mic Cal"; "lr_consistency" → "L/R consistency". */
export const dimensionLabel = (key: string): string =>
  DIMENSION_LABELS[key] ??
  key
    .split("_")
    .filter((word) => word !== "")
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join(" ");

export function buildSummary(answer: unknown, measurementCount: number): QualificationSummary {
  const a = objectOr(answer);
  const confidence = objectOr(a.confidence);
  const left = objectOr(a.repeatability_l);
  const right = objectOr(a.repeatability_r);
  const validation = objectOr(a.validation);
  const dims: Array<[string, unknown]> = [
    ["completeness", confidence.completeness],
    ["mic_cal", a.mic_calibration],
    ["repeatability", a.repeatability],
    ["timing", a.timing_integrity],
    ["signal_quality", a.signal_quality],
    ["lr_consistency", a.lr_consistency],
  ];
  return {
    confidence: numberOr(confidence.overall),
    capability: typeof a.capability === "string" && a.capability !== "" ? capabilityTierLabel(a.capability) : null,
    positions: `${numberOr(left.num_repeats)}L + ${numberOr(right.num_repeats)}R`,
    measurementCount,
    repeatability: left.passed === true && right.passed === true ? "Passed" : "Warnings",
    frequencyRange: validation.timing_coherent === false ? "Timing warning" : "20–24k Hz",
    sampleRate: "48 kHz",
    speakerRolloff: "—",
    dimensions: dims.map(([key, value]) => ({ key, label: dimensionLabel(key), value: numberOr(value) })),
  };
}

function textList(value: unknown, what: string): string[] {
  if (!Array.isArray(value)) throw new Error(`The engine's answer has no ${what}.`);
  return value.map((item) => (typeof item === "string" ? item : (JSON.stringify(item) ?? String(item))));
}

/** The capture-geometry warnings of the assignments answer; missing ones fail the confirmation. */
export const timingWarnings = (answer: unknown): string[] =>
  textList(objectOr(objectOr(answer).timing_pattern).warnings, "timing pattern warnings");

/** The qualify answer's own warnings; missing ones fail the confirmation. */
export const qualifyWarnings = (answer: unknown): string[] => textList(objectOr(answer).warnings, "warnings");

/** Geometry warnings, then the calibration note, then the qualify warnings. */
export const collectNotes = (geometry: string[], calNote: string | null, qualify: string[]): string[] => [
  ...geometry,
  ...(calNote !== null ? [calNote] : []),
  ...qualify,
];

export const MAX_NOTES_SHOWN = 6;

/** A file size in MiB with one decimal, as the page prints it. */
export const sizeText = (bytes: number): string => `${(bytes / (1024 * 1024)).toFixed(1)} MB`;

export const isSessionFileName = (name: string): boolean => name.toLowerCase().endsWith(".mdat");

export const wrongFileText = (name: string): string => `Only .mdat files are accepted. Got: ${name}`;

const CAL_FAILED = "Mic cal upload failed: ";

/** The note a failed calibration upload leaves; the client's own fallback already says so. */
export const calFailureNote = (message: string): string =>
  message.startsWith(CAL_FAILED) ? message : CAL_FAILED + message;
