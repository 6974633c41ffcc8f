// The monitoring controls shared by the Control Surface and the audition page: Mono, Dim and
// the bypass trim with its popover.

import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { TIP_BYPASS_TRIM, TIP_DIM, TIP_MONO } from "../../shared/tips";
import { Tooltip } from "../../shared/tooltips";
import {
  BYPASS_TRIM_CAPTION,
  BYPASS_TRIM_MIN_DB,
  BYPASS_TRIM_STEP_DB,
  bypassTrimHint,
  formatTrimDb,
  popoverDismissed,
} from "./monitorRules";

/** A tooltip on the top side aligned to the end, around an inline span; none while label is null. */
export function SwTip({ label, children }: { label: string | null; children: ReactNode }) {
  return (
    <Tooltip label={label} side="top-end" as="span" wrapperClassName="relative cs-swtip">
      {children}
    </Tooltip>
  );
}

function ToggleButton(props: { on: boolean; label: string; glyph: string; onToggle(): void; tip: string }) {
  return (
    <SwTip label={props.tip}>
      <button
        type="button"
        className={props.on ? "cs-toggle cs-toggle-on" : "cs-toggle"}
        aria-pressed={props.on}
        aria-label={props.label}
        onClick={props.onToggle}
      >
        <span className="cs-toggle-glyph">{props.glyph}</span>
        <span>{props.label}</span>
      </button>
    </SwTip>
  );
}

/** How far a slider's track is filled, for the dark slider style of controls.css. */
export function rangeFill(value: number, min: number, max: number): CSSProperties {
  const share = max > min ? Math.min(1, Math.max(0, (value - min) / (max - min))) : 1;
  return { "--cs-range-fill": `${(share * 100).toFixed(1)}%` } as CSSProperties;
}

export const MonoButton = ({ mono, onToggle }: { mono: boolean; onToggle(): void }) => (
  <ToggleButton on={mono} label="Mono" glyph="●" onToggle={onToggle} tip={TIP_MONO} />
);

export const DimButton = ({ dim, onToggle }: { dim: boolean; onToggle(): void }) => (
  <ToggleButton on={dim} label="Dim" glyph="◐" onToggle={onToggle} tip={TIP_DIM} />
);

export interface BypassTrimAffordanceProps {
  trimDb: number;
  limitDb: number;
  limitKnown: boolean;
  onChange(db: number): void;
  onDragStart(): void;
  opensDown?: boolean;
}

export function BypassTrimAffordance({
  trimDb,
  limitDb,
  limitKnown,
  onChange,
  onDragStart,
  opensDown = false,
}: BypassTrimAffordanceProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLSpanElement | null>(null);
  const buttonRef = useRef<HTMLButtonElement | null>(null);

  useEffect(() => {
    if (!open) return undefined;
    const onEvent = (event: Event) => {
      if (!popoverDismissed(event as KeyboardEvent, root.current)) return;
      // A key closing the panel from inside it would leave the focus on a control that is gone.
      if (event.type === "keydown" && root.current?.contains(document.activeElement)) buttonRef.current?.focus();
      setOpen(false);
    };
    document.addEventListener("pointerdown", onEvent);
    document.addEventListener("mousedown", onEvent);
    document.addEventListener("keydown", onEvent);
    return () => {
      document.removeEventListener("pointerdown", onEvent);
      document.removeEventListener("mousedown", onEvent);
      document.removeEventListener("keydown", onEvent);
    };
  }, [open]);

  const hint = bypassTrimHint(limitKnown, limitDb);
  const button = (
    <button
      ref={buttonRef}
      type="button"
      className="cs-trim-button"
      aria-label="Bypass trim"
      aria-expanded={open}
      onClick={() => setOpen((o) => !o)}
    >
      {trimDb !== 0 ? (
        <span className="cs-trim-value">{formatTrimDb(trimDb)}</span>
      ) : (
        <svg width="18" height="12" viewBox="0 0 18 12" aria-hidden="true">
          <line x1="1" y1="6" x2="17" y2="6" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
          <circle cx="11" cy="6" r="3" fill="currentColor" />
        </svg>
      )}
    </button>
  );

  return (
    <span
      className="cs-trim"
      ref={root}
      onBlur={(event) => {
        // The panel is not modal: the focus leaving the button and the panel (Tab, Shift+Tab)
        // closes it, so it never stands over the control the focus went to.
        const next = event.relatedTarget;
        if (open && next instanceof Node && !event.currentTarget.contains(next)) setOpen(false);
      }}
    >
      {/* The wrapper stays while the panel is open (only its tip goes), so the button keeps its
          element and with it the focus. */}
      <SwTip label={open ? null : TIP_BYPASS_TRIM}>{button}</SwTip>
      {open && (
        // Clicks inside the panel stay inside it.
        <div
          className={opensDown ? "cs-trim-popover cs-trim-popover-down" : "cs-trim-popover"}
          role="group"
          aria-label="Bypass Trim"
          onClick={(event) => event.stopPropagation()}
        >
          <div className="cs-trim-head">
            <div>
              <div className="cs-trim-title">Bypass Trim</div>
              <div className="cs-trim-sub">for this profile</div>
            </div>
            <button
              type="button"
              className="btn-ghost cs-trim-reset"
              disabled={trimDb === 0}
              onClick={() => onChange(0)}
            >
              Reset
            </button>
          </div>
          <div className="cs-trim-row">
            <input
              type="range"
              className="cs-range"
              style={rangeFill(trimDb, BYPASS_TRIM_MIN_DB, limitDb)}
              min={BYPASS_TRIM_MIN_DB}
              max={limitDb}
              step={BYPASS_TRIM_STEP_DB}
              value={trimDb}
              aria-label="Bypass trim, dB"
              aria-valuetext={formatTrimDb(trimDb)}
              onPointerDown={onDragStart}
              onChange={(event) => onChange(Number(event.currentTarget.value))}
            />
            <span className="cs-trim-readout">{formatTrimDb(trimDb)}</span>
          </div>
          <div className="cs-trim-scale">
            <span>{"\u22126 dB"}</span>
            <span>{limitDb > 0 ? `+${limitDb.toFixed(1)} dB` : "0"}</span>
          </div>
          {hint && <div className="cs-trim-hint">{hint}</div>}
          <div className="cs-trim-caption">{BYPASS_TRIM_CAPTION}</div>
        </div>
      )}
    </span>
  );
}
