// The Control Surface's left column: ten steps of correction intensity, clicked or dragged.
// While dragging only the shown step moves; the level is set (and sent) once, at the release.

import { useRef, useState } from "react";
import { TIP_INTENSITY } from "../../shared/tips";
import { Tooltip } from "../../shared/tooltips";
import { dragPosition, levelAt, restPosition, STEP_LABELS } from "./railRules";
import "./controls.css";

export interface IntensityRailProps {
  level: number;
  onSetLevel(level: number): void;
  onDragStart(): void;
  /** The release of a drag with the level under the pointer. */
  onDragEnd(level: number): void;
}

const STEPS = [10, 9, 8, 7, 6, 5, 4, 3, 2, 1];

export function IntensityRail({ level, onSetLevel, onDragStart, onDragEnd }: IntensityRailProps) {
  const rail = useRef<HTMLDivElement | null>(null);
  const [drag, setDrag] = useState<{ level: number; position: number } | null>(null);
  const dragLevel = useRef<number | null>(null);

  const apply = (clientY: number) => {
    const box = rail.current?.getBoundingClientRect();
    const top = box?.top ?? 0;
    const height = box?.height ?? 0;
    const next = { level: levelAt(clientY - top, height), position: dragPosition(clientY - top, height) };
    dragLevel.current = next.level;
    setDrag(next);
  };

  const end = (event: React.PointerEvent<HTMLDivElement>) => {
    if (dragLevel.current === null) return;
    const final = dragLevel.current;
    dragLevel.current = null;
    setDrag(null);
    try {
      event.currentTarget.releasePointerCapture?.(event.pointerId);
    } catch {
      // the capture had already gone
    }
    onDragEnd(final);
  };

  const active = drag?.level ?? level;
  const p = drag ? drag.position : restPosition(level);

  return (
    <Tooltip label={TIP_INTENSITY} follow wrapperClassName="relative cs-rail-column">
      <div
        ref={rail}
        className={drag ? "cs-rail cs-rail-dragging" : "cs-rail"}
        role="group"
        aria-label="Intensity"
        onPointerDown={(event) => {
          if (event.button !== 0) return;
          try {
            event.currentTarget.setPointerCapture?.(event.pointerId);
          } catch {
            // capture is a nicety: the drag works without it inside the rail
          }
          onDragStart();
          apply(event.clientY);
        }}
        onPointerMove={(event) => {
          if (dragLevel.current !== null) apply(event.clientY);
        }}
        onPointerUp={end}
        onPointerCancel={end}
      >
        <div className="cs-rail-band cs-rail-band-upper" style={{ top: 0, height: `${p}%` }} />
        <div className="cs-rail-band cs-rail-band-lower" style={{ top: `${p + 10}%`, bottom: 0 }} />
        <div className="cs-rail-glow" style={{ top: `${p + 5}%` }} />
        {STEPS.map((step) => (
          <button
            key={step}
            type="button"
            className={step === active ? "cs-rail-step cs-rail-step-active" : "cs-rail-step"}
            aria-pressed={step === active}
            // The name holds what the step shows, its caption too.
            aria-label={STEP_LABELS[step] ? `Intensity ${step} ${STEP_LABELS[step]}` : `Intensity ${step}`}
            onClick={() => onSetLevel(step)}
          >
            <span className="cs-rail-number">{step}</span>
            {/* The space keeps number and caption two words for the name the step is read by. */}
            {STEP_LABELS[step] && " "}
            {STEP_LABELS[step] && <span className="cs-rail-label">{STEP_LABELS[step]}</span>}
          </button>
        ))}
      </div>
    </Tooltip>
  );
}
