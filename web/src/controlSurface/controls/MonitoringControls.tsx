// Under the output knob: the Correction switch (the level-matched A/B) with the bypass trim,
// then Mono and Dim.

import { useCallback } from "react";
import { TIP_CORRECTION_TURN_OFF, TIP_CORRECTION_TURN_ON } from "../../shared/tips";
import { BypassTrimAffordance, DimButton, MonoButton, SwTip } from "./MonitorButtons";
import "./controls.css";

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
  return (
    <div className="cs-monitoring">
      <div className="cs-monitoring-row">
        <SwTip label={correctionOn ? TIP_CORRECTION_TURN_OFF : TIP_CORRECTION_TURN_ON}>
          <button
            type="button"
            role="switch"
            aria-checked={correctionOn}
            aria-label="Correction"
            className={correctionOn ? "cs-switch cs-switch-on" : "cs-switch"}
            onClick={props.onToggleBypass}
          >
            <span className="cs-switch-track">
              <span className="cs-switch-thumb" />
            </span>
            <span className="cs-switch-label">Correction</span>
            <span className={correctionOn ? "cs-switch-state cs-accent" : "cs-switch-state cs-amber"}>{correctionOn ? "ON" : "OFF"}</span>
          </button>
        </SwTip>
        <BypassTrimAffordance
          trimDb={props.trimDb}
          limitDb={props.trimLimitDb}
          limitKnown={props.trimLimitKnown}
          onChange={props.onTrimChange}
          onDragStart={startTrimDrag}
        />
      </div>
      <div className="cs-monitoring-row">
        <MonoButton mono={props.mono} onToggle={props.onToggleMono} />
        <DimButton dim={props.dim} onToggle={props.onToggleDim} />
      </div>
    </div>
  );
}
