// The small rules behind the Settings dialog's sections: what each line reads.

import type { DriverStatus, SystemwideStatus } from "../../systemwide/types";

// ---- Driver and automation ----

export function driverLine(driver: DriverStatus | null): string {
  if (!driver) return "Checking driver…";
  if (driver.healthy) return "Installed ✓";
  return driver.installed ? "Driver error" : "Not installed";
}

/** The automation preference shown: the value just clicked, else the native one, else on. */
export function shownPref(
  pending: boolean | null,
  status: SystemwideStatus | null,
  key: "auto_activate" | "auto_revert",
): boolean {
  if (pending !== null) return pending;
  const held = status?.state?.[key];
  return typeof held === "boolean" ? held : true;
}

export const DRIVER_WARNING =
  "Output only — never pick Sonmerith Audio as an input or microphone (Zoom, QuickTime, OBS); a second reader breaks the correction.";
export const AUTO_REVERT_ON = "Hand the audio back to your normal output when Sonmerith quits.";
export const AUTO_REVERT_OFF = "Off: your Mac stays on Sonmerith Audio — silent — until Sonmerith runs again.";

// ---- Profiles ----

/** The folder of the first entry with a path, ending in its separator, or null. */
export function storageFolder(entries: Array<{ file_path?: unknown }>): string | null {
  const path = entries.find((e) => typeof e.file_path === "string" && e.file_path !== "")?.file_path as
    string | undefined;
  if (!path) return null;
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut < 0 ? null : path.slice(0, cut + 1);
}

export const sizeKb = (bytes: unknown): string =>
  `${Math.round((typeof bytes === "number" && Number.isFinite(bytes) ? bytes : 0) / 1024)} KB`;

// ---- Measurement mic ----

/** `imported_at` is epoch seconds or ISO 8601 text; anything else has no date. */
export function importedDate(value: unknown, locale?: string): string | null {
  let date: Date | null = null;
  if (typeof value === "number" && Number.isFinite(value)) date = new Date(value * 1000);
  else if (typeof value === "string" && value.trim() !== "") {
    const asNumber = Number(value);
    date = Number.isFinite(asNumber) && /^\s*\d+(\.\d+)?\s*$/.test(value) ? new Date(asNumber * 1000) : new Date(value);
  }
  if (!date || Number.isNaN(date.getTime())) return null;
  return date.toLocaleDateString(locale);
}

export const REMOVE_MIC_QUESTION =
  "Remove your saved mic? Existing profiles are not affected — the next capture will ask for your mic again.";
