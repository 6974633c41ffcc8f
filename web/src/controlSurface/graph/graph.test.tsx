import { act, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../../api/errors";
import { deferred } from "../../testing/deferred";

const api = { getProfileResponse: vi.fn() };
vi.mock("../../api/client", () => ({ api }));

const {
  easeInOutCubic,
  legendEntries,
  morphAt,
  outOfRangeMarks,
  paintResponse,
  plotArea,
  shownCurve,
  verticalLines,
  xForHz,
} = await import("./drawing");
const { responseErrorOf, readResponse } = await import("./responseData");
const { useMorph } = await import("./useMorph");
const { ResponseGraph } = await import("./ResponseGraph");

const FREQS = [20, 100, 1000, 10000, 20000];
const answer = (after: number) => ({
  freqs: FREQS,
  before: [0, 1, 2, 1, 0],
  after: [after, after, after, after, after],
  target: [0, 0, 0, 0, 0],
  source: "room",
});

describe("drawing geometry", () => {
  it.each([
    [0, 0],
    [0.25, 0.0625],
    [0.5, 0.5],
    [0.75, 0.9375],
    [1, 1],
  ])("the ease at %f is %f", (t, v) => {
    expect(easeInOutCubic(t)).toBeCloseTo(v, 10);
  });

  it("a glide reaches its end at 450 ms and starts from where it stands", () => {
    expect(morphAt(0, 1, 0)).toBe(0);
    expect(morphAt(0, 1, 225)).toBeCloseTo(0.5);
    expect(morphAt(0, 1, 450)).toBe(1);
    expect(morphAt(0, 1, 900)).toBe(1);
    expect(morphAt(0.3, 0, 0)).toBeCloseTo(0.3);
    expect(morphAt(0.3, 0, 450)).toBe(0);
  });

  it("the shown curve is the corrected one at 0 and moves onto the uncorrected one, missing where either is", () => {
    const before = [0, 10, null, 4];
    const after = [2, 0, 1, null];
    expect(shownCurve(before, after, 0)).toBe(after);
    expect(shownCurve(before, after, 0.5)).toEqual([1, 5, null, null]);
    expect(shownCurve(before, after, 1)).toEqual([0, 10, null, null]);
  });

  it("plot area and logarithmic frequency axis", () => {
    const area = plotArea(852, 330);
    expect(area).toEqual({ left: 38, right: 838, top: 26, bottom: 300 });
    expect(xForHz(20, area)).toBeCloseTo(38);
    expect(xForHz(20000, area)).toBeCloseTo(838);
    expect(xForHz(632.4555, area)).toBeCloseTo(438, 2);
  });

  it("faint lines at 2..9 per decade inside 20 Hz..20 kHz; labelled ones at 100, 1k, 10k", () => {
    const { faint, strong } = verticalLines();
    expect(faint.slice(0, 8)).toEqual([30, 40, 50, 60, 70, 80, 90, 200]);
    expect(faint).not.toContain(20);
    expect(faint).not.toContain(20000);
    expect(faint.at(-1)).toBe(9000);
    expect(faint).not.toContain(100);
    expect(strong.map((s) => s.label)).toEqual(["100", "1k", "10k"]);
  });

  it("one mark per excursion at its most extreme value, none below the low cut", () => {
    const frame = { offsetDb: 0, loDb: -12, hiDb: 12, lowcutHz: 40 };
    const freqs = [20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130];
    const values = [99, 99, 13, 20, 15, 0, -13, -20, null, -14, 14, 13];
    expect(outOfRangeMarks(freqs, values, frame)).toEqual([
      { hz: 50, direction: "up" },
      { hz: 90, direction: "down" },
      { hz: 110, direction: "down" },
      { hz: 120, direction: "up" },
    ]);
  });

  it("the legend starts 245 px from the right, each next entry 5.6 px per letter plus 44 px on", () => {
    expect(legendEntries(1000).map((e) => [e.label, e.x, e.dashed])).toEqual([
      ["Before", 755, false],
      ["Corrected", 755 + 6 * 5.6 + 44, false],
      ["Target", 755 + 6 * 5.6 + 44 + 9 * 5.6 + 44, true],
    ]);
  });

  it("paints grid labels, the scales' units, axis labels, the low-cut note and the legend", () => {
    const texts: string[] = [];
    const painter = new Proxy(
      {},
      {
        get: (_t, key) => (key === "fillText" ? (text: string) => texts.push(text) : () => undefined),
        set: () => true,
      },
    ) as unknown as Parameters<typeof paintResponse>[0];
    const data = readResponse({
      freqs: [20, 40, 60, 100, 200, 300, 1000, 10000],
      before: [-30, -20, 0, 1, 2, 3, 2, 1],
      after: [-30, -20, 0, 0, 0, 0, 0, 0],
      target: [-20, -10, -10, 0, 0, 0, 0, 0],
      source: "room",
    });
    paintResponse(painter, 900, 320, data, 0);
    expect(texts).toEqual([
      "-12",
      "-6",
      "0",
      "+6",
      "+12",
      "dB",
      "Hz",
      "100",
      "1k",
      "10k",
      "below 60 Hz = system low-cut — expected rolloff",
      "Before",
      "Corrected",
      "Target",
    ]);
  });

  it.each([
    [new ApiError("not found", 404), "missing"],
    [new Error("Response Unavailable: no session"), "missing"],
    [new Error("API error: 404"), "missing"],
    [new TypeError("Failed to fetch"), "engine"],
    [new ApiError("boom", 500), "engine"],
  ])("a failure %s is %s", (error, kind) => {
    expect(responseErrorOf(error)).toBe(kind);
  });

  it("reads missing and non-finite levels as gaps", () => {
    expect(readResponse({ freqs: [1, 2, 3], before: [1, null, "x"], after: [1, 2, 3] }).before).toEqual([
      1,
      null,
      null,
    ]);
    expect(readResponse({ freqs: [1], before: [1], after: [1] }).target).toEqual([]);
  });
});

describe("fetching the response", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    api.getProfileResponse.mockReset();
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const shown = () => screen.queryByTestId("response-canvas") !== null;

  it("three quick level steps ask once, 150 ms after the last", async () => {
    api.getProfileResponse.mockResolvedValue(answer(0));
    const view = render(<ResponseGraph slug="room_a" level={5} bypassed={false} />);
    act(() => void vi.advanceTimersByTime(100));
    view.rerender(<ResponseGraph slug="room_a" level={6} bypassed={false} />);
    act(() => void vi.advanceTimersByTime(100));
    view.rerender(<ResponseGraph slug="room_a" level={7} bypassed={false} />);
    act(() => void vi.advanceTimersByTime(100));
    view.rerender(<ResponseGraph slug="room_a" level={8} bypassed={false} />);
    act(() => void vi.advanceTimersByTime(149));
    expect(api.getProfileResponse).not.toHaveBeenCalled();
    await act(async () => void vi.advanceTimersByTime(1));
    expect(api.getProfileResponse.mock.calls).toEqual([["room_a", 8, 200]]);
    expect(shown()).toBe(true);
  });

  it("a held-back answer for an older level never replaces the newer curve", async () => {
    const older = deferred<unknown>();
    const newer = deferred<unknown>();
    api.getProfileResponse.mockReturnValueOnce(older.promise).mockReturnValueOnce(newer.promise);
    const seen: unknown[] = [];
    const { useProfileResponse } = await import("./useProfileResponse");
    const { rerender } = renderHook(({ level }) => seen.push(useProfileResponse("room_a", level).data), {
      initialProps: { level: 3 },
    });
    act(() => void vi.advanceTimersByTime(150));
    rerender({ level: 9 });
    act(() => void vi.advanceTimersByTime(150));
    await act(async () => newer.resolve(answer(9)));
    await act(async () => older.resolve(answer(3)));
    expect((seen.at(-1) as { after: number[] }).after[0]).toBe(9);
  });

  it("curves stay through a level change; a new profile drops them at once", async () => {
    api.getProfileResponse.mockResolvedValueOnce(answer(1)).mockReturnValue(new Promise(() => undefined));
    const view = render(<ResponseGraph slug="room_a" level={5} bypassed={false} />);
    await act(async () => void vi.advanceTimersByTime(150));
    expect(shown()).toBe(true);
    view.rerender(<ResponseGraph slug="room_a" level={6} bypassed={false} />);
    await act(async () => void vi.advanceTimersByTime(150));
    expect(shown()).toBe(true);
    view.rerender(<ResponseGraph slug="room_b" level={6} bypassed={false} />);
    expect(shown()).toBe(false);
  });

  it.each([
    [
      new ApiError("not found", 404),
      "Response unavailable — the source measurements for this profile aren’t on this machine",
    ],
    [
      new TypeError("Failed to fetch"),
      "Response unavailable — the Sonmerith engine isn’t responding. Your correction keeps playing; quit and reopen Sonmerith to restart it.",
    ],
  ])("a failure %s shows its line", async (failure, line) => {
    api.getProfileResponse.mockRejectedValue(failure);
    render(<ResponseGraph slug="room_a" level={5} bypassed={false} />);
    await act(async () => void vi.advanceTimersByTime(150));
    expect(screen.getByText(line)).toBeTruthy();
  });

  it("a failure after curves were shown keeps the curves and shows no error", async () => {
    api.getProfileResponse.mockResolvedValueOnce(answer(1)).mockRejectedValueOnce(new Error("boom"));
    const view = render(<ResponseGraph slug="room_a" level={5} bypassed={false} />);
    await act(async () => void vi.advanceTimersByTime(150));
    view.rerender(<ResponseGraph slug="room_a" level={6} bypassed={false} />);
    await act(async () => void vi.advanceTimersByTime(150));
    expect(shown()).toBe(true);
    expect(screen.queryByText(/Response unavailable/)).toBeNull();
  });

  it("no profile: only the line, and nothing is asked", () => {
    render(<ResponseGraph slug={null} level={5} bypassed={false} />);
    act(() => void vi.advanceTimersByTime(1000));
    expect(screen.getByText("Load a profile to see its correction")).toBeTruthy();
    expect(api.getProfileResponse).not.toHaveBeenCalled();
  });
});

describe("the glide", () => {
  beforeEach(() =>
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame", "performance", "setTimeout"] }),
  );
  afterEach(() => vi.useRealTimers());

  it("glides over 450 ms and reverses from where it stands without a jump", () => {
    const { result, rerender } = renderHook(({ bypassed }) => useMorph(bypassed), {
      initialProps: { bypassed: false },
    });
    expect(result.current).toBe(0);
    rerender({ bypassed: true });
    act(() => void vi.advanceTimersByTime(225));
    const mid = result.current;
    expect(mid).toBeGreaterThan(0.4);
    expect(mid).toBeLessThan(0.6);
    rerender({ bypassed: false });
    act(() => void vi.advanceTimersByTime(16));
    expect(Math.abs(result.current - mid)).toBeLessThan(0.02);
    act(() => void vi.advanceTimersByTime(500));
    expect(result.current).toBe(0);
    rerender({ bypassed: true });
    act(() => void vi.advanceTimersByTime(500));
    expect(result.current).toBe(1);
  });
});

describe("painting the canvas", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("sizes the canvas to the container times the pixel ratio and repaints every frame of the glide", async () => {
    vi.useFakeTimers({
      toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"],
    });
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(600);
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(300);
    vi.stubGlobal("devicePixelRatio", 2);
    const calls: string[] = [];
    const transforms: number[][] = [];
    const context = new Proxy(
      {},
      {
        get: (_t, key) => {
          if (key === "setTransform") return (...args: number[]) => transforms.push(args);
          if (key === "clearRect") return () => calls.push("clear");
          if (key === "fillText") return (text: string) => calls.push(text);
          return () => undefined;
        },
        set: () => true,
      },
    );
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(context as unknown as CanvasRenderingContext2D);
    api.getProfileResponse.mockReset();
    api.getProfileResponse.mockResolvedValue(answer(0));
    const view = render(<ResponseGraph slug="room_a" level={5} bypassed={false} />);
    await act(async () => void vi.advanceTimersByTime(150));
    const canvas = screen.getByTestId("response-canvas") as HTMLCanvasElement;
    expect([canvas.width, canvas.height, canvas.style.width, canvas.style.height]).toEqual([
      1200,
      600,
      "600px",
      "300px",
    ]);
    expect(transforms.at(-1)).toEqual([2, 0, 0, 2, 0, 0]);
    expect(calls.filter((c) => c === "clear").length).toBe(1);
    expect(calls).toContain("Corrected");
    view.rerender(<ResponseGraph slug="room_a" level={5} bypassed />);
    for (let t = 0; t < 500; t += 16) act(() => void vi.advanceTimersByTime(16));
    const frames = calls.filter((c) => c === "clear").length - 1;
    expect(frames).toBeGreaterThan(10);
    act(() => void vi.advanceTimersByTime(500));
    expect(calls.filter((c) => c === "clear").length - 1).toBe(frames);
    vi.unstubAllGlobals();
  });
});
