// The canvas's arithmetic: the mapping between pixels and frequency/gain, the number formats of
// its cards, and the decisions of its gestures (drag, double-click, wheel, typed values). Kept
// apart from the component so each rule can be checked with plain numbers.

import { bandCentreHz, MAX_BANDS, TARGET_ZONES, ZONE_ORDER, zoneForFrequency } from "../model/zones";
import type { PopupField, TargetBand, ZoneName } from "../model/types";

export interface PlotRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The chart's height until the editor has measured the room it has (and in a page not laid out). */
export const CHART_HEIGHT = 400;
/** The least the chart shrinks to in a small window; below it the editor's body scrolls. */
export const MIN_CHART_HEIGHT = 180;
export const CHART_MARGIN = { top: 20, right: 20, bottom: 8, left: 8 } as const;
/** Room the axis labels take inside the margins. */
export const AXIS_SPACE = { left: 32, bottom: 20 } as const;
export const X_TICKS = [20, 60, 120, 250, 500, 2000, 5000, 10000, 20000] as const;
export const Y_TICKS = [-6, -3, 0, 3, 6] as const;
export const GAIN_LIMIT = 6;
export const Q_MIN = 0.5;
export const Q_MAX = 1.0;
export const NEW_BAND_Q = 0.7;
export const FULL_NOTE = "All 8 bands used — delete one to add another";
export const FULL_NOTE_MS = 2000;
export const OCCUPIED_MS = 1500;

/**
 * The chart's height in a drawing area `areaHeight` tall: all of it, so the frequency axis stays in
 * sight however small the window, never less than MIN_CHART_HEIGHT; CHART_HEIGHT while the area
 * has no height yet.
 */
export const chartHeightFor = (areaHeight: number): number =>
  Number.isFinite(areaHeight) && areaHeight > 0 ? Math.max(MIN_CHART_HEIGHT, areaHeight) : CHART_HEIGHT;

/**
 * The plot rectangle of a chart of the given size, in the chart's own pixels (the frame the SVG
 * draws in, which is also the frame the pointer is read in), or null while it has no width.
 */
export function plotRectFor(width: number, height: number = CHART_HEIGHT): PlotRect | null {
  const left = CHART_MARGIN.left + AXIS_SPACE.left;
  const plotWidth = width - left - CHART_MARGIN.right;
  if (!(plotWidth > 0)) return null;
  const chart = chartHeightFor(height);
  return {
    left,
    top: CHART_MARGIN.top,
    width: plotWidth,
    height: chart - CHART_MARGIN.top - CHART_MARGIN.bottom - AXIS_SPACE.bottom,
  };
}

const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));
export const round1 = (v: number): number => Math.round(10 * v) / 10;
export const round2 = (v: number): number => Math.round(100 * v) / 100;
export const clampGain = (v: number): number => clamp(v, -GAIN_LIMIT, GAIN_LIMIT);
export const clampQ = (v: number): number => clamp(v, Q_MIN, Q_MAX);
export const clampHz = (v: number): number => clamp(v, 20, 20000);

export const xForHz = (f: number, p: PlotRect): number => p.left + (Math.log(f / 20) / Math.log(1000)) * p.width;
export const hzForX = (x: number, p: PlotRect): number => clampHz(20 * 1000 ** clamp((x - p.left) / p.width, 0, 1));
export const yForDb = (g: number, p: PlotRect): number => p.top + ((8 - g) / 16) * p.height;
export const dbForY = (y: number, p: PlotRect): number => clamp(8 - (16 * (y - p.top)) / p.height, -8, 8);

export const insidePlot = (x: number, y: number, p: PlotRect): boolean =>
  x >= p.left && x <= p.left + p.width && y >= p.top && y <= p.top + p.height;

/** "2k", "10k" from 1 kHz up, else the number. */
export const tickLabel = (hz: number): string => (hz >= 1000 ? `${hz / 1000}k` : String(hz));

/** A card's frequency: "1.5k" from 1 kHz, "12k" from 10 kHz, whole hertz below. */
export function formatHz(hz: number): string {
  if (hz >= 10000) return `${(hz / 1000).toFixed(0)}k`;
  if (hz >= 1000) return `${(hz / 1000).toFixed(1)}k`;
  return String(Math.round(hz));
}

/** A gain with its sign and one decimal: "+0.0", "−2.5". */
export function formatSignedDb(db: number): string {
  const v = round1(db);
  return v >= 0 ? `+${v.toFixed(1)}` : `\u2212${Math.abs(v).toFixed(1)}`;
}

/** Where a card goes for a point: below it near the top of the canvas, else above it. */
export function cardPlacement(
  x: number,
  y: number,
  width = Number.POSITIVE_INFINITY,
): { left: number; top: number; transform: string } {
  // Near either side of the chart the card leans inwards: centred on the point it would stand
  // out of the chart, cut by its edge and widening the page.
  const across = x < CARD_HALF_WIDTH ? "0" : x > width - CARD_HALF_WIDTH ? "-100%" : "-50%";
  return y < 110
    ? { left: x, top: y + 20, transform: `translateX(${across})` }
    : { left: x, top: y - 16, transform: `translate(${across}, -100%)` };
}

/** Half the widest card's width (a band's values with the tip under them), in pixels. */
export const CARD_HALF_WIDTH = 120;

export interface DragStart {
  zone: ZoneName;
  startX: number;
  startY: number;
  startGain: number;
  q: number;
  /** Zones held by the other bands; they cannot change while the drag lasts. */
  occupied: ReadonlySet<ZoneName>;
}

export interface DragStep {
  zone: ZoneName;
  gainDb: number;
  fcHz: number;
  zoneChange: { from: ZoneName; to: ZoneName } | null;
}

/** One pointer move of a drag: the node keeps its offset from the pointer and hops only into free zones. */
export function dragStep(drag: DragStart, pointer: { x: number; y: number }, p: PlotRect): DragStep {
  const gainDb = clampGain(round1(dbForY(pointer.y - (drag.startY - yForDb(drag.startGain, p)), p)));
  const f = hzForX(pointer.x, p);
  const z = zoneForFrequency(f);
  if (z === null || z === drag.zone) return { zone: drag.zone, gainDb, fcHz: f, zoneChange: null };
  if (drag.occupied.has(z)) {
    const own = TARGET_ZONES[drag.zone];
    return { zone: drag.zone, gainDb, fcHz: f < own.fLowHz ? own.fLowHz : own.fHighHz - 0.01, zoneChange: null };
  }
  return { zone: z, gainDb, fcHz: f, zoneChange: { from: drag.zone, to: z } };
}

export type DoubleClickDecision =
  | { kind: "none" }
  | { kind: "select"; zone: ZoneName }
  | { kind: "full" }
  | { kind: "add"; zone: ZoneName; gainDb: number; fcHz: number };

export function doubleClickDecision(bands: readonly TargetBand[], f: number, g: number): DoubleClickDecision {
  const zone = zoneForFrequency(f);
  if (zone === null) return { kind: "none" };
  // Eight bands fill all eight zones, so the full note is checked before the occupied zone:
  // otherwise a double-click could never tell the user why nothing was added.
  if (bands.length >= MAX_BANDS) return { kind: "full" };
  if (bands.some((b) => b.zone === zone)) return { kind: "select", zone };
  return { kind: "add", zone, gainDb: clampGain(round1(g)), fcHz: f };
}

/** Scrolling down narrows (lower q), up widens, within 0.5..1.0. */
export const wheelQ = (q: number, deltaY: number): number => clampQ(round2(q + (deltaY > 0 ? -0.05 : 0.05)));

export const FIELD_CYCLE: Readonly<Record<PopupField, PopupField>> = { hz: "db", db: "q", q: "hz" };
/** Shift+Tab's way round the popup's values: the other way. */
export const FIELD_CYCLE_BACK: Readonly<Record<PopupField, PopupField>> = { hz: "q", db: "hz", q: "db" };
/** What a value's editor is called, in words a screen reader speaks. */
export const FIELD_NAME: Readonly<Record<PopupField, string>> = { hz: "frequency", db: "gain", q: "Q" };

/** The text an edited field starts with. */
export function fieldText(field: PopupField, band: TargetBand): string {
  if (field === "hz") return String(Math.round(band.fcHz ?? TARGET_ZONES[band.zone].centerHz));
  if (field === "db") return band.gainDb.toFixed(1);
  return band.q.toFixed(2);
}

export type FieldDecision =
  { kind: "cancel" } | { kind: "occupied"; label: string } | { kind: "commit"; value: number };

/** What a typed value does: Enter rounds to the field's step, Tab only clamps. */
export function fieldDecision(
  field: PopupField,
  text: string,
  band: TargetBand,
  bands: readonly TargetBand[],
  key: "Enter" | "Tab",
): FieldDecision {
  const value = text.trim() === "" ? Number.NaN : Number(text);
  if (!Number.isFinite(value)) return { kind: "cancel" };
  if (field === "hz") {
    // The zone test uses the value the band would take, so a clamped value cannot land on a
    // neighbour's zone unnoticed.
    const hz = clampHz(value);
    const zone = zoneForFrequency(hz);
    if (zone !== null && zone !== band.zone && bands.some((b) => b.zone === zone))
      return { kind: "occupied", label: TARGET_ZONES[zone].label };
    return { kind: "commit", value: hz };
  }
  if (field === "db") return { kind: "commit", value: clampGain(key === "Enter" ? round1(value) : value) };
  return { kind: "commit", value: clampQ(key === "Enter" ? round2(value) : value) };
}

// ---- the keyboard: the same edits as the pointer's, in steps ---------------------------------

/** A band's gain step for an arrow key, and for an arrow with Shift (or Page Up / Page Down). */
export const KEY_GAIN_STEP_DB = 0.1;
export const KEY_GAIN_STEP_LARGE_DB = 1;
/** A band's frequency step for an arrow key, and for an arrow with Shift, in octaves. */
export const KEY_FREQUENCY_STEP_OCT = 1 / 24;
export const KEY_FREQUENCY_STEP_LARGE_OCT = 1 / 3;
/** The gain step of the chart's cursor, where a new band will be dropped. */
export const CURSOR_GAIN_STEP_DB = 0.5;

/** A band's gain moved by `stepDb`, rounded and clamped as a drag rounds and clamps it. */
export const keyGain = (gainDb: number, stepDb: number): number => clampGain(round1(gainDb + stepDb));

/**
 * A band's centre moved by `octaves` (up for a positive value), as a drag would move it there:
 * within 20..20000 Hz, into a free neighbouring zone, or held at its own zone's edge when the
 * zone beyond holds another band.
 */
export function keyFrequencyStep(
  band: TargetBand,
  bands: readonly TargetBand[],
  octaves: number,
): { zone: ZoneName; fcHz: number; zoneChange: { from: ZoneName; to: ZoneName } | null } {
  const f = clampHz(bandCentreHz(band) * 2 ** octaves);
  const z = zoneForFrequency(f);
  if (z === null || z === band.zone) return { zone: band.zone, fcHz: f, zoneChange: null };
  if (bands.some((b) => b.zone === z)) {
    const own = TARGET_ZONES[band.zone];
    return { zone: band.zone, fcHz: f < own.fLowHz ? own.fLowHz : own.fHighHz - 0.01, zoneChange: null };
  }
  return { zone: z, fcHz: f, zoneChange: { from: band.zone, to: z } };
}

/** Where the chart's cursor starts: the first zone without a band (else the first), at 0 dB. */
export function cursorStart(bands: readonly TargetBand[]): { zone: ZoneName; gainDb: number } {
  const free = ZONE_ORDER.find((z) => !bands.some((b) => b.zone === z));
  return { zone: free ?? (ZONE_ORDER[0] as ZoneName), gainDb: 0 };
}

/** The cursor's zone one step left (-1) or right (+1), staying at the ends. */
export function cursorZone(zone: ZoneName, direction: -1 | 1): ZoneName {
  const at = ZONE_ORDER.indexOf(zone);
  return ZONE_ORDER[Math.min(ZONE_ORDER.length - 1, Math.max(0, at + direction))] as ZoneName;
}
