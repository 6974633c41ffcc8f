// Under the output knob: the Correction switch (the level-matched A/B) with the bypass trim,
// then Mono and Dim. The audition page lays the same controls out as one bar.

import { useCallback, useId } from "react";
import { TIP_CORRECTION_TURN_OFF, TIP_CORRECTION_TURN_ON } from "../../shared/tips";
import { BypassTrimAffordance, DimButton, MonoButton, SwTip } from "./MonitorButtons";

/** What assistive technology is told of the switch while no correction runs. */
export const CORRECTION_AT_REST_NOTE = "Applies once correction is live";

export interface MonitoringControlsProps {
  bypassed: boolean;
  mono: boolean;
  dim: boolean;
  trimDb: number;
  trimLimitDb: number;
  trimLimitKnown: boolean;
  onToggleBypass(): void;
  onToggleMono(): void;
  onToggleDim(): void;
  onTrimChange(db: number): void;
  /** The trim is held from the press on its slider to the next release anywhere. */
  onTrimDragging(dragging: boolean): void;
  /**
   * Whether a correction is running for the switch to compare against (true by default). While
   * none runs the switch is drawn at rest and says neither "ON" nor "OFF", so it never reads
   * "ON" beside a correction pill that reads "Off"; it still works.
   */
  correctionRunning?: boolean;
  /** The trim panel opens below its button (the audition page's bar sits near the top). */
  trimOpensDown?: boolean;
}

export function MonitoringControls(props: MonitoringControlsProps) {
  const { onTrimDragging } = props;
  const startTrimDrag = useCallback(() => {
    onTrimDragging(true);
    const end = () => {
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
      onTrimDragging(false);
    };
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
  }, [onTrimDragging]);

  const correctionOn = !props.bypassed;
  const running = props.correctionRunning !== false;
  const restingNoteId = useId();
  const switchClass = ["cs-switch", correctionOn ? "cs-switch-on" : "", running ? "" : "cs-switch-at-rest"]
    .filter(Boolean)
    .join(" ");
  return (
    <div className="cs-monitoring">
      <div className="cs-monitoring-row">
        <SwTip label={correctionOn ? TIP_CORRECTION_TURN_OFF : TIP_CORRECTION_TURN_ON}>
          <button
            type="button"
            role="switch"
            aria-checked={correctionOn}
            aria-label="Correction"
            // At rest the switch keeps the setting it will apply; say so, as the dimmed look does.
            aria-describedby={running ? undefined : restingNoteId}
            className={switchClass}
            onClick={props.onToggleBypass}
          >
            <span className="cs-switch-track">
              <span className="cs-switch-thumb" />
            </span>
            <span className="cs-switch-label">Correction</span>
            {running && (
              <span className={correctionOn ? "cs-switch-state cs-accent" : "cs-switch-state cs-amber"}>
                {correctionOn ? "ON" : "OFF"}
              </span>
            )}
          </button>
        </SwTip>
        {!running && (
          <span id={restingNoteId} hidden>
            {CORRECTION_AT_REST_NOTE}
          </span>
        )}
        <BypassTrimAffordance
          trimDb={props.trimDb}
          limitDb={props.trimLimitDb}
          limitKnown={props.trimLimitKnown}
          onChange={props.onTrimChange}
          onDragStart={startTrimDrag}
          opensDown={props.trimOpensDown}
        />
      </div>
      <div className="cs-monitoring-row">
        <MonoButton mono={props.mono} onToggle={props.onToggleMono} />
        <DimButton dim={props.dim} onToggle={props.onToggleDim} />
      </div>
    </div>
  );
}
