import { describe, expect, it } from "vitest";
import {
  bellResponse,
  logFrequencyGrid,
  resampleToGrid,
  shelfResponse,
  synthesizeTargetCurve,
  TARGET_GRID,
  targetHeadroomDb,
} from "./curves";
import {
  initialTargetEditorState,
  targetEditorReducer,
  UNDO_LIMIT,
  type TargetEditorAction,
  type TargetEditorState,
} from "./editorState";
import { customTargetBody, editorTargetFromStored, freshTarget } from "./storedTarget";
import type { EditorTarget, TargetBand } from "./types";
import { TARGET_ZONES, ZONE_ORDER, zoneForFrequency } from "./zones";
import { exportFileName, shortenPath, suggestedTargetName } from "../library/names";

describe("zones", () => {
  it("lists the eight zones in order with their edges and shapes", () => {
    expect(
      ZONE_ORDER.map((z) => [
        TARGET_ZONES[z].label,
        TARGET_ZONES[z].fLowHz,
        TARGET_ZONES[z].fHighHz,
        TARGET_ZONES[z].centerHz,
        TARGET_ZONES[z].filterType,
      ]),
    ).toEqual([
      ["Sub", 20, 60, 35, "low_shelf"],
      ["Bass Punch", 60, 120, 85, "bell"],
      ["Warmth", 120, 250, 175, "bell"],
      ["Body", 250, 500, 355, "bell"],
      ["Vocals", 500, 2000, 1000, "bell"],
      ["Presence", 2000, 5000, 3160, "bell"],
      ["Air", 5000, 10000, 7070, "bell"],
      ["Sheen", 10000, 20000, 14140, "high_shelf"],
    ]);
  });

  it.each([
    [19.9, null],
    [20, "sub"],
    [59.99, "sub"],
    [60, "bass_punch"],
    [249.9, "warmth"],
    [250, "body"],
    [1500, "vocals"],
    [9999, "air"],
    [19999.99, "sheen"],
    [20000, "sheen"],
    [25000, "sheen"],
    [Number.NaN, null],
  ])("%s Hz lies in %s", (f, zone) => {
    expect(zoneForFrequency(f)).toBe(zone);
  });
});

describe("band shapes", () => {
  it.each([
    // low shelf: half gain at the corner, full far below, none far above
    ["low shelf at its corner", () => shelfResponse([60], 60, 6, 0.5, false)[0], 3],
    ["low shelf far below", () => shelfResponse([1], 60, 6, 1, false)[0], 6],
    ["low shelf far above", () => shelfResponse([20000], 60, 6, 1, false)[0], 0],
    ["high shelf at its corner", () => shelfResponse([10000], 10000, -4, 0.7, true)[0], -2],
    ["high shelf far above", () => shelfResponse([1e7], 10000, -4, 0.7, true)[0], -4],
    ["bell at its centre", () => bellResponse([1000], 1000, 6, 1)[0], 6],
    ["bell half an octave below at q 1", () => bellResponse([1000 / Math.SQRT2], 1000, 6, 1)[0], 3],
    ["bell half an octave above at q 1", () => bellResponse([1000 * Math.SQRT2], 1000, 6, 1)[0], 3],
    ["bell one octave above at q 0.5", () => bellResponse([2000], 1000, 6, 0.5)[0], 3],
  ])("%s", (_name, value, expected) => {
    expect(value()).toBeCloseTo(expected, 6);
  });

  it("sums the base and the bands; a shelf ignores its own centre, a bell follows it", () => {
    const grid = [30, 60, 300, 1000, 15000];
    const base = [1, 1, 1, 1, 1];
    const bands: TargetBand[] = [
      { zone: "sub", gainDb: 6, q: 0.5, fcHz: 25 },
      { zone: "body", gainDb: -3, q: 0.7, fcHz: 300 },
    ];
    const curve = synthesizeTargetCurve(bands, base, grid);
    expect(curve.frequencies).toEqual(grid);
    expect(curve.magnitude_db[1]).toBeCloseTo(1 + 3 + bellResponse([60], 300, -3, 0.7)[0]!, 9);
    expect(curve.magnitude_db[2]).toBeCloseTo(1 - 3 + shelfResponse([300], 60, 6, 0.5, false)[0]!, 9);
  });
});

describe("grid and resampling", () => {
  it("spaces 256 points evenly in log frequency from 20 Hz to 20 kHz", () => {
    expect(TARGET_GRID).toHaveLength(256);
    expect(TARGET_GRID[0]).toBeCloseTo(20, 9);
    expect(TARGET_GRID[255]).toBeCloseTo(20000, 6);
    const step = Math.log10(TARGET_GRID[1]!) - Math.log10(TARGET_GRID[0]!);
    expect(step).toBeCloseTo(3 / 255, 12);
    expect(logFrequencyGrid(4)).toEqual([20, 200, 2000, 20000].map((f, i) => expect.closeTo(f, i + 6)));
  });

  it.each([
    ["interpolates in log frequency", [100], [10, 1000], [0, 10], [5]],
    ["hits a source point exactly", [1000], [10, 1000, 10000], [0, 10, 4], [10]],
    ["extrapolates below the first point along the first segment", [1], [10, 100], [2, 4], [0]],
    ["holds the last value above the last point", [20000], [20, 16000], [0, -3], [-3]],
    ["answers zeros for an empty source", [50, 500], [], [], [0, 0]],
  ])("%s", (_name, grid, freqs, values, expected) => {
    const out = resampleToGrid(freqs, values, grid);
    out.forEach((v, i) => expect(v).toBeCloseTo(expected[i]!, 9));
  });

  it("repeats the last value of a curve that ends at 16 kHz up to 20 kHz", () => {
    const out = resampleToGrid([20, 1000, 16000], [0, 2, -5], TARGET_GRID);
    const above = TARGET_GRID.map((f, i) => [f, out[i]!] as const).filter(([f]) => f >= 16000);
    expect(above.length).toBeGreaterThan(5);
    for (const [, v] of above) expect(v).toBe(-5);
  });
});

describe("stored form", () => {
  it("writes the body with its keys in order and a null centre for a band on its zone's", () => {
    const target = freshTarget("harman", "room", new Date("2026-03-05T10:00:00Z"));
    const body = customTargetBody({ ...target, name: "Mine" }, [
      { zone: "warmth", gainDb: 2.5, q: 0.7 },
      { zone: "air", gainDb: -1, q: 0.55, fcHz: 6000 },
    ]);
    expect(JSON.stringify(body)).toBe(
      '{"name":"Mine","base_reference":"harman","domain":"room","bands":[{"zone":"warmth","gain_db":2.5,"q":0.7,"fc_hz":null},{"zone":"air","gain_db":-1,"q":0.55,"fc_hz":6000}]}',
    );
  });

  it("reads a stored target back: null centre absent, missing dates empty, signature kept", () => {
    const target = editorTargetFromStored(
      {
        name: "Sig",
        base_reference: "studio",
        domain: "headphone",
        bands: [
          { zone: "sub", gain_db: 3, q: 0.6, fc_hz: null },
          { zone: "vocals", gain_db: -2, q: 1, fc_hz: 900 },
        ],
        signature: { author: "Ann", author_location: "Oslo", author_quote: "Warm." },
      },
      "room",
    );
    expect(target).toEqual({
      name: "Sig",
      base_reference: "studio",
      domain: "headphone",
      bands: [
        { zone: "sub", gainDb: 3, q: 0.6 },
        { zone: "vocals", gainDb: -2, q: 1, fcHz: 900 },
      ],
      created_at: "",
      modified_at: "",
      signature: { author: "Ann", author_location: "Oslo", author_quote: "Warm." },
    });
    expect("fcHz" in target.bands[0]!).toBe(false);
  });

  it("starts a fresh target as New Target with no bands, stamped now", () => {
    expect(freshTarget("studio", "headphone", new Date("2026-03-05T10:00:00Z"))).toEqual({
      name: "New Target",
      base_reference: "studio",
      domain: "headphone",
      bands: [],
      created_at: "2026-03-05T10:00:00.000Z",
      modified_at: "2026-03-05T10:00:00.000Z",
    });
  });

  it.each([
    [[0, -2, -1], 0],
    [[-1, 6, 2], -6],
    [[0.25], -0.25],
  ])("headroom of %j is %d", (mags, headroom) => {
    expect(targetHeadroomDb({ frequencies: mags.map(() => 100), magnitude_db: mags })).toBe(headroom);
  });

  it("headroom without a preview is 0", () => {
    expect(targetHeadroomDb(null)).toBe(0);
  });
});

describe("default names", () => {
  const base: EditorTarget = freshTarget("harman", "room");
  it.each([
    ["saved plain target", { ...base, name: "Warm" }, "warm", "Warm (copy)"],
    ["saved signature target", { ...base, name: "Sig", signature: { author: "Ann" } }, "sig", "Sig (my edit)"],
    ["unsaved renamed target", { ...base, name: "Imported One" }, null, "Imported One"],
    ["unsaved New Target on Harman", base, null, "Harman custom"],
    ["unsaved New Target on Gentle Tilt", { ...base, base_reference: "gentle_tilt" }, null, "Gentle Tilt custom"],
    ["unsaved New Target on another base", { ...base, base_reference: "mine" }, null, "Custom custom"],
  ])("%s", (_name, target, slug, expected) => {
    expect(suggestedTargetName(target, slug)).toBe(expected);
  });

  it.each([
    ["a/b:c", "a-b-c.sonmerith-target"],
    ["a//\\::b", "a-b.sonmerith-target"],
    ["..  .", "target.sonmerith-target"],
    ["", "target.sonmerith-target"],
    [null, "target.sonmerith-target"],
    ["../etc/passwd", "-etc-passwd.sonmerith-target"],
    ["  .hidden  ", "hidden.sonmerith-target"],
    ["Warm ✓", "Warm ✓.sonmerith-target"],
  ])("exports %j as %j", (name, file) => {
    expect(exportFileName(name)).toBe(file);
  });

  it.each([
    ["/Users/me/Desktop/x.sonmerith-target", "/Users/me/Desktop/x.sonmerith-target"],
    ["/Users/someone/Library/Application Support/Folder/Warm.sonmerith-target", "…/Folder/Warm.sonmerith-target"],
    ["/" + "a".repeat(60), "/" + "a".repeat(60)],
  ])("shortens %s", (path, short) => {
    expect(shortenPath(path)).toBe(short);
  });
});

describe("editor reducer", () => {
  const target: EditorTarget = { ...freshTarget("flat", "room"), bands: [{ zone: "warmth", gainDb: 1, q: 0.7 }] };
  const run = (actions: TargetEditorAction[], from: TargetEditorState = initialTargetEditorState) =>
    actions.reduce(targetEditorReducer, from);
  const loaded = run([{ type: "LOAD_TARGET", target, baseCurve: null }]);
  const synth = { frequencies: [1], magnitude_db: [9] };

  it("loads a target clean, with its bands and the preview on the base", () => {
    const base = { frequencies: [...TARGET_GRID], magnitude_db: TARGET_GRID.map(() => 2) };
    const s = run([
      { type: "ADD_BAND", band: { zone: "air", gainDb: 1, q: 0.7 } },
      { type: "SET_SYNTHESIZED", curve: synth },
      { type: "LOAD_TARGET", target, baseCurve: base },
    ]);
    expect(s.bands).toEqual(target.bands);
    expect(s.isDirty).toBe(false);
    expect(s.undoStack).toEqual([]);
    expect(s.selectedBandZone).toBeNull();
    expect(s.synthesizedCurve).toBeNull();
    expect(s.previewCurve!.magnitude_db[0]).toBeCloseTo(2 + bellResponse([20], 175, 1, 0.7)[0]!, 9);
  });

  it.each<[string, TargetEditorAction[], Partial<TargetEditorState>]>([
    [
      "adds a band, selects it and marks changed",
      [{ type: "ADD_BAND", band: { zone: "air", gainDb: 2, q: 0.7 } }],
      { selectedBandZone: "air", isDirty: true },
    ],
    [
      "ignores a second band in an occupied zone",
      [{ type: "ADD_BAND", band: { zone: "warmth", gainDb: 2, q: 0.7 } }],
      { isDirty: false, undoStack: [] },
    ],
    [
      "updates a band and keeps its zone",
      [{ type: "UPDATE_BAND", zone: "warmth", updates: { gainDb: -3, fcHz: 200 } }],
      { bands: [{ zone: "warmth", gainDb: -3, q: 0.7, fcHz: 200 }], isDirty: true },
    ],
    [
      "deletes the selected band and clears the selection",
      [
        { type: "SELECT_BAND", zone: "warmth" },
        { type: "DELETE_BAND", zone: "warmth" },
      ],
      { bands: [], selectedBandZone: null, isDirty: true },
    ],
    [
      "selecting clears the editing field",
      [
        { type: "SET_EDITING_FIELD", field: "db" },
        { type: "SELECT_BAND", zone: null },
      ],
      { editingPopupField: null },
    ],
    ["undo on an empty stack does nothing", [{ type: "UNDO" }], { isDirty: false, bands: target.bands }],
    [
      "undo back to the loaded bands still counts as changed",
      [{ type: "DELETE_BAND", zone: "warmth" }, { type: "UNDO" }],
      { bands: target.bands, isDirty: true, undoStack: [] },
    ],
    [
      "mark clean empties undo",
      [{ type: "DELETE_BAND", zone: "warmth" }, { type: "MARK_CLEAN" }],
      { isDirty: false, undoStack: [] },
    ],
    [
      "set bands neither pushes undo nor marks changed",
      [{ type: "SET_BANDS", bands: [] }],
      { bands: [], isDirty: false, undoStack: [] },
    ],
    [
      "an edit drops the sidecar's synthesis",
      [
        { type: "SET_SYNTHESIZED", curve: synth },
        { type: "UPDATE_BAND", zone: "warmth", updates: { q: 1 } },
      ],
      { synthesizedCurve: null },
    ],
    [
      "an unknown action changes nothing",
      [{ type: "NOPE" } as unknown as TargetEditorAction],
      { bands: target.bands, isDirty: false },
    ],
  ])("%s", (_name, actions, expected) => {
    expect(run(actions, loaded)).toMatchObject(expected);
  });

  it("undo without a loaded target is clean again once the stack is empty", () => {
    const s = run([{ type: "ADD_BAND", band: { zone: "air", gainDb: 2, q: 0.7 } }, { type: "UNDO" }]);
    expect(s.bands).toEqual([]);
    expect(s.isDirty).toBe(false);
  });

  it("refuses a ninth band without an undo entry", () => {
    const eight = ZONE_ORDER.map(
      (zone) => ({ type: "ADD_BAND", band: { zone, gainDb: 1, q: 0.7 } }) as TargetEditorAction,
    );
    const full = run([
      { type: "LOAD_TARGET", target: { ...target, bands: [] }, baseCurve: null },
      ...eight,
      { type: "MARK_CLEAN" },
    ]);
    expect(full.bands).toHaveLength(8);
    const after = run([{ type: "DELETE_BAND", zone: "air" }, { type: "UNDO" }, { type: "MARK_CLEAN" }], full);
    expect(targetEditorReducer(after, { type: "ADD_BAND", band: { zone: "air", gainDb: 5, q: 0.7 } })).toBe(after);
  });

  it("keeps only the newest 50 undo entries; 50 undos return to the state after the first edit", () => {
    const edits: TargetEditorAction[] = Array.from({ length: 51 }, (_, i) => ({
      type: "UPDATE_BAND",
      zone: "warmth",
      updates: { gainDb: i + 1 },
    }));
    let s = run(edits, loaded);
    expect(s.undoStack).toHaveLength(UNDO_LIMIT);
    expect(s.bands[0]!.gainDb).toBe(51);
    for (let i = 0; i < UNDO_LIMIT; i++) s = targetEditorReducer(s, { type: "UNDO" });
    expect(s.bands[0]!.gainDb).toBe(1);
    expect(targetEditorReducer(s, { type: "UNDO" })).toBe(s);
  });

  it("the undo stack holds copies, not the live bands", () => {
    const s = run([{ type: "UPDATE_BAND", zone: "warmth", updates: { gainDb: 4 } }], loaded);
    expect(s.undoStack[0]).toEqual([{ zone: "warmth", gainDb: 1, q: 0.7 }]);
    expect(s.undoStack[0]![0]).not.toBe(loaded.bands[0]);
  });
});
