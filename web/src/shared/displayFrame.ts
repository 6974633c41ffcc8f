// The display frame of a response graph: where its level centre, range and shaded low-cut lie.

export interface DisplayFrame {
  offsetDb: number;
  loDb: number;
  hiDb: number;
  lowcutHz: number;
}

export type DisplayDomain = "room" | "headphone";
type Level = number | null | undefined;

const isFiniteLevel = (v: Level): v is number => typeof v === "number" && Number.isFinite(v);

export function percentile(values: number[], p: number): number {
  if (values.length === 0) throw new Error("percentile() on an empty vector — the caller must skip the curve");
  const sorted = [...values].sort((a, b) => a - b);
  const rank = ((sorted.length - 1) * p) / 100;
  const below = Math.floor(rank);
  const above = Math.min(below + 1, sorted.length - 1);
  const a = sorted[below] as number;
  const b = sorted[above] as number;
  return a + (b - a) * (rank - below);
}

function valuesBetween(freqs: number[], levels: Level[], lo: number, hi: number): number[] {
  const out: number[] = [];
  freqs.forEach((f, i) => {
    const v = levels[i];
    if (f >= lo && f <= hi && isFiniteLevel(v)) out.push(v);
  });
  return out;
}

function median(values: number[]): number {
  const s = [...values].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 === 1 ? (s[mid] as number) : ((s[mid - 1] as number) + (s[mid] as number)) / 2;
}

const DEFAULT_RANGE = { loDb: -12, hiDb: 12 };

export function computeDisplayFrame(
  frequencies: number[],
  measured: Level[],
  target: Level[],
  domain: string = "room",
): DisplayFrame {
  const first = frequencies[0] ?? 0;
  if (domain === "headphone") {
    const levels = target.some(isFiniteLevel) ? target : measured;
    const mid = valuesBetween(frequencies, levels, 200, 16000);
    const offsetDb = mid.length ? mid.reduce((a, b) => a + b, 0) / mid.length : 0;
    return { offsetDb, ...DEFAULT_RANGE, lowcutHz: first };
  }
  if (domain !== "room") throw new Error(`unknown display domain ${domain} — expected 'room' or 'headphone'`);
  if (frequencies.length === 0) return { offsetDb: 0, ...DEFAULT_RANGE, lowcutHz: 0 };

  let lowcutHz = first;
  const reference = valuesBetween(frequencies, target, 100, 300);
  if (reference.length > 0) {
    const m = median(reference);
    const deep = frequencies.filter((f, i) => {
      const v = target[i];
      return f < 150 && isFiniteLevel(v) && v < m - 6;
    });
    if (deep.length > 0) lowcutHz = Math.max(...deep);
  }

  const curves = [measured, target]
    .map((levels) => valuesBetween(frequencies, levels, lowcutHz, 20000))
    .filter((c) => c.length > 0);
  if (curves.length === 0) return { offsetDb: 0, ...DEFAULT_RANGE, lowcutHz };

  const lo = Math.min(...curves.map((c) => percentile(c, 0)));
  const hi = Math.max(...curves.map((c) => percentile(c, 100)));
  const offsetDb = (lo + hi) / 2;
  const height = Math.min(60, Math.max(24, (hi - lo) / 0.5));
  let loDb = Math.floor((Math.min(-height / 2, lo - offsetDb) + 0.01) / 3) * 3;
  let hiDb = Math.ceil((Math.max(height / 2, hi - offsetDb) - 0.01) / 3) * 3;
  loDb = Math.max(loDb, -30);
  hiDb = Math.min(hiDb, 30);
  return { offsetDb, loDb, hiDb, lowcutHz };
}

export function gridLineDbs(lo: number, hi: number): number[] {
  const step = hi - lo <= 42 ? 6 : 12;
  const lines: number[] = [];
  for (let v = Math.ceil(lo / step - 1e-9) * step; v <= hi + 1e-9; v += step) lines.push(v === 0 ? 0 : v);
  return lines;
}

export function yForDb(db: number, frame: DisplayFrame, top: number, bottom: number): number {
  const range = frame.hiDb - frame.loDb;
  if (!(range > 0)) return top;
  return top + ((frame.hiDb - db) / range) * (bottom - top);
}

export const lowcutLabel = (hz: number): string => `below ${Math.round(hz)} Hz = system low-cut — expected rolloff`;
