// The interactive chart of the Target Editor: the target curve with its reference and compare
// overlays on a log-frequency axis, one draggable node per band, and the band popup. It keeps
// only transient gesture state; every lasting change goes out through the callbacks.
//
// One frame for everything: the SVG, the cards over it and the pointer all use the pixels of the
// chart area (under the legend), so a point is read where it is drawn.

import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { focusInView } from "../../shared/focusMove";
import { useTooltips } from "../../shared/tooltips";
import { TARGET_GRID } from "../model/curves";
import { MAX_BANDS, TARGET_ZONES, ZONE_ORDER, bandCentreHz } from "../model/zones";
import type { PopupField, TargetBand, TargetCurve, ZoneName } from "../model/types";
import {
  chartHeightFor,
  CURSOR_GAIN_STEP_DB,
  cursorStart,
  cursorZone,
  FIELD_CYCLE,
  KEY_FREQUENCY_STEP_LARGE_OCT,
  KEY_FREQUENCY_STEP_OCT,
  KEY_GAIN_STEP_DB,
  KEY_GAIN_STEP_LARGE_DB,
  keyFrequencyStep,
  keyGain,
  FULL_NOTE,
  FULL_NOTE_MS,
  NEW_BAND_Q,
  OCCUPIED_MS,
  X_TICKS,
  Y_TICKS,
  cardPlacement,
  FIELD_CYCLE_BACK,
  FIELD_NAME,
  clampGain,
  dbForY,
  doubleClickDecision,
  dragStep,
  fieldDecision,
  fieldText,
  formatHz,
  formatSignedDb,
  hzForX,
  insidePlot,
  plotRectFor,
  round1,
  tickLabel,
  wheelQ,
  xForHz,
  yForDb,
  type DoubleClickDecision,
  type DragStart,
  type PlotRect,
} from "./canvasRules";
import { isTabKey } from "../../shared/tabKey";
import { zoneForFrequency } from "../model/zones";
import "./canvas.css";

export const COLOR_TARGET = "#479AFF";
export const COLOR_REFERENCE = "#F59F00";
export const COLOR_COMPARE = "#845EF7";
export const HOVER_TIP = "Double-click to drop this point, then drag it to shape the sound.";
export const POPUP_TIP = "Drag to move, scroll to widen or narrow, right-click to remove.";
/** What the keyboard does on the chart, for assistive technology (the pointer's hints are on screen). */
export const KEYBOARD_HELP =
  "Left and right arrows choose a zone, up and down arrows set the gain, Enter adds a band there. " +
  "Tab reaches each band: arrows move it (Shift for larger steps) and Delete removes it.";

/** How a band is named to assistive technology: its zone and its values as its card shows them. */
export const bandName = (band: TargetBand): string =>
  `${TARGET_ZONES[band.zone].label} band: ${formatHz(bandCentreHz(band))} Hz, ${formatSignedDb(band.gainDb)} dB, Q ${band.q.toFixed(2)}`;

export interface TargetEditorCanvasProps {
  bands: TargetBand[];
  previewCurve: TargetCurve | null;
  synthesizedCurve: TargetCurve | null;
  referenceCurve: TargetCurve | null;
  compareCurve: TargetCurve | null;
  showReference: boolean;
  showCompare: boolean;
  selectedZone: ZoneName | null;
  editingField: PopupField | null;
  onAddBand(zone: ZoneName, gainDb: number, fcHz: number): void;
  onUpdateBand(zone: ZoneName, updates: Partial<Omit<TargetBand, "zone">>): void;
  onDeleteBand(zone: ZoneName): void;
  onSelectBand(zone: ZoneName | null): void;
  onQChange(zone: ZoneName, q: number): void;
  onDragEnd(zone: ZoneName): void;
  /** The band left `from` for the free zone `to`, now centred at `fcHz` with gain `gainDb`. */
  onZoneChange(from: ZoneName, to: ZoneName, fcHz: number, gainDb: number): void;
  onStartEdit(field: PopupField): void;
  onCommitField(field: PopupField, value: number): void;
  onCancelEdit(): void;
}

function focusVisible(el: Element): boolean {
  try {
    return el.matches(":focus-visible");
  } catch {
    return true;
  }
}

interface Hover {
  x: number;
  y: number;
  frequency: number;
  gain: number;
  zone: ZoneName | null;
}

function linePath(curve: TargetCurve | null, rows: number[], p: PlotRect): string {
  if (!curve) return "";
  const parts: string[] = [];
  rows.forEach((f, i) => {
    const v = curve.magnitude_db[i];
    if (v === undefined || !Number.isFinite(v) || !(f > 0)) return;
    parts.push(
      `${parts.length === 0 ? "M" : "L"}${xForHz(f, p).toFixed(2)},${yForDb(Math.max(-8, Math.min(8, v)), p).toFixed(2)}`,
    );
  });
  return parts.join(" ");
}

export function TargetEditorCanvas(props: TargetEditorCanvasProps) {
  const { bands, selectedZone, editingField } = props;
  const { enabled: tipsOn } = useTooltips();
  const box = useRef<HTMLDivElement | null>(null);
  const svg = useRef<SVGSVGElement | null>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  const [hover, setHover] = useState<Hover | null>(null);
  const [dragging, setDragging] = useState<ZoneName | null>(null);
  const [note, setNote] = useState<{ x: number; y: number } | null>(null);
  // The keyboard's cursor on the chart: where Enter drops a band, shown as the hover preview.
  const [cursor, setCursor] = useState<{ zone: ZoneName; gainDb: number } | null>(null);
  const [focusedZone, setFocusedZone] = useState<ZoneName | null>(null);
  // A band the keyboard just added or moved into another zone gets its node anew; the focus follows.
  const pendingFocus = useRef<ZoneName | null>(null);
  const helpId = useId();
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const drag = useRef<DragStart | null>(null);
  // The click a browser sends after a drag's release lands on the chart, not on a node; it must
  // not read as a click on empty chart and drop the selection the drag just made.
  const dragMoved = useRef(false);
  const noteTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const errorTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const input = useRef<HTMLInputElement | null>(null);
  const switching = useRef(false);
  const popup = useRef<HTMLDivElement | null>(null);
  const latest = useRef(props);
  latest.current = props;

  const width = size.width;
  const chartHeight = chartHeightFor(size.height);
  const plot = plotRectFor(width, chartHeight);
  const plotRef = useRef(plot);
  plotRef.current = plot;

  useLayoutEffect(() => {
    const zone = pendingFocus.current;
    if (zone === null) return;
    const node = box.current?.querySelector<SVGElement>(`[data-node-zone="${zone}"]`);
    if (node) {
      pendingFocus.current = null;
      node.focus();
    }
  });

  // The plot rectangle follows the canvas's size; until it is known nothing is drawn over the
  // chart and gestures do nothing.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return undefined;
    const measure = () => {
      const r = el.getBoundingClientRect();
      setSize((old) => (old.width === r.width && old.height === r.height ? old : { width: r.width, height: r.height }));
    };
    measure();
    let frame: number | undefined;
    const retry = () => {
      if (el.getBoundingClientRect().width > 0) {
        measure();
        return;
      }
      frame = requestAnimationFrame(retry);
    };
    if (!(el.getBoundingClientRect().width > 0)) frame = requestAnimationFrame(retry);
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    observer?.observe(el);
    window.addEventListener("resize", measure);
    return () => {
      if (frame !== undefined) cancelAnimationFrame(frame);
      observer?.disconnect();
      window.removeEventListener("resize", measure);
    };
  }, []);

  useEffect(
    () => () => {
      clearTimeout(noteTimer.current);
      clearTimeout(errorTimer.current);
    },
    [],
  );

  const pointerIn = useCallback((clientX: number, clientY: number) => {
    const r = box.current?.getBoundingClientRect();
    return { x: clientX - (r?.left ?? 0), y: clientY - (r?.top ?? 0) };
  }, []);

  // Dragging follows the pointer on the whole document until release.
  useEffect(() => {
    if (dragging === null) return undefined;
    const onMove = (e: MouseEvent) => {
      const d = drag.current;
      const p = plotRef.current;
      if (!d || !p) return;
      dragMoved.current = true;
      const step = dragStep(d, pointerIn(e.clientX, e.clientY), p);
      const cb = latest.current;
      if (step.zoneChange) {
        cb.onZoneChange(step.zoneChange.from, step.zoneChange.to, step.fcHz, step.gainDb);
        drag.current = { ...d, zone: step.zone };
      }
      cb.onUpdateBand(step.zone, { gainDb: step.gainDb, fcHz: step.fcHz });
    };
    const onUp = () => {
      const d = drag.current;
      drag.current = null;
      setDragging(null);
      if (d) latest.current.onDragEnd(d.zone);
    };
    document.addEventListener("mousemove", onMove);
    document.addEventListener("mouseup", onUp);
    return () => {
      document.removeEventListener("mousemove", onMove);
      document.removeEventListener("mouseup", onUp);
    };
  }, [dragging, pointerIn]);

  // The wheel is taken from the page only over a node; a passive listener could not stop the scroll.
  useEffect(() => {
    const el = svg.current;
    if (!el) return undefined;
    const onWheel = (e: WheelEvent) => {
      const zone = (e.target as Element | null)?.closest?.("[data-node-zone]")?.getAttribute("data-node-zone") as
        ZoneName | null | undefined;
      if (!zone) return;
      e.preventDefault();
      const band = latest.current.bands.find((b) => b.zone === zone);
      if (band) latest.current.onQChange(zone, wheelQ(band.q, e.deltaY));
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [width]);

  const selectedBand = bands.find((b) => b.zone === selectedZone) ?? null;

  // A field that starts editing is filled, focused and selected. One that ends (Enter, Escape)
  // takes its editor, and the focus in it, away: the focus goes to the value it became, unless
  // the user has put it somewhere else already.
  const lastEdited = useRef<PopupField | null>(null);
  useEffect(() => {
    const ended = lastEdited.current;
    lastEdited.current = editingField;
    if (editingField === null) {
      const active = document.activeElement;
      if (ended === null || (active !== null && active !== document.body)) return;
      const value = popup.current?.querySelector<HTMLElement>(`[data-field="${ended}"]`);
      if (value) focusInView(value);
      else box.current?.focus();
      return;
    }
    switching.current = false;
    input.current?.focus();
    input.current?.select();
  }, [editingField]);

  const startEdit = (field: PopupField, band: TargetBand) => {
    clearTimeout(errorTimer.current);
    setError(null);
    setText(fieldText(field, band));
    props.onStartEdit(field);
  };

  const refuseOccupied = (label: string) => {
    setError(`${label} is occupied`);
    clearTimeout(errorTimer.current);
    errorTimer.current = setTimeout(() => {
      setError(null);
      latest.current.onCancelEdit();
    }, OCCUPIED_MS);
  };

  const onFieldKey = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (!selectedBand || editingField === null) return;
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      props.onCancelEdit();
      return;
    }
    const pressed = e.key === "Enter" ? "Enter" : isTabKey(e) ? "Tab" : null;
    if (pressed === null) return;
    e.preventDefault();
    e.stopPropagation();
    const decision = fieldDecision(editingField, text, selectedBand, bands, pressed);
    if (decision.kind === "occupied") {
      refuseOccupied(decision.label);
      return;
    }
    if (pressed === "Enter") {
      if (decision.kind === "cancel") props.onCancelEdit();
      else props.onCommitField(editingField, decision.value);
      return;
    }
    const next = (e.shiftKey ? FIELD_CYCLE_BACK : FIELD_CYCLE)[editingField];
    let band = selectedBand;
    if (decision.kind === "commit") {
      props.onCommitField(editingField, decision.value);
      if (editingField === "hz") band = { ...band, fcHz: decision.value };
      else if (editingField === "db") band = { ...band, gainDb: decision.value };
      else band = { ...band, q: decision.value };
      // A committed frequency may have moved the band to another zone; keep editing it there.
      if (editingField === "hz") {
        const zone = zoneForFrequency(decision.value);
        if (zone !== null) band = { ...band, zone };
      }
    }
    switching.current = true;
    startEdit(next, band);
  };

  const onChartMove = (e: React.MouseEvent) => {
    if (!plot || drag.current) return;
    const { x, y } = pointerIn(e.clientX, e.clientY);
    const overNode = (e.target as Element).closest?.("[data-node-zone]") !== null;
    if (!insidePlot(x, y, plot) || overNode) {
      setHover(null);
      return;
    }
    const frequency = hzForX(x, plot);
    setHover({ x, y, frequency, gain: dbForY(y, plot), zone: zoneForFrequency(frequency) });
  };

  const onDoubleClick = (e: React.MouseEvent) => {
    if (!plot) return;
    const { x, y } = pointerIn(e.clientX, e.clientY);
    const node = (e.target as Element).closest?.("[data-node-zone]")?.getAttribute("data-node-zone") as
      ZoneName | null | undefined;
    if (node) {
      props.onSelectBand(node);
      return;
    }
    dropAt(hzForX(x, plot), dbForY(y, plot), x, y);
  };

  /** A double-click's decision at a frequency and gain, drawn at (x, y); the keyboard's Enter too. */
  const dropAt = (f: number, g: number, x: number, y: number): DoubleClickDecision => {
    const decision = doubleClickDecision(bands, f, g);
    if (decision.kind === "select") props.onSelectBand(decision.zone);
    else if (decision.kind === "add") props.onAddBand(decision.zone, decision.gainDb, decision.fcHz);
    else if (decision.kind === "full") {
      setNote({ x, y: y - 30 });
      clearTimeout(noteTimer.current);
      noteTimer.current = setTimeout(() => setNote(null), FULL_NOTE_MS);
    }
    return decision;
  };

  const onChartKey = (e: React.KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget || !plot) return;
    const at = cursor ?? cursorStart(bands);
    const step = e.shiftKey ? 1 : CURSOR_GAIN_STEP_DB;
    let next = at;
    if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
      next = { ...at, zone: cursorZone(at.zone, e.key === "ArrowLeft" ? -1 : 1) };
    } else if (e.key === "ArrowUp" || e.key === "ArrowDown") {
      next = { ...at, gainDb: keyGain(at.gainDb, e.key === "ArrowUp" ? step : -step) };
    } else if (e.key === "Enter" || e.key === " ") {
      const f = TARGET_ZONES[at.zone].centerHz;
      const decision = dropAt(f, at.gainDb, xForHz(f, plot), yForDb(at.gainDb, plot));
      if (decision.kind === "add" || decision.kind === "select") pendingFocus.current = decision.zone;
    } else return;
    e.preventDefault();
    setCursor(next);
  };

  const onNodeKey = (e: React.KeyboardEvent<SVGElement>, band: TargetBand) => {
    const large = e.shiftKey;
    let gain: number | null = null;
    let octaves = 0;
    switch (e.key) {
      case "ArrowUp":
        gain = keyGain(band.gainDb, large ? KEY_GAIN_STEP_LARGE_DB : KEY_GAIN_STEP_DB);
        break;
      case "ArrowDown":
        gain = keyGain(band.gainDb, -(large ? KEY_GAIN_STEP_LARGE_DB : KEY_GAIN_STEP_DB));
        break;
      case "PageUp":
        gain = keyGain(band.gainDb, KEY_GAIN_STEP_LARGE_DB);
        break;
      case "PageDown":
        gain = keyGain(band.gainDb, -KEY_GAIN_STEP_LARGE_DB);
        break;
      case "ArrowRight":
        octaves = large ? KEY_FREQUENCY_STEP_LARGE_OCT : KEY_FREQUENCY_STEP_OCT;
        break;
      case "ArrowLeft":
        octaves = -(large ? KEY_FREQUENCY_STEP_LARGE_OCT : KEY_FREQUENCY_STEP_OCT);
        break;
      case "Delete":
      case "Backspace":
        // The node goes with its band: the focus goes back to the chart it belongs to.
        e.preventDefault();
        e.stopPropagation();
        box.current?.focus();
        props.onDeleteBand(band.zone);
        return;
      default:
        return;
    }
    e.preventDefault();
    if (gain !== null) {
      if (gain !== band.gainDb) props.onUpdateBand(band.zone, { gainDb: gain });
      return;
    }
    const moved = keyFrequencyStep(band, bands, octaves);
    if (moved.zoneChange) {
      pendingFocus.current = moved.zone;
      props.onZoneChange(moved.zoneChange.from, moved.zoneChange.to, moved.fcHz, band.gainDb);
    } else if (moved.fcHz !== bandCentreHz(band)) props.onUpdateBand(band.zone, { fcHz: moved.fcHz });
  };

  const rowsCurve = props.synthesizedCurve ?? props.previewCurve;
  const rows = rowsCurve ? rowsCurve.frequencies : [...TARGET_GRID];
  const target = rowsCurve ?? { frequencies: rows, magnitude_db: rows.map(() => 0) };
  const showReference = props.showReference && props.referenceCurve !== null;
  const showCompare = props.showCompare && props.compareCurve !== null;
  const keyed: Hover | null =
    hover === null && cursor !== null && plot
      ? {
          x: xForHz(TARGET_ZONES[cursor.zone].centerHz, plot),
          y: yForDb(cursor.gainDb, plot),
          frequency: TARGET_ZONES[cursor.zone].centerHz,
          gain: cursor.gainDb,
          zone: cursor.zone,
        }
      : null;
  const pointed = hover ?? keyed;
  const hoverBand = pointed?.zone ? bands.find((b) => b.zone === pointed.zone) : undefined;
  const preview =
    pointed && pointed.zone && !hoverBand && dragging === null && bands.length < MAX_BANDS ? pointed : null;
  const pointerLook = dragging !== null ? "grabbing" : hoverBand ? "not-allowed" : "crosshair";
  // The keyboard's cursor as words, for assistive technology: where it is and what Enter does.
  const cursorWords = keyedWords(keyed, hoverBand, preview !== null);

  return (
    <div
      className="target-canvas"
      data-testid="target-canvas"
      style={{ cursor: pointerLook }}
      onMouseLeave={() => setHover(null)}
    >
      <div className="target-legend">
        <span style={{ color: COLOR_TARGET }}>
          <i className="target-swatch target-swatch-solid" /> Target
        </span>
        {props.showReference && (
          <span style={{ color: COLOR_REFERENCE }}>
            <i className="target-swatch target-swatch-dotted" /> Reference
          </span>
        )}
        {props.showCompare && (
          <span style={{ color: COLOR_COMPARE }}>
            <i className="target-swatch target-swatch-dashed" /> Compare
          </span>
        )}
      </div>
      <div
        className="target-chart-area"
        ref={box}
        data-testid="target-chart-area"
        role="application"
        aria-label="Target curve"
        aria-describedby={helpId}
        tabIndex={0}
        onFocus={(e) => {
          // Only a keyboard focus shows the cursor: a click on the chart is the pointer's business.
          if (e.target === e.currentTarget && focusVisible(e.currentTarget)) setCursor((c) => c ?? cursorStart(bands));
        }}
        onBlur={(e) => {
          if (e.target === e.currentTarget) setCursor(null);
        }}
        onKeyDown={onChartKey}
      >
        <span id={helpId} className="sr-only">
          {KEYBOARD_HELP}
        </span>
        <span className="sr-only" aria-live="polite" data-testid="cursor-words">
          {cursorWords}
        </span>
        <svg
          ref={svg}
          className="target-chart"
          width="100%"
          height={chartHeight}
          data-testid="target-chart"
          onMouseMove={onChartMove}
          onDoubleClick={onDoubleClick}
          onMouseDownCapture={() => {
            dragMoved.current = false;
          }}
          onClick={(e) => {
            if (dragMoved.current) {
              dragMoved.current = false;
              return;
            }
            if ((e.target as Element).closest?.("[data-node-zone]")) return;
            props.onSelectBand(null);
          }}
        >
          {plot && (
            <>
              <g className="target-grid" data-testid="target-grid">
                {X_TICKS.map((f) => (
                  <g key={`x${f}`}>
                    <line
                      x1={xForHz(f, plot)}
                      x2={xForHz(f, plot)}
                      y1={plot.top}
                      y2={plot.top + plot.height}
                      strokeDasharray="3 3"
                    />
                    <text
                      className="target-tick"
                      x={xForHz(f, plot)}
                      y={plot.top + plot.height + 14}
                      textAnchor="middle"
                    >
                      {tickLabel(f)}
                    </text>
                  </g>
                ))}
                {Y_TICKS.map((g) => (
                  <g key={`y${g}`}>
                    <line
                      x1={plot.left}
                      x2={plot.left + plot.width}
                      y1={yForDb(g, plot)}
                      y2={yForDb(g, plot)}
                      strokeDasharray="3 3"
                    />
                    <text className="target-tick" x={plot.left - 6} y={yForDb(g, plot) + 3} textAnchor="end">
                      {g}
                    </text>
                  </g>
                ))}
                <text className="target-tick" x={plot.left - 6} y={plot.top - 6} textAnchor="end">
                  dB
                </text>
                <text className="target-tick" x={plot.left - 16} y={plot.top + plot.height + 14} textAnchor="end">
                  Hz
                </text>
              </g>
              {showReference && (
                <path
                  d={linePath(props.referenceCurve, rows, plot)}
                  fill="none"
                  stroke={COLOR_REFERENCE}
                  strokeWidth={1}
                  strokeDasharray="4 4"
                  data-testid="reference-line"
                />
              )}
              {showCompare && (
                <path
                  d={linePath(props.compareCurve, rows, plot)}
                  fill="none"
                  stroke={COLOR_COMPARE}
                  strokeWidth={1}
                  strokeDasharray="8 4"
                  data-testid="compare-line"
                />
              )}
              <path
                d={linePath(target, rows, plot)}
                fill="none"
                stroke={COLOR_TARGET}
                strokeWidth={3}
                data-testid="target-line"
              />
              {ZONE_ORDER.map((z) => (
                <text
                  key={z}
                  className="target-zone-label"
                  x={xForHz(Math.sqrt(TARGET_ZONES[z].fLowHz * TARGET_ZONES[z].fHighHz), plot)}
                  y={plot.top + 14}
                  textAnchor="middle"
                >
                  {TARGET_ZONES[z].label}
                </text>
              ))}
              {bands.map((band) => {
                const x = xForHz(bandCentreHz(band), plot);
                const y = yForDb(band.gainDb, plot);
                const selected = band.zone === selectedZone;
                return (
                  <g key={band.zone} className="target-node">
                    <circle
                      cx={x}
                      cy={y}
                      r={selected ? 10 : 7}
                      fill="none"
                      stroke={COLOR_TARGET}
                      strokeOpacity={selected ? 0.4 : 0.15}
                    />
                    {pointed?.zone === band.zone && (
                      <circle
                        cx={x}
                        cy={y}
                        r={11}
                        fill="none"
                        stroke={COLOR_REFERENCE}
                        strokeWidth={1.5}
                        strokeOpacity={0.85}
                      />
                    )}
                    <circle
                      cx={x}
                      cy={y}
                      r={6}
                      fill={COLOR_TARGET}
                      stroke={selected ? "#FFFFFF" : COLOR_TARGET}
                      strokeWidth={2}
                      opacity={selected ? 1 : 0.85}
                      className={selected ? "target-dot target-dot-selected" : "target-dot"}
                    />
                    {focusedZone === band.zone && (
                      <circle cx={x} cy={y} r={15} className="target-node-focus" data-testid="node-focus" />
                    )}
                    <circle
                      cx={x}
                      cy={y}
                      r={12}
                      fill="transparent"
                      data-node-zone={band.zone}
                      data-testid={`node-${band.zone}`}
                      style={{ cursor: "grab" }}
                      role="button"
                      tabIndex={0}
                      aria-label={bandName(band)}
                      aria-describedby={helpId}
                      onFocus={() => {
                        setFocusedZone(band.zone);
                        if (band.zone !== latest.current.selectedZone) props.onSelectBand(band.zone);
                      }}
                      onBlur={() => setFocusedZone((z) => (z === band.zone ? null : z))}
                      onKeyDown={(e) => onNodeKey(e, band)}
                      onMouseDown={(e) => {
                        if (e.button !== 0) return;
                        e.preventDefault();
                        const p = pointerIn(e.clientX, e.clientY);
                        drag.current = {
                          zone: band.zone,
                          startX: p.x,
                          startY: p.y,
                          startGain: band.gainDb,
                          q: band.q,
                          occupied: new Set(bands.filter((b) => b.zone !== band.zone).map((b) => b.zone)),
                        };
                        setHover(null);
                        setDragging(band.zone);
                      }}
                      onClick={(e) => {
                        e.stopPropagation();
                        props.onSelectBand(band.zone);
                      }}
                      onContextMenu={(e) => {
                        e.preventDefault();
                        e.stopPropagation();
                        props.onDeleteBand(band.zone);
                      }}
                    />
                  </g>
                );
              })}
              {preview && (
                <g pointerEvents="none" data-testid="hover-preview">
                  <circle
                    cx={preview.x}
                    cy={preview.y}
                    r={8}
                    fill="none"
                    stroke={COLOR_REFERENCE}
                    strokeWidth={1.5}
                    strokeOpacity={0.7}
                  />
                  <circle cx={preview.x} cy={preview.y} r={5} fill="#FFFFFF" />
                </g>
              )}
            </>
          )}
        </svg>
        {plot && preview && preview.zone && (
          <div
            className="target-card target-card-preview"
            style={cardPlacement(preview.x, preview.y, width) as CSSProperties}
          >
            <div>
              {TARGET_ZONES[preview.zone].label} <span className="target-badge">preview</span>
            </div>
            <div>{`${formatHz(preview.frequency)} Hz · ${formatSignedDb(clampGain(round1(preview.gain)))} dB · Q ${NEW_BAND_Q.toFixed(2)}`}</div>
            {tipsOn && <div className="target-card-tip">{HOVER_TIP}</div>}
          </div>
        )}
        {plot && selectedBand && (
          <div
            className="target-card target-popup"
            data-testid="band-popup"
            ref={popup}
            style={
              cardPlacement(
                xForHz(bandCentreHz(selectedBand), plot),
                yForDb(selectedBand.gainDb, plot),
                width,
              ) as CSSProperties
            }
          >
            <div className="target-popup-zone">{TARGET_ZONES[selectedBand.zone].label}</div>
            <div className="target-popup-values">
              {(["hz", "db", "q"] as const).map((field, i) => (
                <span key={field}>
                  {i > 0 && <span className="target-popup-sep"> · </span>}
                  {editingField === field ? (
                    <input
                      ref={input}
                      className="target-popup-input"
                      aria-label={`Edit ${FIELD_NAME[field]}`}
                      value={text}
                      onChange={(e) => setText(e.currentTarget.value)}
                      onKeyDown={onFieldKey}
                      onBlur={() => {
                        if (!switching.current) props.onCancelEdit();
                      }}
                    />
                  ) : (
                    <button
                      type="button"
                      className="target-popup-value"
                      data-field={field}
                      onClick={() => startEdit(field, selectedBand)}
                    >
                      {field === "hz"
                        ? `${formatHz(bandCentreHz(selectedBand))} Hz`
                        : field === "db"
                          ? `${formatSignedDb(selectedBand.gainDb)} dB`
                          : `Q ${selectedBand.q.toFixed(2)}`}
                    </button>
                  )}
                </span>
              ))}
            </div>
            {tipsOn && <div className="target-card-tip">{POPUP_TIP}</div>}
            {error && <div className="target-popup-error">{error}</div>}
          </div>
        )}
        {note && (
          <div className="target-full-note" role="status" style={{ left: note.x, top: note.y }}>
            {FULL_NOTE}
          </div>
        )}
      </div>
    </div>
  );
}

/** What the keyboard's cursor (not the pointer's) stands on, and what Enter does there. */
function keyedWords(keyed: Hover | null, band: TargetBand | undefined, free: boolean): string {
  if (!keyed?.zone) return "";
  const zone = TARGET_ZONES[keyed.zone].label;
  if (band) return `${bandName(band)}. Enter selects it.`;
  if (!free) return `${zone}: no band left to add.`;
  const values = `${formatHz(keyed.frequency)} Hz, ${formatSignedDb(clampGain(round1(keyed.gain)))} dB, Q ${NEW_BAND_Q.toFixed(2)}`;
  return `${zone} preview: ${values}. Enter adds a band.`;
}
