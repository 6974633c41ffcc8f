// The page's generation phase and what each one reads as.

export type Phase = "idle" | "selecting-target" | "analyzing" | "correcting" | "done" | "error";

export const PHASE_LABELS: Record<Phase, string> = {
  idle: "▶  Create Correction",
  "selecting-target": "Selecting target…",
  analyzing: "Analyzing room…",
  correcting: "Generating 10 intensity levels…",
  done: "Done",
  error: "Failed",
};

export const isBusy = (phase: Phase): boolean => phase !== "idle" && phase !== "done" && phase !== "error";

export const PROGRESS_POLL_MS = 3000;

export const NO_SESSION_ERROR = "No session — start by uploading measurements on the Import page.";
export const CUSTOM_WITHOUT_SLUG_ERROR = "Open the Custom card to design and save a target before generating.";
export const NO_HEADPHONE_ERROR = "No headphone selected.";

export const defaultTargetLabel = (flow: "room" | "headphone"): string => (flow === "headphone" ? "Studio" : "Harman");

export function otherDomainError(name: string, domain: string, flow: "room" | "headphone"): string {
  return `"${name}" is a ${domain} target — it can't drive a ${flow} correction. Switched to ${defaultTargetLabel(flow)}; re-create the curve in this flow's Target Editor to keep it.`;
}

export const missingTargetError = (flow: "room" | "headphone"): string =>
  `The saved target for this profile no longer exists. Switched to ${defaultTargetLabel(flow)}.`;

/** The text a failure shows: its message, or the value itself. */
export const failureText = (error: unknown): string => (error instanceof Error ? error.message : String(error));
