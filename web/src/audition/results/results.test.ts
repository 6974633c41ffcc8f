import { describe, expect, it } from "vitest";
import { chartData, exampleResponse } from "./chartRows";
import { confidenceLine, pillLabel, problemBars, signedDb, summaryFigures, targetLabel, verdictFor } from "./summary";
import type { PreviewAnswer, SessionRecord } from "./types";

describe("correction summary figures", () => {
  it.each([
    [1.5, "Excellent"],
    [1.51, "Great"],
    [2.2, "Great"],
    [3.0, "Good"],
    [3.01, "Fair"],
    [null, "—"],
  ] as const)("an RMSE of %s is %s", (rmse, verdict) => {
    expect(verdictFor(rmse)).toBe(verdict);
  });

  it.each([
    [1.24, "\u22121.2", "+1.2"],
    [-1.24, "+1.2", "\u22121.2"],
    [0, "+0.0", "+0.0"],
    [0.04, "+0.0", "+0.0"],
  ] as const)("a restore gain of %s: Δ %s, loudness match %s", (gain, delta, match) => {
    const f = summaryFigures({ restore_bypass_gain_db: gain }, null);
    expect(f.deltaVsBypass).toBe(delta);
    expect(f.loudnessMatch).toBe(match);
  });

  it.each([
    ["gentle_tilt", "Gentle Tilt"],
    ["harman", "Harman"],
    ["flat", "Flat"],
    ["studio", "Studio"],
    ["My warm room", "My warm room"],
    ["room_curve_b", "room curve b"],
    [undefined, "Harman"],
  ] as const)("a session target named %s reads %s, as its card on the generate page does", (name, label) => {
    expect(targetLabel(name === undefined ? {} : { target: { name } })).toBe(label);
  });

  it.each([
    ["no session", "—", null],
    ["a session without a confidence", "—", { qualification: { capability: "full" } }],
    ["a confidence without a capability", "0.88 — Tone", { qualification: { confidence: { overall: 0.876 } } }],
    ["both", "0.50 — Limited", { qualification: { confidence: { overall: 0.5 }, capability: "limited" } }],
  ] as const)("the confidence line with %s reads %s", (_what, line, session) => {
    expect(confidenceLine(session as SessionRecord | null)).toBe(line);
  });

  it("takes the channel mean, else the left channel, else the session's verification", () => {
    const session: SessionRecord = { verification: { rmse_after_db: 2.5, rmse_improvement_db: 4 } };
    expect(
      summaryFigures({ rmse_l: 1.4, rmse_r: 1.8, rmse_improvement_l: 3, rmse_improvement_r: 5 }, session),
    ).toMatchObject({
      rmse: "1.60",
      improvement: "4.00",
      verdict: "Great",
    });
    expect(summaryFigures({ rmse_l: 3.2 }, session)).toMatchObject({
      rmse: "3.20",
      verdict: "Fair",
      improvement: "4.00",
    });
    expect(summaryFigures(null, session)).toMatchObject({ rmse: "2.50", verdict: "Good" });
    expect(summaryFigures(null, { ...session, verification_l: { rmse_after_db: 1.1 } })).toMatchObject({
      rmse: "1.10",
    });
    expect(summaryFigures(null, null)).toMatchObject({
      rmse: "—",
      improvement: "—",
      verdict: "—",
      deltaVsBypass: "—",
      clipSafeCeiling: "—",
    });
  });

  it("reports the largest cut and boost over the plans, the clip-safe ceiling signed and the FIR length grouped", () => {
    const session: SessionRecord = {
      correction_plans: [
        { max_cut_db: -7.26, max_boost_db: 2.04 },
        { max_cut_db: -9.15, max_boost_db: 1.5 },
      ],
      filters: [{ tap_length: 16384 }],
    };
    const f = summaryFigures({ clip_safe_gain_db: -0.55, label: "Balanced" }, session);
    expect(f.peaksTamed).toBe("9.2");
    expect(f.dipsFilled).toBe("2.0");
    expect(f.clipSafeCeiling).toBe("\u22120.6");
    expect(f.firLength).toBe((16384).toLocaleString());
    expect(f.levelLabel).toBe("Balanced");
    expect(summaryFigures({ clip_safe_gain_db: 1.94 }, null)).toMatchObject({
      clipSafeCeiling: "+1.9",
      peaksTamed: null,
      firLength: (2048).toLocaleString(),
    });
    expect(signedDb(-0.04)).toBe("+0.0");
  });
});

describe("problems addressed", () => {
  const base: SessionRecord = {
    qualification: { confidence: { overall: 0.9, lr_consistency: 0.874 } },
    verification_l: { modal_peak_reduction_db: 6.1, tonal_tilt_after_db_per_oct: 0.3 },
    analysis_results: [{ tonal_tilt_db_per_octave: -2 }],
  };
  it.each([
    ["defaults without an analysis result", { ...base, analysis_results: [] }, [85, 92, 96, 78]],
    ["defaults without confidence", { ...base, qualification: {} }, [85, 92, 96, 78]],
    ["from the verification and the tilt", base, [73, 85, 87, 50]],
    ["a rising tilt", { ...base, analysis_results: [{ tonal_tilt_db_per_octave: 0.5 }] }, [73, 85, 87, 90]],
    ["no verification", { ...base, verification_l: null }, [80, 90, 87, 50]],
    [
      "clamped",
      { ...base, verification_l: { modal_peak_reduction_db: 20, tonal_tilt_after_db_per_oct: -3 } },
      [100, 0, 87, 50],
    ],
  ] as const)("%s", (_name, session, percents) => {
    expect(problemBars(session as SessionRecord).map((b) => b.percent)).toEqual(percents);
  });
});

describe("chart rows", () => {
  it("the example response has 80 rows from 20 Hz to 20 kHz", () => {
    const rows = exampleResponse();
    expect(rows).toHaveLength(80);
    expect(rows[0]).toEqual({
      freq: 20,
      room: expect.any(Number),
      corrected: expect.any(Number),
      target: expect.any(Number),
    });
    expect(rows[79]?.freq).toBe(20000);
    const n = Math.log10(20);
    expect(rows[0]?.target).toBe(Math.round(5 * Math.exp(-((n - 1.5) ** 2) / 0.5) * 100) / 100);
  });

  it("uses the example without a preview or without room values", () => {
    expect(chartData(null).example).toBe(true);
    expect(chartData({ freqs: [100], room: { avg: [], l: [] } }).example).toBe(true);
  });

  it("shifts by the frame's offset, falls back to the left channel, and draws room where corrected is missing", () => {
    const preview: PreviewAnswer = {
      freqs: [100.4, 200, 1000, 5000],
      room: { avg: [], l: [80, 84, 82, 78] },
      corrected: { avg: [81, 81.006] },
      target: { values: [81, 81, null, 81] },
    };
    const { rows, frame, example } = chartData(preview);
    expect(example).toBe(false);
    const o = frame.offsetDb;
    expect(o).toBeGreaterThan(70);
    const r2 = (v: number) => Math.round(v * 100) / 100;
    expect(rows).toEqual([
      { freq: 100, room: r2(80 - o), corrected: r2(81 - o), target: r2(81 - o) },
      { freq: 200, room: r2(84 - o), corrected: r2(81.006 - o), target: r2(81 - o) },
      { freq: 1000, room: r2(82 - o), corrected: r2(82 - o), target: null },
      { freq: 5000, room: r2(78 - o), corrected: r2(78 - o), target: r2(81 - o) },
    ]);
  });
});

describe("pill labels", () => {
  const summary = {
    levels: [
      { level: 3, label: "Gentle", rmse_l: 2.1, rmse_r: 2.4 },
      { level: 4, label: "Mild" },
    ],
  };
  it.each([
    [3, "Gentle · RMSE 2.25 dB"],
    [4, "Mild"],
    [5, "Intensity 5"],
  ])("level %s", (level, label) => {
    expect(pillLabel(level, summary)).toBe(label);
  });
});
