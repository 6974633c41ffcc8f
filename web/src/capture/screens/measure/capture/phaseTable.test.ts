import { describe, expect, it } from "vitest";
import { CAPTURE_TIMEOUT_TEXT, COUNTDOWN_FROM, type CapturePhase, type Verdicts } from "./captureRules";
import { DEAD_MIC_TEXT, type NoiseVerdict } from "./noiseCheck";
import {
  captureReducer,
  entryAction,
  initialCaptureState,
  PHASE_TABLE,
  type CaptureEvent,
  type CaptureState,
} from "./phaseTable";

const verdict = (kind: NoiseVerdict["kind"]): NoiseVerdict =>
  ({ kind, noiseDb: -50, marginDb: kind === "close" ? 9 : 20 }) as NoiseVerdict;
const PASSED: Verdicts = { l: { passed: true }, r: { passed: true } };
const run = (state: CaptureState, ...events: CaptureEvent[]) => events.reduce(captureReducer, state);
const fresh = () => initialCaptureState(false);
const at = (phase: CapturePhase): CaptureState => {
  const listening = fresh();
  switch (phase) {
    case "preSweepNoise":
      return listening;
    case "countdown":
      return run(listening, { type: "noise-judged", verdict: verdict("quiet") });
    case "capturing":
      return run(
        at("countdown"),
        ...Array.from({ length: COUNTDOWN_FROM }, () => ({ type: "countdown-tick" }) as const),
      );
    case "uploading":
      return run(at("capturing"), { type: "recorded" });
    case "captured":
      return run(at("uploading"), { type: "uploaded", verdicts: PASSED });
    case "failed":
      return run(at("capturing"), { type: "capture-failed", error: "capture failed" });
    case "preflight":
      return run(at("countdown"), { type: "cancel-countdown" });
    case "repositioning":
      return run(at("failed"), { type: "retake" });
    case "review":
      return initialCaptureState(true);
  }
};

describe("position capture phase table", () => {
  it("names each phase's entry action", () => {
    expect(Object.fromEntries(Object.entries(PHASE_TABLE).map(([p, row]) => [p, row.entry]))).toEqual({
      review: null,
      preflight: null,
      preSweepNoise: "listen",
      countdown: "count-down",
      capturing: "capture",
      uploading: "upload",
      captured: null,
      failed: null,
      repositioning: "ask-retake",
    });
  });

  it("every transition the reducer makes is one the table allows", () => {
    const events: CaptureEvent[] = [
      { type: "start" },
      { type: "noise-judged", verdict: verdict("quiet") },
      { type: "noise-judged", verdict: verdict("dead") },
      { type: "noise-retry" },
      { type: "use-anyway" },
      { type: "countdown-tick" },
      { type: "cancel-countdown" },
      { type: "timed-out" },
      { type: "recorded" },
      { type: "capture-cancelled", retake: true },
      { type: "capture-cancelled", retake: false },
      { type: "capture-failed", error: "x" },
      { type: "uploaded", verdicts: PASSED },
      { type: "upload-failed", error: "x" },
      { type: "retake" },
    ];
    for (const phase of Object.keys(PHASE_TABLE) as CapturePhase[]) {
      const from = at(phase);
      expect(from.phase).toBe(phase);
      for (const event of events) {
        const to = captureReducer(from, event);
        if (to.entry !== from.entry) expect(PHASE_TABLE[phase].next).toContain(to.phase);
        else expect(to.phase).toBe(phase);
      }
    }
  });

  it("a first visit starts listening at once; a visit to a captured position starts at its review", () => {
    expect(fresh()).toMatchObject({
      phase: "preSweepNoise",
      entry: 1,
      countdown: COUNTDOWN_FROM,
      noise: null,
      error: null,
    });
    expect(entryAction(fresh())).toBe("listen");
    expect(initialCaptureState(true)).toMatchObject({ phase: "review", entry: 0 });
    expect(entryAction(initialCaptureState(true))).toBeNull();
  });

  it("the noise check goes on to the countdown, fails a dead mic, and holds a noisy room for Retry or Use anyway", () => {
    expect(run(fresh(), { type: "noise-judged", verdict: verdict("close") })).toMatchObject({
      phase: "countdown",
      closeMargin: true,
      noiseWarning: false,
    });
    expect(run(fresh(), { type: "noise-judged", verdict: verdict("dead") })).toMatchObject({
      phase: "failed",
      error: DEAD_MIC_TEXT,
    });
    const noisy = run(fresh(), { type: "noise-judged", verdict: verdict("noisy") });
    expect(noisy).toMatchObject({ phase: "preSweepNoise", noisePanel: true, noiseWarning: true, entry: 1 });
    // A verdict while the panel is up changes nothing.
    expect(run(noisy, { type: "noise-judged", verdict: verdict("quiet") })).toBe(noisy);
    const retry = run(noisy, { type: "noise-retry" });
    expect(retry).toMatchObject({ phase: "preSweepNoise", noisePanel: false, entry: 2 });
    expect(entryAction(retry)).toBe("listen");
    expect(run(noisy, { type: "use-anyway" })).toMatchObject({
      phase: "countdown",
      noisePanel: false,
      noiseWarning: true,
    });
    expect(run(fresh(), { type: "noise-retry" })).toEqual(fresh());
  });

  it("the countdown steps once a tick and captures at 0; Cancel returns to the start without starting again", () => {
    let s = at("countdown");
    for (let n = COUNTDOWN_FROM - 1; n >= 1; n -= 1) {
      s = run(s, { type: "countdown-tick" });
      expect(s).toMatchObject({ phase: "countdown", countdown: n });
    }
    s = run(s, { type: "countdown-tick" });
    expect(s).toMatchObject({ phase: "capturing", progress: 0 });
    const cancelled = run(at("countdown"), { type: "cancel-countdown" });
    expect(cancelled.phase).toBe("preflight");
    expect(entryAction(cancelled)).toBeNull();
    expect(run(cancelled, { type: "start" })).toMatchObject({
      phase: "preSweepNoise",
      countdown: COUNTDOWN_FROM,
      noise: null,
    });
  });

  it("a capture times out to failed, and an answer after the time-out is dropped", () => {
    const timedOut = run(at("capturing"), { type: "progress-tick", elapsedMs: 1000 }, { type: "timed-out" });
    expect(timedOut).toMatchObject({ phase: "failed", error: CAPTURE_TIMEOUT_TEXT });
    expect(run(timedOut, { type: "recorded" })).toBe(timedOut);
    expect(run(timedOut, { type: "capture-failed", error: "late" })).toBe(timedOut);
  });

  it("Stop returns to the start, Retake to the centring, both clearing the error and verdicts", () => {
    expect(run(at("capturing"), { type: "capture-cancelled", retake: false })).toMatchObject({
      phase: "preflight",
      error: null,
      verdicts: null,
    });
    const retake = run(at("capturing"), { type: "capture-cancelled", retake: true });
    expect(retake.phase).toBe("repositioning");
    expect(entryAction(retake)).toBe("ask-retake");
    expect(run(at("countdown"), { type: "capture-cancelled", retake: false }).phase).toBe("countdown");
  });

  it("the bar moves only while capturing, and the upload ends captured or failed", () => {
    const moved = run(at("capturing"), { type: "progress-tick", elapsedMs: 26_100 });
    expect(moved.progress).toBeGreaterThan(0);
    expect(run(at("countdown"), { type: "progress-tick", elapsedMs: 26_100 }).progress).toBe(0);
    expect(run(at("uploading"), { type: "uploaded", verdicts: PASSED })).toMatchObject({
      phase: "captured",
      verdicts: PASSED,
    });
    expect(run(at("uploading"), { type: "upload-failed", error: "upload failed" })).toMatchObject({
      phase: "failed",
      error: "upload failed",
    });
    expect(run(at("captured"), { type: "retake" }).phase).toBe("repositioning");
    expect(run(at("review"), { type: "retake" }).phase).toBe("repositioning");
    expect(run(at("countdown"), { type: "retake" }).phase).toBe("countdown");
  });
});
