// One horizontal level bar in dBFS, with an optional green target band and a peak marker.

import { Tooltip } from "../../../../shared/tooltips";
import {
  BAR_TICKS_DB,
  barPercent,
  dbText,
  inTargetZone,
  levelReadout,
  TARGET_HIGH_DB,
  TARGET_LOW_DB,
  ZONE_AIM_TEXT,
  ZONE_OK_TEXT,
} from "./levelRules";

export interface LevelBarProps {
  levelDb: number;
  peakDb: number;
  showTarget: boolean;
  label?: string;
  /**
   * A tooltip for the bar itself. It answers the pointer on the bar only, not on the row around
   * it, and opens below the bar so the hint above stays readable.
   */
  tip?: string;
}

export function LevelBar({ levelDb, peakDb, showTarget, label = "Mic input level", tip }: LevelBarProps) {
  const zoneLeft = barPercent(TARGET_LOW_DB);
  const zoneWidth = barPercent(TARGET_HIGH_DB) - zoneLeft;
  const inside = inTargetZone(levelDb);
  const track = (
    <div
      className="setup-level-track"
      role="meter"
      aria-label={label}
      aria-valuemin={-60}
      aria-valuemax={0}
      aria-valuenow={Math.round(Math.min(0, Math.max(-60, Number.isFinite(levelDb) ? levelDb : -60)) * 10) / 10}
    >
      {showTarget && (
        <div
          className="setup-level-zone"
          data-testid="level-zone"
          style={{ left: `${zoneLeft}%`, width: `${zoneWidth}%` }}
        />
      )}
      <div className="setup-level-fill" data-testid="level-fill" style={{ width: `${barPercent(levelDb)}%` }} />
      <div className="setup-level-peak" data-testid="level-peak" style={{ left: `${barPercent(peakDb)}%` }} />
    </div>
  );
  return (
    <div className="setup-level">
      {tip === undefined ? (
        track
      ) : (
        <Tooltip label={tip} side="bottom">
          {track}
        </Tooltip>
      )}
      <div className="setup-level-ticks" aria-hidden="true">
        {BAR_TICKS_DB.map((db) => (
          <span key={db} style={{ left: `${barPercent(db)}%` }}>
            {dbText(db, 0)}
          </span>
        ))}
      </div>
      <p className="setup-level-readout" data-testid="level-readout">
        {levelReadout(levelDb, peakDb)}
        {showTarget &&
          (inside ? (
            <span className="setup-good"> {ZONE_OK_TEXT}</span>
          ) : (
            <span className="setup-warn"> {ZONE_AIM_TEXT}</span>
          ))}
      </p>
    </div>
  );
}
