// The power button of system-wide correction at the right end of the header, and the note under
// it when the native side plays another profile than the page has loaded.

import { Tooltip } from "../../shared/tooltips";
import { pillStateFrom, routingOf } from "../../systemwide/rules";
import type { DriverStatus, SystemwideStatus } from "../../systemwide/types";
import "./controls.css";

export const PILL_UNAVAILABLE = "Systemwide — unavailable in this build";
export const PILL_NO_STATUS = "Sonmerith Audio";

interface PillLook {
  word: string;
  hint: string | null;
  dot: "green" | "amber" | "grey" | "red";
  glow: string | null;
  pulse: boolean;
  tooltip: string;
  red: boolean;
}

const on = (name: string) => (name ? ` on ${name}` : "");

/** What the pill shows for a state; exported so the table can be checked on its own. */
export function pillLook(state: ReturnType<typeof pillStateFrom>, routing: string, engagedName: string): PillLook {
  const driverGlow = "0 0 10px 1px rgba(240,82,82,0.6)";
  switch (state.state) {
    case "engaged":
      return state.bypassed
        ? {
            word: "Bypassed",
            hint: "stop",
            dot: "amber",
            glow: "0 0 8px 1px rgba(245,159,0,0.5)",
            pulse: false,
            tooltip: `Sonmerith Audio — systemwide correction is engaged but bypassed${on(engagedName)}. Click to stop.`,
            red: false,
          }
        : {
            word: "Live",
            hint: "stop",
            dot: "green",
            glow: "0 0 10px 1px rgba(52,211,153,0.7)",
            pulse: false,
            tooltip: `Sonmerith Audio — systemwide correction is live${on(engagedName)}. Click to stop.`,
            red: false,
          };
    case "error":
      return routing === "engaged"
        ? {
            word: "Driver issue",
            hint: "click to stop",
            dot: "red",
            glow: driverGlow,
            pulse: false,
            tooltip:
              "Sonmerith Audio driver problem while routed — click to stop and hand the audio back to your real output. See Settings.",
            red: true,
          }
        : {
            word: "Driver issue",
            hint: "audio on real output",
            dot: "red",
            glow: driverGlow,
            pulse: false,
            tooltip: "Sonmerith Audio driver problem — your audio is safe on the real output. See Settings.",
            red: true,
          };
    case "engaging":
    case "reverting":
      return {
        word: state.state === "engaging" ? "Engaging…" : "Reverting…",
        hint: null,
        dot: "amber",
        glow: null,
        pulse: true,
        tooltip: "Sonmerith Audio — systemwide correction.",
        red: false,
      };
    default:
      return {
        word: "Off",
        hint: "start",
        dot: "grey",
        glow: null,
        pulse: false,
        tooltip: "Sonmerith Audio — systemwide correction is off. Click to start.",
        red: false,
      };
  }
}

export interface CorrectionPillProps {
  status: SystemwideStatus | null;
  driver: DriverStatus | null;
  busy: boolean;
  bypassed: boolean;
  /** The display name of the engaged profile, or "" when there is none. */
  engagedName: string;
  onClick(): void;
}

export function CorrectionPill({ status, driver, busy, bypassed, engagedName, onClick }: CorrectionPillProps) {
  if (!status || !status.flag_enabled) {
    return (
      <span className="cs-pill cs-pill-inert" data-testid="correction-pill">
        <span className="cs-dot cs-dot-grey" />
        <span className="cs-pill-faint">{status ? PILL_UNAVAILABLE : PILL_NO_STATUS}</span>
      </span>
    );
  }
  const routing = routingOf(status);
  const state = pillStateFrom({
    routing,
    bypass: bypassed,
    driverHealthy: driver ? driver.healthy === true : true,
    busy,
  });
  const look = pillLook(state, routing, engagedName);
  return (
    <Tooltip label={look.tooltip} side="bottom-end" as="span" wrapperClassName="relative cs-pill-wrap">
      <button
        type="button"
        className="cs-pill"
        data-testid="correction-pill"
        data-state={state.state}
        // The word says what the correction does; the pressed state says whether the power is on.
        aria-pressed={routing === "engaged"}
        onClick={onClick}
      >
        <span
          className={`cs-dot cs-dot-${look.dot}${look.pulse ? " animate-pulse" : ""}`}
          style={look.glow ? { boxShadow: look.glow } : undefined}
        />
        <span className={look.red ? "cs-pill-word cs-red" : "cs-pill-word"}>{look.word}</span>
        {look.hint && <span className="cs-pill-hint">{look.hint}</span>}
      </button>
    </Tooltip>
  );
}

export const divergenceText = (engagedName: string, loadedName: string): string =>
  `Playing ${engagedName} — ${loadedName} isn't live yet`;

/** Shown while the native side has played another profile for two statuses running. */
export function DivergenceNote({
  show,
  engagedName,
  loadedName,
}: {
  show: boolean;
  engagedName: string;
  loadedName: string;
}) {
  if (!show) return null;
  const text = divergenceText(engagedName, loadedName);
  return (
    <span className="cs-divergence" title={text}>
      {text}
    </span>
  );
}
