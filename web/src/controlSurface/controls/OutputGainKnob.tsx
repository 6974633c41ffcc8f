// The output gain knob: 0 dB (unity) down to −60 dB ("−∞ dB"), worked by vertical dragging, the
// wheel, the arrow keys, a double click (back to unity) and typed entry.

import { useLayoutEffect, useRef, useState } from "react";
import {
  entryText,
  GAIN_MAX_DB,
  GAIN_MIN_DB,
  gainFromEntry,
  gainText,
  gainToTravel,
  keepGainEntry,
  quantiseGain,
  rotorAngle,
  travelToGain,
} from "./gainRules";
import "./controls.css";

export interface OutputGainKnobProps {
  gainDb: number;
  onSetGain(db: number): void;
  onDragChange(dragging: boolean): void;
}

export function OutputGainKnob({ gainDb, onSetGain, onDragChange }: OutputGainKnobProps) {
  // The drag is read from a ref: a move that follows the press before the page draws again counts.
  const dragStart = useRef<{ y: number; travel: number } | null>(null);
  const [dragging, setDragging] = useState(false);
  const [entry, setEntry] = useState<string | null>(null);
  // Several inputs can arrive before the page draws again (two wheel steps in one task): each step
  // starts from the gain the previous one set, not from the gain last drawn.
  const latest = useRef(gainDb);
  useLayoutEffect(() => {
    latest.current = gainDb;
  }, [gainDb]);
  const setGain = (db: number) => {
    const gain = quantiseGain(db);
    if (!Number.isFinite(gain)) return;
    latest.current = gain;
    onSetGain(gain);
  };
  const savedSelect = useRef("");
  // Escape closes the field without applying, even if a blur follows.
  const cancelled = useRef(false);

  const closeEntry = () => setEntry(null);
  const applyEntry = () => {
    if (entry === null || cancelled.current) return;
    const gain = gainFromEntry(entry);
    setEntry(null);
    if (gain !== null) setGain(gain);
  };

  const endDrag = (event: React.PointerEvent<HTMLDivElement>) => {
    if (!dragStart.current) return;
    dragStart.current = null;
    setDragging(false);
    document.body.style.userSelect = savedSelect.current;
    try {
      event.currentTarget.releasePointerCapture?.(event.pointerId);
    } catch {
      // already released
    }
    onDragChange(false);
  };

  const travel = gainToTravel(gainDb);
  const angle = rotorAngle(travel);
  const text = gainText(gainDb);
  // The indicator's light falls from the side it points to; purely cosmetic.
  const rad = (angle * Math.PI) / 180;
  const light = `${(Math.sin(rad) * 3).toFixed(1)}px ${(-Math.cos(rad) * 3).toFixed(1)}px 8px rgba(71,154,255,${(0.25 + 0.35 * (1 - travel / 286)).toFixed(2)})`;

  return (
    <div className="cs-knob-block">
      <div
        className="cs-knob"
        role="slider"
        tabIndex={0}
        aria-label="Output gain"
        aria-valuemin={GAIN_MIN_DB}
        aria-valuemax={GAIN_MAX_DB}
        aria-valuenow={gainDb}
        aria-valuetext={text}
        onPointerDown={(event) => {
          closeEntry();
          try {
            event.currentTarget.setPointerCapture?.(event.pointerId);
          } catch {
            // the drag still works while the pointer stays over the knob
          }
          savedSelect.current = document.body.style.userSelect;
          document.body.style.userSelect = "none";
          dragStart.current = { y: event.clientY, travel: gainToTravel(latest.current) };
          setDragging(true);
          onDragChange(true);
        }}
        onPointerMove={(event) => {
          const start = dragStart.current;
          if (start) setGain(travelToGain(start.travel + (event.clientY - start.y)));
        }}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
        onWheel={(event) => {
          closeEntry();
          setGain(latest.current + (event.deltaY < 0 ? 1 : -1));
        }}
        onDoubleClick={() => {
          closeEntry();
          setGain(0);
        }}
        onKeyDown={(event) => {
          if (event.key === "ArrowUp" || event.key === "ArrowRight") {
            event.preventDefault();
            setGain(latest.current + 0.5);
          } else if (event.key === "ArrowDown" || event.key === "ArrowLeft") {
            event.preventDefault();
            setGain(latest.current - 0.5);
          }
        }}
      >
        <div
          className={dragging ? "cs-knob-rotor cs-knob-rotor-dragging" : "cs-knob-rotor"}
          style={{ transform: `rotate(${angle}deg)` }}
        >
          <span className="cs-knob-indicator" style={{ boxShadow: light }} />
        </div>
      </div>
      {entry === null ? (
        <div
          className="cs-knob-value"
          onDoubleClick={() => {
            cancelled.current = false;
            setEntry(entryText(gainDb));
          }}
        >
          {text}
        </div>
      ) : (
        <div className="cs-knob-entry">
          <span>-</span>
          <input
            autoFocus
            className="input-field cs-knob-input"
            aria-label="Output gain, dB below unity"
            value={entry}
            onFocus={(event) => event.currentTarget.select()}
            onChange={(event) => setEntry(keepGainEntry(event.currentTarget.value))}
            onKeyDown={(event) => {
              if (event.key === "Enter") applyEntry();
              else if (event.key === "Escape") {
                cancelled.current = true;
                closeEntry();
              }
            }}
            onBlur={applyEntry}
          />
          <span>dB</span>
        </div>
      )}
      <div className="cs-knob-caption">OUTPUT</div>
    </div>
  );
}
