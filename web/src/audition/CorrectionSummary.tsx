// The verdict and the key figures of the correction at the displayed level.

import { useState } from "react";
import type { ProblemBar, SummaryFigures } from "./results/summary";

export interface CorrectionSummaryProps {
  level: number;
  figures: SummaryFigures;
  bars: ProblemBar[];
  loading: boolean;
}

function Figure({ title, value, caption }: { title: string; value: string; caption: string }) {
  return (
    <div className="au-figure">
      <div className="au-figure-title">{title}</div>
      <div className="au-figure-value">{value}</div>
      <div className="au-figure-caption">{caption}</div>
    </div>
  );
}

export function CorrectionSummary({ level, figures, bars, loading }: CorrectionSummaryProps) {
  const [open, setOpen] = useState(false);
  const reach = [
    figures.peaksTamed === null ? null : `Tamed peaks up to ${figures.peaksTamed} dB`,
    figures.dipsFilled === null ? null : `Filled dips up to ${figures.dipsFilled} dB`,
  ].filter((t): t is string => t !== null);
  return (
    <section className="au-panel au-summary neu-raised-sm" aria-label="Correction Summary">
      <h2 className="au-panel-title">Correction Summary</h2>
      {figures.levelLabel !== null && (
        <div className="au-level-line">
          {`Intensity ${level} ·`} <span className="au-accent">{figures.levelLabel}</span>
          {loading && <span className="au-accent animate-pulse">…</span>}
        </div>
      )}
      <div className="au-verdict-line">
        <span className="au-verdict-caption">Correction:</span>{" "}
        <span className="au-verdict au-accent">{figures.verdict}</span>
      </div>
      {reach.length > 0 && <div className="au-reach">{reach.join(" · ")}</div>}
      <button
        type="button"
        className="btn-ghost au-details-toggle"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <span className={open ? "au-caret au-caret-open" : "au-caret"}>▸</span> Details
      </button>
      {open && (
        <div className="au-details">
          <div className="au-figures">
            <Figure title="Target Fit (RMSE)" value={`${figures.rmse} dB`} caption="40 Hz – 16 kHz" />
            <Figure title="RMSE Improvement" value={`${figures.improvement} dB`} caption="vs uncorrected" />
            <Figure title="Δ vs true bypass" value={`${figures.deltaVsBypass} dB`} caption="corrected vs raw signal" />
            <Figure
              title="Loudness match"
              value={`${figures.loudnessMatch} dB`}
              caption="matched automatically — bypass is aligned to this"
            />
            <Figure
              title="Clip-safe ceiling"
              value={`${figures.clipSafeCeiling} dB`}
              caption="max safe boost if adding gain externally"
            />
            <Figure title="FIR Length" value={`${figures.firLength} taps`} caption="min-phase · zero latency" />
          </div>
          <div className="au-problems">
            <div className="au-problems-title">Problems Addressed</div>
            {bars.map((bar) => (
              <div key={bar.name} className="au-problem">
                <span className="au-problem-name">{bar.name}</span>
                <span className="au-problem-bar">
                  <span className="au-problem-fill" style={{ width: `${bar.percent}%` }} />
                </span>
                <span className="au-problem-percent">{`${bar.percent}%`}</span>
              </div>
            ))}
          </div>
        </div>
      )}
    </section>
  );
}
