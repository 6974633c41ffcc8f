// The ten intensity levels to audition, each a pill whose fill grows with the level.

import { TIP_INTENSITY } from "../shared/tips";
import { Tooltip } from "../shared/tooltips";
import { pillLabel } from "./results/summary";
import type { IntensitySummary } from "./results/types";

export const LEVELS = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10] as const;

export interface IntensityPillsProps {
  level: number;
  summary: IntensitySummary | null;
  loading: boolean;
  live: boolean;
  onPick(level: number): void;
}

export function IntensityPills({ level, summary, loading, live, onPick }: IntensityPillsProps) {
  let status = "Graph updates live as you switch levels";
  if (loading) status = "Updating chart…";
  else if (live) status = "Sound and graph follow the level you pick";
  return (
    <section className="au-panel au-intensity neu-raised-sm" aria-label="Audition Intensity">
      <h2 className="au-panel-title">Audition Intensity</h2>
      <Tooltip label={TIP_INTENSITY} wrapperClassName="relative au-pills-tip">
        <div className="au-pills" role="group" aria-label="Intensity levels">
          {LEVELS.map((n) => (
            <button
              key={n}
              type="button"
              className={n === level ? "au-pill au-pill-active" : "au-pill"}
              aria-pressed={n === level}
              aria-label={pillLabel(n, summary)}
              onClick={() => onPick(n)}
            >
              <span className="au-pill-track">
                <span className="au-pill-fill" style={{ height: `${25 + 7 * n}%` }} />
              </span>
              <span className="au-pill-number">{n}</span>
            </button>
          ))}
        </div>
      </Tooltip>
      <div className="au-pill-scale">
        <span>SUB</span>
        <span>BAL</span>
        <span>FULL</span>
      </div>
      <div className="au-pill-status">{status}</div>
    </section>
  );
}
