import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeBridge } from "../../../testing/fakeBridge";

const fake = vi.hoisted(() => ({ bridge: undefined as unknown as FakeBridge }));
vi.mock(
  "../../../../native/bridge",
  async () => (fake.bridge = (await import("../../../testing/fakeBridge")).createFakeBridge()),
);
const api = vi.hoisted(() => ({ postPosition: vi.fn() }));
vi.mock("../../../../api/captureSessions", () => api);

const { PositionCaptureScreen } = await import("./PositionCaptureScreen");
const { advance, flush, renderScreen, rigFlow } = await import("../testing/screenRig");

const RESULT = {
  samples: [0, 0.5, -0.25],
  sr: 48000,
  short_start: 4800,
  long_l_start: 72000,
  long_r_start: 1392000,
  short_duration_s: 0.5,
  long_duration_s: 25,
  start_hz: 20,
  end_hz: 22000,
};
const PASSED = { l_sanity: { passed: true }, r_sanity: { passed: true } };

async function meterReads(rmsDb: number) {
  await act(async () =>
    fake.bridge.send("start_mic_meter", "on_event", {
      rms_db: rmsDb,
      peak_db: rmsDb + 3,
      signal_detected: true,
      sample_count: 1920,
    }),
  );
}

/** A meter window into which the device delivered nothing. */
async function emptyWindow() {
  await act(async () =>
    fake.bridge.send("start_mic_meter", "on_event", {
      rms_db: -120,
      peak_db: -120,
      signal_detected: false,
      sample_count: 0,
    }),
  );
}

/** From entry: 1.5 s of meter windows every 40 ms, the `heard` ones at `rmsDb`, the others empty. */
async function listenThrough(rmsDb: number, heard: (window: number) => boolean) {
  await flush();
  await act(async () => fake.bridge.answer("start_mic_meter", { handle: 1 }));
  for (let window = 0; window * 40 < 1500; window += 1) {
    if (heard(window)) await meterReads(rmsDb);
    else await emptyWindow();
    await advance(Math.min(40, 1500 - window * 40));
  }
}

/** From entry: the meter opens at the given level and the noise check runs its 1.5 s. */
async function listen(rmsDb: number | null) {
  await flush();
  await act(async () => fake.bridge.answer("start_mic_meter", { handle: 1 }));
  if (rmsDb !== null) await meterReads(rmsDb);
  await advance(1500);
}

async function countDownAndCapture() {
  await advance(10_000);
  await flush();
}

const panel = () => document.querySelector(".measure-capture-panel") as HTMLElement;
const uploadedForm = () => api.postPosition.mock.calls[0]?.[2] as FormData;

describe("position capture screen", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    fake.bridge.reset();
    api.postPosition.mockReset();
  });
  afterEach(() => vi.useRealTimers());

  it("listens, counts down, captures, uploads the form in order and shows the verdict", async () => {
    const flow = rigFlow({ screen: "2.P1", inputChannel: 1, outputChannelL: 2, outputChannelR: 3 });
    const { forward, unmount } = renderScreen(PositionCaptureScreen, flow);
    await flush();
    expect(screen.getByRole("heading").textContent).toBe("Capturing P1 (at the centre sweet-spot)");
    expect(screen.getByText("Listening for room noise…")).toBeTruthy();
    expect(fake.bridge.calls[0]).toMatchObject({
      command: "start_mic_meter",
      args: { input_id: "usb-in", input_channel: 1 },
    });

    await listen(-45);
    expect(screen.getByTestId("countdown").textContent).toBe("10");
    expect(screen.getByText("Stay quiet — sweep in 10s.")).toBeTruthy();
    expect(screen.getByRole("status").textContent).toBe("Do not move");
    await advance(3000);
    expect(screen.getByText("Stay quiet — sweep in 7s.")).toBeTruthy();
    expect(fake.bridge.waiting("capture_position")).toBe(false);

    await advance(7000);
    await flush();
    const capture = fake.bridge.calls.find((c) => c.command === "capture_position");
    expect(capture?.args).toMatchObject({
      input_id: "usb-in",
      output_id: "usb-out",
      input_channel: 1,
      ch_l: 2,
      ch_r: 3,
      long_duration_s: 25,
      start_hz: 20,
      end_hz: 22000,
    });
    expect(screen.queryByRole("status")).toBeNull();
    expect(panel().textContent).toContain("Measuring — tone, then left/right sweeps. Stay quiet, don't move the mic.");
    expect(panel().textContent).toContain("~1 min.");
    await advance(26_100);
    const bar = Number(screen.getByRole("progressbar", { name: "Capture progress" }).getAttribute("aria-valuenow"));
    expect(bar).toBeGreaterThanOrEqual(46);
    expect(bar).toBeLessThanOrEqual(50);

    let answer: (v: unknown) => void = () => undefined;
    api.postPosition.mockReturnValue(new Promise((r) => (answer = r)));
    await act(async () => fake.bridge.answer("capture_position", RESULT));
    await flush();
    expect(screen.getByText("Processing capture…")).toBeTruthy();
    expect(api.postPosition.mock.calls[0]?.slice(0, 2)).toEqual(["s-1", "P1"]);
    const form = uploadedForm();
    expect([...form.keys()]).toEqual([
      "capture",
      "short_start",
      "long_l_start",
      "long_r_start",
      "short_duration_s",
      "long_duration_s",
      "start_hz",
      "end_hz",
      "pre_sweep_noise_db",
      "noise_warning",
      "pre_sweep_snr_db",
    ]);
    expect((form.get("capture") as File).name).toBe("P1.wav");
    expect((form.get("capture") as File).size).toBe(44 + 4 * 3);
    expect(form.get("long_r_start")).toBe("1392000");
    expect(Number(form.get("pre_sweep_noise_db"))).toBeCloseTo(-45, 6);
    expect(form.get("noise_warning")).toBe("false");
    expect(Number(form.get("pre_sweep_snr_db"))).toBeCloseTo(24, 6);

    await act(async () => answer(PASSED));
    await flush();
    expect(panel().textContent).toBe("✓ P1 capturedMove mic to 10 cm LEFT of centre when ready.Next → P2↻ Retake P1");
    fireEvent.click(screen.getByRole("button", { name: "Next → P2" }));
    expect(forward).toHaveBeenCalledTimes(1);

    unmount();
    expect(fake.bridge.log().slice(-2)).toEqual(expect.arrayContaining(["cancel_capture", "stop_mic_meter:1"]));
  });

  it("with a close margin counts down under the noise-floor note and names 9 dB", async () => {
    renderScreen(PositionCaptureScreen, rigFlow({ screen: "2.P1" }));
    await listen(-30);
    const note =
      "Noise floor is only 9 dB under the test signal (15 or more is ideal). Capturing anyway; the noise score will show it. If the room is quiet, that is the mic's own hiss: a little more monitor volume and a redo of the mic-gain step lifts it.";
    expect(screen.getByTestId("countdown")).toBeTruthy();
    expect(screen.getByTestId("close-note").textContent).toBe(note);
    await countDownAndCapture();
    expect(fake.bridge.waiting("capture_position")).toBe(true);
    expect(screen.getByTestId("close-note").textContent).toBe(note);
  });

  it.each([
    [-19, -21, "Background noise is 2 dB louder than the test signal."],
    [-25, -21, "Background noise is within 4 dB of the test signal."],
    [-35, null, "Background noise is high (-35 dBFS)."],
  ])("noise %d against %s stops at the panel: %s", async (noise, reference, heading) => {
    renderScreen(PositionCaptureScreen, rigFlow({ screen: "2.P1", micGainLevelDb: reference }));
    await listen(noise);
    const box = screen.getByTestId("noise-panel");
    expect(box.querySelector("strong")?.textContent).toBe(heading);
    expect(box.textContent).toContain(
      "Quiet room? Then this is the mic's own hiss: turn the monitors up a little and redo the mic-gain step. Loud room (HVAC, traffic, talking)? Wait for quiet and retry. Or proceed at lower confidence.",
    );
    await advance(20_000);
    expect(fake.bridge.calls.some((c) => c.command === "capture_position")).toBe(false);
  });

  it("Use anyway captures with the noise warning and flags the quality", async () => {
    renderScreen(PositionCaptureScreen, rigFlow({ screen: "2.P2", completedPositions: ["P1"] }));
    await listen(-19);
    fireEvent.click(screen.getByRole("button", { name: "Use anyway" }));
    expect(screen.getByTestId("countdown").textContent).toBe("10");
    await countDownAndCapture();
    api.postPosition.mockResolvedValue(PASSED);
    await act(async () => fake.bridge.answer("capture_position", RESULT));
    await flush();
    expect(uploadedForm().get("noise_warning")).toBe("true");
    expect(Number(uploadedForm().get("pre_sweep_snr_db"))).toBeCloseTo(-2, 6);
    expect(panel().textContent).toContain(
      "✓ P2 capturedQuality flagged — noise during this sweep will count against your confidence score.Move mic to 10 cm RIGHT of centre when ready.",
    );
  });

  it("Retry listens again and goes on when the room has quietened", async () => {
    renderScreen(PositionCaptureScreen, rigFlow({ screen: "2.P1" }));
    await listen(-25);
    await meterReads(-60);
    fireEvent.click(screen.getByRole("button", { name: "↻ Retry" }));
    expect(screen.getByText("Listening for room noise…")).toBeTruthy();
    await advance(1500);
    expect(screen.getByTestId("countdown")).toBeTruthy();
    expect(screen.queryByTestId("close-note")).toBeNull();
  });

  it("without a calibration level a quiet room sends no margin", async () => {
    renderScreen(PositionCaptureScreen, rigFlow({ screen: "2.P1", micGainLevelDb: null }));
    await listen(-45);
    await countDownAndCapture();
    api.postPosition.mockResolvedValue(PASSED);
    await act(async () => fake.bridge.answer("capture_position", RESULT));
    await flush();
    expect(uploadedForm().has("pre_sweep_snr_db")).toBe(false);
    expect(uploadedForm().get("noise_warning")).toBe("false");
  });

  it.each([
    // A room at −25 dBFS against −21 is noisy whichever windows the late device left empty.
    ["every other window empty", (w: number) => w % 2 === 0],
    ["three windows in four empty", (w: number) => w % 4 === 0],
  ])("windows that heard nothing do not count as a quiet room: %s", async (_name, heard) => {
    renderScreen(PositionCaptureScreen, rigFlow({ screen: "2.P1", micGainLevelDb: -21 }));
    await listenThrough(-25, heard);
    expect(screen.getByTestId("noise-panel").querySelector("strong")?.textContent).toBe(
      "Background noise is within 4 dB of the test signal.",
    );
    expect(screen.queryByTestId("countdown")).toBeNull();
  });

  it("a meter whose every window is empty is a dead microphone", async () => {
    renderScreen(PositionCaptureScreen, rigFlow({ screen: "2.P1" }));
    await listenThrough(-25, () => false);
    expect(screen.getByTestId("capture-failed").textContent).toContain(
      "The mic isn't delivering any signal. Check it's connected and selected as the input, then retake.",
    );
  });

  it.each([
    ["no meter reading at all", null, null],
    ["a failed meter", -50, { kind: "device_not_found" }],
  ])("%s is a dead microphone", async (_name, level, meterFailure) => {
    const { retake } = renderScreen(PositionCaptureScreen, rigFlow({ screen: "2.P1" }));
    await flush();
    // A reading clears the meter's error, so the failure comes after it.
    if (level !== null) await meterReads(level);
    if (meterFailure) await act(async () => fake.bridge.refuse("start_mic_meter", meterFailure));
    await advance(1500);
    const failed = screen.getByTestId("capture-failed");
    expect(failed.textContent).toBe(
      "Capture failed.The mic isn't delivering any signal. Check it's connected and selected as the input, then retake.Retake",
    );
    fireEvent.click(screen.getByRole("button", { name: "Retake" }));
    expect(retake).toHaveBeenCalledWith("P1");
    expect(screen.getByText("Back to the centring…")).toBeTruthy();
  });

  it("Stop during the capture cancels it and returns to the start, which does not start by itself", async () => {
    const { cancel, retake } = renderScreen(
      PositionCaptureScreen,
      rigFlow({ screen: "2.P2", completedPositions: ["P1"] }),
    );
    await listen(-45);
    await countDownAndCapture();
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    expect(fake.bridge.log()).toContain("cancel_capture");
    await act(async () => fake.bridge.refuse("capture_position", { kind: "cancelled" }));
    await flush();
    expect(screen.getByRole("button", { name: "▶ Start (P2)" })).toBeTruthy();
    expect(screen.getByLabelText("Place the mic 10 cm LEFT of centre.")).toBeTruthy();
    expect(panel().textContent).toContain(
      "Always measure from the centre sweet-spot — if you're coming from the previous point, return the mic to centre first, then offset 10 cm.",
    );
    expect(panel().textContent).toContain("Press start, then stay quiet and still — ~1 min.");
    await advance(5000);
    expect(screen.getByRole("button", { name: "▶ Start (P2)" })).toBeTruthy();
    expect(retake).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(cancel).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "▶ Start (P2)" }));
    expect(screen.getByText("Listening for room noise…")).toBeTruthy();
  });

  it("Retake during the capture cancels it and asks the flow for the centering", async () => {
    const { retake } = renderScreen(PositionCaptureScreen, rigFlow({ screen: "2.P1" }));
    await listen(-45);
    await countDownAndCapture();
    fireEvent.click(screen.getByRole("button", { name: "Retake" }));
    expect(fake.bridge.log()).toContain("cancel_capture");
    await act(async () => fake.bridge.refuse("capture_position", "Capture cancelled"));
    await flush();
    expect(retake).toHaveBeenCalledWith("P1");
    expect(screen.getByText("Back to the centring…")).toBeTruthy();
  });

  it("Cancel during the countdown returns to the start without asking", async () => {
    const { cancel } = renderScreen(PositionCaptureScreen, rigFlow({ screen: "2.P1" }));
    await listen(-45);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(cancel).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "▶ Start (P1)" })).toBeTruthy();
    await advance(15_000);
    expect(fake.bridge.calls.some((c) => c.command === "capture_position")).toBe(false);
  });

  it("a capture that never answers fails after 70.2 s and its late answer is ignored", async () => {
    renderScreen(PositionCaptureScreen, rigFlow({ screen: "2.P1" }));
    await listen(-45);
    await countDownAndCapture();
    await advance(70_199);
    expect(fake.bridge.log()).not.toContain("cancel_capture");
    await advance(1);
    expect(fake.bridge.log()).toContain("cancel_capture");
    expect(screen.getByTestId("capture-failed").textContent).toBe(
      "Capture failed.Capture timed out — the audio device stopped responding. Check your interface and retake.Retake",
    );
    await act(async () => fake.bridge.answer("capture_position", RESULT));
    await flush();
    expect(api.postPosition).not.toHaveBeenCalled();
    expect(screen.getByTestId("capture-failed")).toBeTruthy();
  });

  it.each([
    ["a native failure", { kind: "device", detail: "unplugged" }, null, "capture failed"],
    ["a failure with a message", new Error("input overrun"), null, "input overrun"],
    [
      "a refused upload",
      null,
      new Error("the capture's file name must be P1.wav"),
      "the capture's file name must be P1.wav",
    ],
    ["an upload failure without a message", null, new Error(""), "upload failed"],
  ])("%s ends in the failure panel", async (_name, captureFailure, uploadFailure, text) => {
    renderScreen(PositionCaptureScreen, rigFlow({ screen: "2.P1" }));
    await listen(-45);
    await countDownAndCapture();
    if (uploadFailure) api.postPosition.mockRejectedValue(uploadFailure);
    await act(async () =>
      captureFailure
        ? fake.bridge.refuse("capture_position", captureFailure)
        : fake.bridge.answer("capture_position", RESULT),
    );
    await flush();
    expect(screen.getByTestId("capture-failed").textContent).toBe(`Capture failed.${text}Retake`);
  });

  it("effects run twice on mount still start one capture", async () => {
    renderScreen(PositionCaptureScreen, rigFlow({ screen: "2.P1" }), true);
    await flush();
    await act(async () => fake.bridge.answer("start_mic_meter", { handle: 2 }));
    await meterReads(-45);
    await advance(1500);
    await countDownAndCapture();
    expect(fake.bridge.calls.filter((c) => c.command === "capture_position")).toHaveLength(1);
    api.postPosition.mockResolvedValue(PASSED);
    await act(async () => fake.bridge.answer("capture_position", RESULT));
    await flush();
    expect(api.postPosition).toHaveBeenCalledTimes(1);
    expect(screen.getByText("✓ P1 captured")).toBeTruthy();
  });

  it("a verdict that did not pass shows the sidecar's reasons as text", async () => {
    renderScreen(PositionCaptureScreen, rigFlow({ screen: "2.P1" }));
    await listen(-45);
    await countDownAndCapture();
    api.postPosition.mockResolvedValue({
      l_sanity: { passed: false, reason: "<i>long sweep</i> not found after its start" },
      r_sanity: { passed: false },
    });
    await act(async () => fake.bridge.answer("capture_position", RESULT));
    await flush();
    const failed = screen.getByTestId("capture-failed");
    expect([...failed.querySelectorAll("li")].map((li) => li.textContent)).toEqual([
      "L: <i>long sweep</i> not found after its start",
      "R: failed",
    ]);
    expect(failed.querySelector("i")).toBeNull();
  });

  it("the last position continues to qualification", async () => {
    const { forward } = renderScreen(
      PositionCaptureScreen,
      rigFlow({ screen: "2.P3", completedPositions: ["P1", "P2"] }),
    );
    await listen(-45);
    await countDownAndCapture();
    api.postPosition.mockResolvedValue(PASSED);
    await act(async () => fake.bridge.answer("capture_position", RESULT));
    await flush();
    expect(panel().textContent).toContain("All 3 positions captured — continue to qualification.");
    fireEvent.click(screen.getByRole("button", { name: "Continue to qualification →" }));
    expect(forward).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["P2", "Keep & continue → P3"],
    ["P3", "Keep & continue to qualification →"],
  ] as const)("a completed %s opens on its review and does not start by itself", async (position, keep) => {
    const { forward, retake } = renderScreen(
      PositionCaptureScreen,
      rigFlow({ screen: `2.${position}`, completedPositions: ["P1", "P2", "P3"] }),
    );
    await flush();
    await advance(20_000);
    expect(fake.bridge.calls.some((c) => c.command === "capture_position")).toBe(false);
    expect(panel().textContent).toBe(
      `✓ ${position} already capturedYou stepped back to a point you've already measured. Keep it as-is, or retake it.${keep}↻ Retake ${position}`,
    );
    fireEvent.click(screen.getByRole("button", { name: keep }));
    expect(forward).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: `↻ Retake ${position}` }));
    expect(retake).toHaveBeenCalledWith(position);
    expect(screen.getByText("Back to the centring…")).toBeTruthy();
  });

  it("colours the position dots: done, current, waiting", async () => {
    renderScreen(PositionCaptureScreen, rigFlow({ screen: "2.P2", completedPositions: ["P1"] }));
    await flush();
    expect(["P1", "P2", "P3"].map((p) => screen.getByTestId(`dot-${p}`).className)).toEqual([
      "measure-position-dot done",
      "measure-position-dot current",
      "measure-position-dot",
    ]);
    expect(screen.getByRole("img").getAttribute("aria-label")).toBe("Capture position capture-p2");
    expect(screen.getByText("P2 — 10 cm left of the sweet-spot")).toBeTruthy();
  });
});
