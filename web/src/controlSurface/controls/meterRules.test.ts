import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setDocumentVisibility } from "../../testing/visibility";
import { createMeterPoller, levelToHeight, type MeterValues } from "./meterRules";

describe("meter scale", () => {
  it.each([
    [1, 1],
    [2, 1],
    [0, 0],
    [-0.5, 0],
    [0.001, 0],
    [Number.NaN, 0],
  ])("amplitude %d fills %d", (a, h) => {
    expect(levelToHeight(a)).toBe(h);
  });

  it("each labelled mark is a quarter; 0.5 settles just under three quarters", () => {
    expect(levelToHeight(10 ** (-6 / 20))).toBeCloseTo(0.75, 9);
    expect(levelToHeight(10 ** (-12 / 20))).toBeCloseTo(0.5, 9);
    expect(levelToHeight(10 ** (-24 / 20))).toBeCloseTo(0.25, 9);
    expect(levelToHeight(0.5)).toBeGreaterThan(0.74);
    expect(levelToHeight(0.5)).toBeLessThan(0.75);
  });
});

describe("meter polling", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("reads every 50 ms, drops the first answer, eases 0.18 per answer and stops at 0", async () => {
    let calls = 0;
    const seen: MeterValues[] = [];
    const poller = createMeterPoller(
      async () => {
        calls += 1;
        return { in_l: 1, in_r: 1, out_l: 1, out_r: 0.5 };
      },
      (v) => seen.push(v),
    );
    poller.setActive(true);
    await vi.advanceTimersByTimeAsync(49);
    expect(calls).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen.at(-1)).toEqual({ inL: 0, inR: 0, outL: 0, outR: 0 });
    await vi.advanceTimersByTimeAsync(50);
    expect(seen.at(-1)?.inL).toBeCloseTo(0.18, 9);
    await vi.advanceTimersByTimeAsync(50);
    expect(seen.at(-1)?.inL).toBeCloseTo(0.18 + 0.18 * 0.82, 9);
    expect(calls).toBe(3);
    poller.setActive(false);
    expect(seen.at(-1)).toEqual({ inL: 0, inR: 0, outL: 0, outR: 0 });
    await vi.advanceTimersByTimeAsync(500);
    expect(calls).toBe(3);
  });

  it("an answer that arrives after disengaging is dropped; failures are ignored", async () => {
    let release: (v: unknown) => void = () => undefined;
    let fail = true;
    const seen: MeterValues[] = [];
    const poller = createMeterPoller(
      () =>
        fail
          ? Promise.reject(new Error("x"))
          : (new Promise((r) => (release = r as (v: unknown) => void)) as Promise<Record<string, unknown>>),
      (v) => seen.push(v),
    );
    poller.setActive(true);
    await vi.advanceTimersByTimeAsync(50);
    expect(seen).toEqual([]);
    fail = false;
    await vi.advanceTimersByTimeAsync(50);
    poller.setActive(false);
    const count = seen.length;
    release({ in_l: 1, in_r: 1, out_l: 1, out_r: 1 });
    await vi.advanceTimersByTimeAsync(0);
    expect(seen.length).toBe(count);
  });
});

describe("meter polling while the page is hidden", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    setDocumentVisibility("visible");
  });

  it("stops reading while hidden and starts afresh when shown: 0 first, the stale first answer dropped", async () => {
    let calls = 0;
    const seen: MeterValues[] = [];
    const poller = createMeterPoller(
      async () => {
        calls += 1;
        return { in_l: 1, in_r: 1, out_l: 1, out_r: 1 };
      },
      (v) => seen.push(v),
    );
    poller.setActive(true);
    await vi.advanceTimersByTimeAsync(150);
    expect(calls).toBe(3);
    expect(seen.at(-1)?.inL).toBeGreaterThan(0);

    setDocumentVisibility("hidden");
    expect(seen.at(-1)).toEqual({ inL: 0, inR: 0, outL: 0, outR: 0 });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls).toBe(3);

    setDocumentVisibility("visible");
    await vi.advanceTimersByTimeAsync(50);
    expect(calls).toBe(4);
    expect(seen.at(-1)).toEqual({ inL: 0, inR: 0, outL: 0, outR: 0 });
    await vi.advanceTimersByTimeAsync(50);
    expect(seen.at(-1)?.inL).toBeCloseTo(0.18, 9);
    poller.stop();
  });

  it("an answer that left before the page was hidden is dropped; hidden while inactive, showing starts nothing", async () => {
    let release: (v: unknown) => void = () => undefined;
    const seen: MeterValues[] = [];
    let calls = 0;
    const poller = createMeterPoller(
      () => {
        calls += 1;
        return new Promise((r) => (release = r as (v: unknown) => void)) as Promise<Record<string, unknown>>;
      },
      (v) => seen.push(v),
    );
    poller.setActive(true);
    await vi.advanceTimersByTimeAsync(50);
    setDocumentVisibility("hidden");
    const count = seen.length;
    release({ in_l: 1, in_r: 1, out_l: 1, out_r: 1 });
    await vi.advanceTimersByTimeAsync(0);
    expect(seen.length).toBe(count);

    poller.setActive(false);
    setDocumentVisibility("visible");
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toBe(1);
    poller.stop();
  });
});
