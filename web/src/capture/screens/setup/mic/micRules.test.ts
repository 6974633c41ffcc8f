import { describe, expect, it } from "vitest";
import { entrySummary, libraryOpening, micCalOf, readKnownMics, readWarnings, type MicEntry } from "./micRules";

const entry = (over: Partial<MicEntry>): MicEntry => ({
  mic_id: "umik-1",
  model_label: "miniDSP UMIK-1",
  cal_source: "file",
  cal_filename: null,
  serial: null,
  freq_range: null,
  angle: null,
  ...over,
});

describe("mic library answer", () => {
  it.each([
    [{ empty: true }, "A", null],
    [{ status: "unreadable" }, "C", null],
    [{ entry: { mic_id: "ecm8000", model_label: "Behringer ECM8000", cal_source: "generic" } }, "B", "ecm8000"],
  ])("%o opens in phase %s with entry %s", (answer, phase, micId) => {
    const opening = libraryOpening(answer);
    expect(opening.phase).toBe(phase);
    expect(opening.entry?.mic_id ?? null).toBe(micId);
  });

  it("reads the known microphones and drops malformed ones", () => {
    const mics = readKnownMics({
      mics: [
        {
          id: "umik-1",
          brand: "miniDSP",
          model: "UMIK-1",
          trusted: true,
          cal_source: "vendor",
          acquire_hint: "Get it",
          angle_note: null,
        },
        { brand: "nameless" },
      ],
    });
    expect(mics).toEqual([
      {
        id: "umik-1",
        brand: "miniDSP",
        model: "UMIK-1",
        trusted: true,
        cal_source: "vendor",
        acquire_hint: "Get it",
        angle_note: null,
      },
    ]);
  });

  it("keeps warnings that carry a message", () => {
    expect(readWarnings({ warnings: [{ code: "angle_not_90", message: "A 0° file" }, { code: "x" }] })).toEqual([
      { code: "angle_not_90", message: "A 0° file" },
    ]);
  });
});

describe("entry summary", () => {
  it.each([
    [
      entry({ cal_source: "none", model_label: "Measurement mic", serial: "123" }),
      "Measurement mic · reduced accuracy",
    ],
    [
      entry({ cal_source: "generic", model_label: "Behringer ECM8000", freq_range: "20 Hz–20 kHz", angle: 90 }),
      "Behringer ECM8000 · typical model curve · 20 Hz–20 kHz · 90°",
    ],
    [
      entry({ serial: "700-1234", freq_range: "10 Hz–20 kHz", angle: 90 }),
      "miniDSP UMIK-1 · SN 700-1234 · 10 Hz–20 kHz · 90°",
    ],
    [entry({ angle: 0 }), "miniDSP UMIK-1 · 0°"],
    [entry({}), "miniDSP UMIK-1"],
  ])("%o reads %s", (e, summary) => {
    expect(entrySummary(e)).toBe(summary);
  });

  it("hands the flow the entry's calibration with null for what is missing", () => {
    expect(micCalOf(entry({ cal_filename: "umik.txt", serial: "7" }))).toEqual({
      micId: "umik-1",
      modelLabel: "miniDSP UMIK-1",
      source: "file",
      filename: "umik.txt",
      serial: "7",
    });
    expect(micCalOf(entry({}))).toMatchObject({ filename: null, serial: null });
  });
});
