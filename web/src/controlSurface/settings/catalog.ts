// The headphone database section's rules: which catalog status is usable, its line, and the
// notice a refresh leaves.

import type { RefreshResult } from "../../native/types";

export interface CatalogStatus {
  activeSource: string;
  activeVersion: string | null;
  bundledVersion: string | null;
  entryCount: number;
  runtimePresent: boolean;
  runtimeRejection: string | null;
}

const textOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);

/** The sidecar's answer, or null when it is not a usable status. */
export function readCatalogStatus(answer: unknown): CatalogStatus | null {
  if (typeof answer !== "object" || answer === null || Array.isArray(answer)) return null;
  const a = answer as Record<string, unknown>;
  if (typeof a.active_source !== "string" || a.active_source === "") return null;
  if (typeof a.entry_count !== "number" || !Number.isFinite(a.entry_count)) return null;
  return {
    activeSource: a.active_source,
    activeVersion: textOrNull(a.active_version),
    bundledVersion: textOrNull(a.bundled_version),
    entryCount: a.entry_count,
    runtimePresent: a.runtime_present === true,
    runtimeRejection: textOrNull(a.runtime_rejection),
  };
}

const SOURCE_LABELS: Record<string, string> = { bundled: "built-in database", refreshed: "updated database" };

/** undefined: not read yet; null: no status. */
export function catalogStatusLine(status: CatalogStatus | null | undefined): string {
  if (status === undefined) return "Loading…";
  if (status === null) return "Database details are unavailable.";
  if (status.entryCount <= 0) return "No headphone database loaded.";
  let line = `${status.entryCount} models`;
  const label = Object.prototype.hasOwnProperty.call(SOURCE_LABELS, status.activeSource)
    ? SOURCE_LABELS[status.activeSource]
    : undefined;
  if (label) {
    line += ` · ${label}`;
    if (status.activeVersion !== null) line += ` (${status.activeVersion})`;
  }
  return line;
}

export type NoticeTone = "ok" | "quiet" | "warn";

export interface CatalogNotice {
  tone: NoticeTone;
  text: string;
  detail?: string;
  note?: string;
}

export type { RefreshResult };

const ARTWORK_NOTE = "Some artwork did not download; those models show generic art until the next update.";

const sentence = (text: string): string => (/[.!?]$/.test(text) ? text : `${text}.`);

export function refreshNotice(result: RefreshResult, status: CatalogStatus | null): CatalogNotice {
  const note = typeof result.assets_failed === "number" && result.assets_failed > 0 ? { note: ARTWORK_NOTE } : {};
  const version = typeof result.version === "string" ? result.version : String(result.version ?? "");
  if (status?.runtimeRejection) {
    return { tone: "warn", text: `Still using the built-in database: ${sentence(status.runtimeRejection)}`, ...note };
  }
  if (result.status === "up_to_date") return { tone: "quiet", text: `Already up to date (${version}).`, ...note };
  const count = status && status.entryCount > 0 ? ` — ${status.entryCount} models` : "";
  return { tone: "ok", text: `Updated to ${version}${count}.`, ...note };
}

const FAILURE_TEXTS: Record<string, string> = {
  transport: "Could not reach the update server. Check your connection and try again.",
  verify: "The download did not match what the server promised, so nothing was changed.",
  io: "The update could not be saved to this Mac.",
};

export function failureNotice(error: unknown): CatalogNotice {
  let kind = "internal";
  let message: string;
  if (
    typeof error === "object" &&
    error !== null &&
    typeof (error as { kind?: unknown }).kind === "string" &&
    typeof (error as { message?: unknown }).message === "string"
  ) {
    kind = (error as { kind: string }).kind;
    message = (error as { message: string }).message;
  } else {
    message = error instanceof Error ? error.message : String(error);
  }
  const fixed = Object.prototype.hasOwnProperty.call(FAILURE_TEXTS, kind) ? FAILURE_TEXTS[kind] : undefined;
  return fixed ? { tone: "warn", text: fixed, detail: message } : { tone: "warn", text: message };
}
