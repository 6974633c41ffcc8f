// The Correction Summary's figures: what the preview's per-level metrics and the session record
// say about the correction, turned into the texts the panel shows.

import { TARGET_CARDS, isBuiltinCard } from "../../shared/targetCards";
import { capabilityTierLabel } from "../../shared/capability";
import type { IntensityLevel, IntensitySummary, LevelMetrics, SessionRecord, Verification } from "./types";

export const NONE = "—";
const MINUS = "\u2212";
export const DEFAULT_TAP_LENGTH = 2048;
export const DEFAULT_TARGET_LABEL = "Harman";
export const DEFAULT_CAPABILITY = "magnitude_first";

const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** Rounded to `digits` decimals with no negative zero, so "-0.0" never shows. */
function fixed(value: number, digits: number): string {
  const text = value.toFixed(digits);
  return Number(text) === 0 ? (0).toFixed(digits) : text;
}

/** "+1.2" at or above zero, "−1.2" (a true minus) below, after rounding to one decimal. */
export function signedDb(value: number): string {
  const text = fixed(value, 1);
  return text.startsWith("-") ? `${MINUS}${text.slice(1)}` : `+${text}`;
}

/** The figure a pair of channel values stands for: their mean, else the left one, else the fallback. */
function pairFigure(l: unknown, r: unknown, fallback: unknown): number | null {
  if (isNumber(l) && isNumber(r)) return (l + r) / 2;
  if (isNumber(l)) return l;
  return isNumber(fallback) ? fallback : null;
}

export const verificationOf = (session: SessionRecord | null): Verification | null =>
  session?.verification_l ?? session?.verification ?? null;

export function verdictFor(rmse: number | null): string {
  if (rmse === null) return NONE;
  if (rmse <= 1.5) return "Excellent";
  if (rmse <= 2.2) return "Great";
  if (rmse <= 3) return "Good";
  return "Fair";
}

/** The target's display name: a built-in target by the name its card on the generate page shows. */
export const targetLabel = (session: SessionRecord | null): string => {
  const name = session?.target?.name;
  if (typeof name !== "string" || name === "") return DEFAULT_TARGET_LABEL;
  return isBuiltinCard(name) ? TARGET_CARDS[name].name : name.replaceAll("_", " ");
};

export const tapLength = (session: SessionRecord | null): number => {
  const taps = session?.filters?.[0]?.tap_length;
  return isNumber(taps) ? taps : DEFAULT_TAP_LENGTH;
};

/** The tap count with the user's locale grouping. */
export const tapLengthText = (session: SessionRecord | null): string => tapLength(session).toLocaleString();

export const confidenceText = (session: SessionRecord | null): string => {
  const overall = session?.qualification?.confidence?.overall;
  return isNumber(overall) ? overall.toFixed(2) : NONE;
};

export const capabilityText = (session: SessionRecord | null): string => {
  const capability = session?.qualification?.capability;
  return capabilityTierLabel(typeof capability === "string" && capability !== "" ? capability : DEFAULT_CAPABILITY);
};

/** "0.87 — Full"; without a confidence (no session read) only "—", never a capability guessed beside it. */
export const confidenceLine = (session: SessionRecord | null): string => {
  const confidence = confidenceText(session);
  return confidence === NONE ? NONE : `${confidence} — ${capabilityText(session)}`;
};

function largestMagnitude(values: unknown[]): number | null {
  const numbers = values.filter(isNumber).map(Math.abs);
  return numbers.length > 0 ? Math.max(...numbers) : null;
}

export interface SummaryFigures {
  rmse: string;
  improvement: string;
  verdict: string;
  /** One decimal, or null without correction plans. */
  peaksTamed: string | null;
  dipsFilled: string | null;
  deltaVsBypass: string;
  loudnessMatch: string;
  clipSafeCeiling: string;
  firLength: string;
  latency: string;
  levelLabel: string | null;
}

export function summaryFigures(metrics: LevelMetrics | null, session: SessionRecord | null): SummaryFigures {
  const v = verificationOf(session);
  const rmse = pairFigure(metrics?.rmse_l, metrics?.rmse_r, v?.rmse_after_db);
  const improvement = pairFigure(metrics?.rmse_improvement_l, metrics?.rmse_improvement_r, v?.rmse_improvement_db);
  const plans = session?.correction_plans ?? [];
  const cut = largestMagnitude(plans.map((p) => p?.max_cut_db));
  const boost = largestMagnitude(plans.map((p) => p?.max_boost_db));
  const gain = metrics?.restore_bypass_gain_db;
  const clip = metrics?.clip_safe_gain_db;
  const label = metrics?.label;
  return {
    rmse: rmse === null ? NONE : rmse.toFixed(2),
    improvement: improvement === null ? NONE : improvement.toFixed(2),
    verdict: verdictFor(rmse),
    peaksTamed: cut === null ? null : fixed(cut, 1),
    dipsFilled: boost === null ? null : fixed(boost, 1),
    deltaVsBypass: isNumber(gain) ? signedDb(-gain) : NONE,
    loudnessMatch: isNumber(gain) ? signedDb(gain) : NONE,
    clipSafeCeiling: isNumber(clip) ? signedDb(clip) : NONE,
    firLength: tapLengthText(session),
    latency: "zero latency",
    levelLabel: typeof label === "string" && label !== "" ? label : null,
  };
}

export interface ProblemBar {
  name: string;
  percent: number;
}

const clampPercent = (value: number): number => Math.round(Math.min(100, Math.max(0, value)));

/** The four "Problems Addressed" bars, in percent. */
export function problemBars(session: SessionRecord | null): ProblemBar[] {
  const first = session?.analysis_results?.[0];
  const confidence = session?.qualification?.confidence;
  if (!first || !confidence) {
    return [
      { name: "Room modes", percent: 85 },
      { name: "Tonal balance", percent: 92 },
      { name: "L/R match", percent: 96 },
      { name: "HF rolloff", percent: 78 },
    ];
  }
  const v = verificationOf(session);
  const modal = v?.modal_peak_reduction_db;
  const tiltAfter = v?.tonal_tilt_after_db_per_oct;
  const lr = confidence.lr_consistency;
  const tilt = first.tonal_tilt_db_per_octave;
  return [
    { name: "Room modes", percent: v && isNumber(modal) ? clampPercent(12 * modal) : 80 },
    { name: "Tonal balance", percent: v && isNumber(tiltAfter) ? clampPercent(100 - 50 * Math.abs(tiltAfter)) : 90 },
    { name: "L/R match", percent: isNumber(lr) ? Math.round(100 * lr) : 96 },
    { name: "HF rolloff", percent: isNumber(tilt) && tilt < 0 ? clampPercent(100 + 25 * tilt) : 90 },
  ];
}

/** A pill's accessible label: the level's own label and its mean RMSE when the summary has them. */
export function pillLabel(level: number, summary: IntensitySummary | null): string {
  const entry: IntensityLevel | undefined = summary?.levels?.find((l) => l?.level === level);
  if (!entry) return `Intensity ${level}`;
  const name = typeof entry.label === "string" && entry.label !== "" ? entry.label : `Intensity ${level}`;
  return isNumber(entry.rmse_l) && isNumber(entry.rmse_r)
    ? `${name} · RMSE ${((entry.rmse_l + entry.rmse_r) / 2).toFixed(2)} dB`
    : name;
}
