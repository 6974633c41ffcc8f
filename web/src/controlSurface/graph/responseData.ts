// The loaded profile's response as the sidecar computes it, and how a failed request is read.

export type Level = number | null;

export interface ResponseData {
  freqs: number[];
  before: Level[];
  after: Level[];
  target: Level[];
  source: string | null;
}

export type ResponseError = "missing" | "engine";

const levels = (value: unknown): Level[] =>
  Array.isArray(value) ? value.map((v) => (typeof v === "number" && Number.isFinite(v) ? v : null)) : [];

/** The answer with every level that is missing or not finite as null. */
export function readResponse(answer: unknown): ResponseData {
  const a = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
  const freqs = Array.isArray(a.freqs) ? a.freqs.map((f) => (typeof f === "number" ? f : Number.NaN)) : [];
  return {
    freqs,
    before: levels(a.before),
    after: levels(a.after),
    target: levels(a.target),
    source: typeof a.source === "string" ? a.source : null,
  };
}

const MISSING = /unavailable|not found|404/i;

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  try {
    return JSON.stringify(error) ?? "";
  } catch {
    return "";
  }
}

/** "missing" when the sidecar says the source measurements are gone; anything else is the engine. */
export const responseErrorOf = (error: unknown): ResponseError =>
  MISSING.test(messageOf(error)) ? "missing" : "engine";

export const NO_PROFILE_LINE = "Load a profile to see its correction";
export const ERROR_LINES: Record<ResponseError, string> = {
  missing: "Response unavailable — the source measurements for this profile aren’t on this machine",
  engine:
    "Response unavailable — the Sonmerith engine isn’t responding. Your correction keeps playing; quit and reopen Sonmerith to restart it.",
};
