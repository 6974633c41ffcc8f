// The mic and calibration step: reading the sidecar's microphone records and summarising them.

import type { KnownMic } from "../../../../api/mics";
import type { MicCal } from "../../../flow/flowState";

export type { KnownMic };

export interface MicEntry {
  mic_id: string;
  model_label: string;
  cal_source: string;
  cal_filename?: string | null;
  serial?: string | null;
  freq_range?: string | null;
  angle?: number | string | null;
}

export interface MicWarning {
  code: string;
  message: string;
}

export type MicPhase = "loading" | "A" | "B" | "C";

const record = (value: unknown): Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
const text = (value: unknown): string => (typeof value === "string" ? value : "");

export function readKnownMics(answer: unknown): KnownMic[] {
  const mics = record(answer).mics;
  return (Array.isArray(mics) ? mics : [])
    .map(record)
    .filter((m) => typeof m.id === "string")
    .map((m) => ({
      id: text(m.id),
      brand: text(m.brand),
      model: text(m.model),
      trusted: m.trusted === true,
      cal_source: text(m.cal_source),
      acquire_hint: text(m.acquire_hint),
      angle_note: typeof m.angle_note === "string" ? m.angle_note : null,
    }));
}

export function readEntry(value: unknown): MicEntry | null {
  const e = record(value);
  if (typeof e.mic_id !== "string") return null;
  return {
    mic_id: e.mic_id,
    model_label: text(e.model_label),
    cal_source: text(e.cal_source),
    cal_filename: typeof e.cal_filename === "string" ? e.cal_filename : null,
    serial: typeof e.serial === "string" ? e.serial : null,
    freq_range: typeof e.freq_range === "string" ? e.freq_range : null,
    angle: typeof e.angle === "number" || typeof e.angle === "string" ? e.angle : null,
  };
}

export function readWarnings(answer: unknown): MicWarning[] {
  const warnings = record(answer).warnings;
  return (Array.isArray(warnings) ? warnings : [])
    .map(record)
    .map((w) => ({ code: text(w.code), message: text(w.message) }))
    .filter((w) => w.message !== "");
}

/** The phase and the saved entry a library answer opens with. */
export function libraryOpening(answer: unknown): { phase: "A" | "B" | "C"; entry: MicEntry | null } {
  const library = record(answer);
  const entry = readEntry(library.entry);
  if ("empty" in library) return { phase: "A", entry };
  if (library.status === "unreadable") return { phase: "C", entry };
  return { phase: "B", entry };
}

const present = (value: unknown): boolean => value !== null && value !== undefined && value !== "";

/** The one-line summary after "✓ ". */
export function entrySummary(entry: MicEntry): string {
  if (entry.cal_source === "none") return `${entry.model_label} · reduced accuracy`;
  const parts = [entry.model_label];
  if (entry.cal_source === "generic") parts.push("typical model curve");
  if (present(entry.serial)) parts.push(`SN ${String(entry.serial)}`);
  if (present(entry.freq_range)) parts.push(String(entry.freq_range));
  if (present(entry.angle)) parts.push(`${String(entry.angle)}°`);
  return parts.join(" · ");
}

export function micCalOf(entry: MicEntry): MicCal {
  return {
    micId: entry.mic_id,
    modelLabel: entry.model_label,
    source: entry.cal_source,
    filename: entry.cal_filename ?? null,
    serial: entry.serial ?? null,
  };
}

export const micButtonLabel = (mic: KnownMic): string => `${mic.brand} ${mic.model}`;
