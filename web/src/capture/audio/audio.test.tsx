import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeBridge } from "../testing/fakeBridge";

const fake = vi.hoisted(() => ({ bridge: undefined as unknown as FakeBridge }));
vi.mock("../../native/bridge", async () => {
  fake.bridge = (await import("../testing/fakeBridge")).createFakeBridge();
  return fake.bridge;
});

const { audioErrorText, useMicMeter, usePinkNoisePlayer, useMeasurementDriver, CENTERING_TIMEOUT_MS } =
  await import("./index");

const bridge = () => fake.bridge;
const settle = () => act(async () => undefined);

beforeEach(() => bridge().reset());
afterEach(() => vi.useRealTimers());

describe("audioErrorText", () => {
  it.each<[string, unknown, string]>([
    ["a string", "the shell refused", "the shell refused"],
    ["a known kind with detail", { kind: "device_not_found", detail: "usb-in" }, "audio device not found: usb-in"],
    ["a known kind", { kind: "unsupported" }, "native audio is not supported on this platform"],
    ["permission", { kind: "permission_denied" }, "microphone access denied — enable it in System Settings"],
    [
      "device with detail",
      { kind: "device", detail: "decode centering sweep: bad" },
      "audio device error: decode centering sweep: bad",
    ],
    ["a kind without text", { kind: "cancelled" }, "cancelled"],
    ["another kind with detail", { kind: "swap_unavailable", detail: "busy" }, "swap_unavailable: busy"],
    ["an empty detail", { kind: "device", detail: "" }, "audio device error"],
    ["a message", { message: "boom" }, "boom"],
    ["an Error", new Error("network down"), "network down"],
    ["an Error with an empty message", new Error(""), ""],
    ["an empty kind and message", { kind: "", message: "" }, "native audio error"],
    ["null", null, "native audio error"],
    ["a number", 42, "native audio error"],
  ])("%s", (_name, error, text) => {
    expect(audioErrorText(error)).toBe(text);
  });
});

describe("micMeter", () => {
  it("starts one stream per device and channel, replaces levels per reading and stops on every change and on leaving", async () => {
    const { result, rerender, unmount } = renderHook(({ id, ch }) => useMicMeter(id, ch), {
      initialProps: { id: "usb-in", ch: 0 },
    });
    expect(result.current).toMatchObject({
      rmsDb: -120,
      peakDb: -120,
      signalDetected: false,
      heard: false,
      error: null,
    });
    expect(bridge().calls[0]).toMatchObject({
      command: "start_mic_meter",
      args: { input_id: "usb-in", input_channel: 0 },
    });
    bridge().answer("start_mic_meter", { handle: 11 });
    await settle();
    act(() =>
      bridge().send("start_mic_meter", "on_event", {
        rms_db: -21,
        peak_db: -9,
        signal_detected: true,
        sample_count: 1920,
      }),
    );
    act(() =>
      bridge().send("start_mic_meter", "on_event", {
        rms_db: -21,
        peak_db: -9,
        signal_detected: true,
        sample_count: 1920,
      }),
    );
    expect(result.current).toEqual({
      rmsDb: -21,
      peakDb: -9,
      signalDetected: true,
      heard: true,
      error: null,
      readings: 2,
    });
    // A window the device left empty is shown as the meter sent it, marked as having heard nothing.
    act(() =>
      bridge().send("start_mic_meter", "on_event", {
        rms_db: -120,
        peak_db: -120,
        signal_detected: false,
        sample_count: 0,
      }),
    );
    expect(result.current).toEqual({
      rmsDb: -120,
      peakDb: -120,
      signalDetected: false,
      heard: false,
      error: null,
      readings: 3,
    });

    rerender({ id: "usb-in", ch: 1 });
    expect(bridge().log()).toEqual(["start_mic_meter", "stop_mic_meter:11", "start_mic_meter"]);
    expect(bridge().calls[2]?.args).toMatchObject({ input_channel: 1 });
    bridge().answer("start_mic_meter", { handle: 12 });
    await settle();
    unmount();
    expect(bridge().log().slice(3)).toEqual(["stop_mic_meter:12"]);
  });

  it("stops a handle that arrives after the screen was left, and drops its messages", async () => {
    const { result, unmount } = renderHook(() => useMicMeter("usb-in", 0));
    unmount();
    expect(bridge().log()).toEqual(["start_mic_meter"]);
    act(() => bridge().send("start_mic_meter", "on_event", { rms_db: -3, peak_db: 0, signal_detected: true }));
    bridge().answer("start_mic_meter", { handle: 21 });
    await settle();
    expect(bridge().log()).toEqual(["start_mic_meter", "stop_mic_meter:21"]);
    expect(result.current.rmsDb).toBe(-120);
  });

  it("shows a failure as text and keeps the last levels", async () => {
    const { result } = renderHook(() => useMicMeter("usb-in", 0));
    act(() => bridge().send("start_mic_meter", "on_event", { rms_db: -30, peak_db: -20, signal_detected: true }));
    bridge().refuse("start_mic_meter", { kind: "device_not_found", detail: "usb-in" });
    await settle();
    expect(result.current).toMatchObject({ rmsDb: -30, error: "audio device not found: usb-in" });
  });

  it("invokes nothing without a device", () => {
    const { result } = renderHook(() => useMicMeter("", 0));
    expect(bridge().calls).toEqual([]);
    expect(result.current.signalDetected).toBe(false);
  });
});

describe("a document going away", () => {
  it("stops the streams its screens still run, each once, and none already stopped", async () => {
    // Whatever earlier cases left running goes first.
    window.dispatchEvent(new Event("pagehide"));
    bridge().reset();
    const meter = renderHook(() => useMicMeter("usb-in", 0));
    bridge().answer("start_mic_meter", { handle: 11 });
    const noise = renderHook(() => usePinkNoisePlayer("usb-out", 0, 1));
    act(() => noise.result.current.start());
    bridge().answer("play_pink_noise", { handle: 5 });
    await settle();
    const other = renderHook(() => useMicMeter("usb-in", 1));
    bridge().answer("start_mic_meter", { handle: 12 });
    await settle();
    other.unmount();
    expect(bridge().log()).toEqual(["start_mic_meter", "play_pink_noise", "start_mic_meter", "stop_mic_meter:12"]);

    window.dispatchEvent(new Event("pagehide"));
    expect(bridge().log().slice(4)).toEqual(["stop_mic_meter:11", "stop_playback:5"]);
    window.dispatchEvent(new Event("pagehide"));
    expect(bridge().log()).toHaveLength(6);
    meter.unmount();
    noise.unmount();
  });
});

describe("pinkNoisePlayer", () => {
  const mount = (outputId = "usb-out") => renderHook(() => usePinkNoisePlayer(outputId, 2, 3));

  it("plays on the pair and stops the held handle on stop and on leaving", async () => {
    const { result, unmount } = mount();
    act(() => result.current.start());
    expect(bridge().calls[0]).toEqual({ command: "play_pink_noise", args: { output_id: "usb-out", ch_l: 2, ch_r: 3 } });
    bridge().answer("play_pink_noise", { handle: 5 });
    await settle();
    expect(result.current).toMatchObject({ playing: true, error: null });
    act(() => result.current.start());
    expect(bridge().log()).toEqual(["play_pink_noise"]);
    act(() => result.current.toggle());
    expect(result.current.playing).toBe(false);
    act(() => result.current.toggle());
    bridge().answer("play_pink_noise", { handle: 6 });
    await settle();
    unmount();
    expect(bridge().log()).toEqual(["play_pink_noise", "stop_playback:5", "play_pink_noise", "stop_playback:6"]);
  });

  it("play then stop before the noise started leaves nothing running and no error", async () => {
    const { result } = mount();
    act(() => result.current.start());
    act(() => result.current.stop());
    bridge().answer("play_pink_noise", { handle: 8 });
    await settle();
    expect(bridge().log()).toEqual(["play_pink_noise", "stop_playback:8"]);
    expect(result.current).toMatchObject({ playing: false, error: null });
  });

  it("a start that fails after a stop shows no error; one that fails while current does", async () => {
    const { result } = mount();
    act(() => result.current.start());
    act(() => result.current.stop());
    bridge().refuse("play_pink_noise", { kind: "device" });
    await settle();
    expect(result.current.error).toBeNull();
    act(() => result.current.start());
    bridge().refuse("play_pink_noise", { kind: "device", detail: "gone" });
    await settle();
    expect(result.current.error).toBe("audio device error: gone");
  });

  it("hands out the same functions on every render", () => {
    const { result, rerender } = mount();
    const before = result.current;
    rerender();
    expect([result.current.start, result.current.stop, result.current.toggle]).toEqual([
      before.start,
      before.stop,
      before.toggle,
    ]);
    expect(result.current.start).toBe(before.start);
  });

  it("refuses to start without an output device", () => {
    const { result } = mount("");
    act(() => result.current.start());
    expect(result.current.error).toBe("no output device selected");
    expect(bridge().calls).toEqual([]);
  });
});

describe("measurementDriver", () => {
  const settings = { inputId: "usb-in", outputId: "usb-out", inputChannel: 1, chL: 2, chR: 3 };

  it("is ready while mounted; a change of output releases it (stopping a live ping) and makes it ready again", async () => {
    const { result, rerender, unmount } = renderHook((s: typeof settings) => useMeasurementDriver(s), {
      initialProps: settings,
    });
    expect(result.current.ready).toBe(true);
    const ping = result.current.playAndCaptureCentering().catch((e: Error) => e.message);
    bridge().answer("start_centering", { handle: 35 });
    await settle();
    rerender({ ...settings, inputChannel: 0 });
    expect(bridge().log()).toEqual(["start_centering"]);
    rerender({ ...settings, outputId: "other-out" });
    expect(await ping).toBe("centering ping released");
    expect(bridge().log()).toEqual(["start_centering", "stop_centering:35"]);
    expect(result.current.ready).toBe(true);
    const { playAndCaptureCentering, release } = result.current;
    act(() => result.current.release());
    expect(result.current.ready).toBe(false);
    expect([result.current.playAndCaptureCentering, result.current.release]).toEqual([
      playAndCaptureCentering,
      release,
    ]);
    expect(result.current.release).toBe(release);
    unmount();
  });

  it("runs one centering ping and stops its stream once the recording arrives", async () => {
    const { result } = renderHook(() => useMeasurementDriver(settings));
    const ping = result.current.playAndCaptureCentering();
    expect(bridge().calls[0]).toMatchObject({
      command: "start_centering",
      args: { input_id: "usb-in", input_channel: 1, output_id: "usb-out", ch_l: 2, ch_r: 3 },
    });
    expect(Object.keys(bridge().calls[0]?.args ?? {})).toEqual([
      "input_id",
      "input_channel",
      "output_id",
      "ch_l",
      "ch_r",
      "on_capture",
    ]);
    bridge().answer("start_centering", { handle: 30 });
    await settle();
    bridge().send("start_centering", "on_capture", { capture: [0.5, -0.25], separation_samples: 9600, sr: 48000 });
    const recording = await ping;
    expect(recording).toEqual({ capture: Float32Array.from([0.5, -0.25]), sr: 48000, separationSamples: 9600 });
    expect(bridge().log()).toEqual(["start_centering", "stop_centering:30"]);
  });

  it.each([
    ["the handle before the time-out", true],
    ["the handle after the time-out", false],
  ])("a ping that never records times out after 6000 ms, with %s stopped", async (_name, handleFirst) => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useMeasurementDriver(settings));
    const ping = result.current.playAndCaptureCentering();
    const outcome = ping.then(
      () => "resolved",
      (e: Error) => e.message,
    );
    if (handleFirst) {
      bridge().answer("start_centering", { handle: 31 });
      await vi.advanceTimersByTimeAsync(0);
    }
    await vi.advanceTimersByTimeAsync(CENTERING_TIMEOUT_MS - 1);
    expect(bridge().log()).toEqual(["start_centering"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe("centering ping timed out");
    if (!handleFirst) {
      expect(bridge().log()).toEqual(["start_centering"]);
      bridge().answer("start_centering", { handle: 31 });
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(bridge().log()).toEqual(["start_centering", "stop_centering:31"]);
  });

  it("a release ends the ping in flight and stops its stream, also when the handle comes late", async () => {
    const { result, unmount } = renderHook(() => useMeasurementDriver(settings));
    const first = result.current.playAndCaptureCentering().catch((e: Error) => e.message);
    bridge().answer("start_centering", { handle: 40 });
    await settle();
    act(() => result.current.release());
    expect(await first).toBe("centering ping released");
    expect(bridge().log()).toEqual(["start_centering", "stop_centering:40"]);

    const second = result.current.playAndCaptureCentering().catch((e: Error) => e.message);
    unmount();
    expect(await second).toBe("centering ping released");
    bridge().answer("start_centering", { handle: 41 });
    await settle();
    expect(bridge().log()).toEqual(["start_centering", "stop_centering:40", "start_centering", "stop_centering:41"]);
  });

  it.each([
    [{ ...settings, inputId: "" }, "no input device selected"],
    [{ ...settings, outputId: "" }, "no output device selected"],
  ])("fails at once without a device (%o)", async (s, message) => {
    const { result } = renderHook(() => useMeasurementDriver(s));
    await expect(result.current.playAndCaptureCentering()).rejects.toThrow(message);
    await expect(result.current.playAndCaptureFull()).rejects.toThrow(message);
    expect(bridge().calls).toEqual([]);
  });

  it("captures a position with the sweep settings and hands back float samples", async () => {
    const { result } = renderHook(() => useMeasurementDriver({ ...settings, longDurationS: 5 }));
    const capture = result.current.playAndCaptureFull();
    const call = bridge().calls[0];
    expect(call?.command).toBe("capture_position");
    expect(Object.entries(call?.args ?? {}).filter(([k]) => k !== "on_progress")).toEqual([
      ["input_id", "usb-in"],
      ["output_id", "usb-out"],
      ["input_channel", 1],
      ["ch_l", 2],
      ["ch_r", 3],
      ["long_duration_s", 5],
      ["start_hz", 20],
      ["end_hz", 22000],
    ]);
    bridge().send("capture_position", "on_progress", { phase: "longL" });
    const answer = {
      samples: [0.1, 2],
      sr: 48000,
      short_start: 14400,
      long_l_start: 62400,
      long_r_start: 362400,
      short_duration_s: 0.3,
      long_duration_s: 5,
      start_hz: 20,
      end_hz: 22000,
    };
    bridge().answer("capture_position", answer);
    expect(await capture).toEqual({ ...answer, samples: Float32Array.from([0.1, 2]) });
  });

  it("passes a capture failure on unchanged and cancels with cancel_capture", async () => {
    const { result } = renderHook(() => useMeasurementDriver(settings));
    const capture = result.current.playAndCaptureFull();
    result.current.cancelFullCapture();
    const cancelled = { kind: "cancelled" };
    bridge().refuse("capture_position", cancelled);
    await expect(capture).rejects.toBe(cancelled);
    expect(bridge().calls.map((c) => [c.command, c.args])).toEqual([
      ["capture_position", expect.any(Object)],
      ["cancel_capture", {}],
    ]);
  });
});
