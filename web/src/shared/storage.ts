// Guarded browser storage: any access may throw (storage disabled, quota, a sandboxed
// document). Reads then give null and writes are dropped, so no page fails because of it.

export const STORAGE_KEYS = {
  tooltipsEnabled: "sonmerith.tooltipsEnabled",
  guideDismissed: "sonmerith.capture.guideDismissed.v1",
  captureFlow: "sonmerith.capture.flow.v2",
  autostartInitialized: "sonmerith.autostart.initialized",
  updatesAuto: "sonmerith.updates.auto",
  updatesLastCheckMs: "sonmerith.updates.lastCheckMs",
  updatesDismissedBuild: "sonmerith.updates.dismissedBuild",
} as const;

type Area = "local" | "session";

function area(which: Area): Storage | null {
  try {
    return which === "local" ? globalThis.localStorage : globalThis.sessionStorage;
  } catch {
    return null;
  }
}

export function readStored(key: string, which: Area = "local"): string | null {
  try {
    return area(which)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string, which: Area = "local"): void {
  try {
    area(which)?.setItem(key, value);
  } catch {
    // dropped: the default applies next time
  }
}

export function removeStored(key: string, which: Area = "local"): void {
  try {
    area(which)?.removeItem(key);
  } catch {
    // dropped
  }
}
