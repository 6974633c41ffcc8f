// The line under the results that says what the user hears, with a way back to correction on
// when it is bypassed.

import {
  AUDITION_BYPASSED_LINE,
  AUDITION_ENGAGING_LINE,
  AUDITION_IDLE_LINE,
  AUDITION_SWITCHING_LINE,
  auditionLiveLine,
  type AuditionMode,
} from "../../systemwide/rules";

export function modeLine(mode: AuditionMode, level: number): string {
  switch (mode) {
    case "live":
      return auditionLiveLine(level);
    case "bypassed":
      return AUDITION_BYPASSED_LINE;
    case "idle-no-output":
      return AUDITION_IDLE_LINE;
    case "idle-engage":
      return AUDITION_ENGAGING_LINE;
    default:
      return AUDITION_SWITCHING_LINE;
  }
}

export interface LiveStripProps {
  mode: AuditionMode;
  level: number;
  errorText: string | null;
  onTurnOn(): void;
}

export function LiveStrip({ mode, level, errorText, onTurnOn }: LiveStripProps) {
  if (mode === "unavailable") return null;
  return (
    <div className="au-live-strip" data-testid="live-strip" data-mode={mode}>
      <span className={mode === "live" ? "au-dot au-dot-live" : "au-dot au-dot-amber"} aria-hidden="true" />
      <span className="au-live-line">{modeLine(mode, level)}</span>
      {mode === "bypassed" && (
        <button type="button" className="btn-secondary au-turn-on" onClick={onTurnOn}>
          Turn on
        </button>
      )}
      {errorText && <span className="au-amber au-live-error">{errorText}</span>}
    </div>
  );
}
