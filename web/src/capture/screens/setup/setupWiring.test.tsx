// The set-up screens inside the real wizard: what each hands the flow, what reaches the native
// side and the sidecar, and that no meter or noise stream outlives its screen.

import { act, fireEvent, render, screen } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeBridge } from "../../testing/fakeBridge";

vi.mock("../../../api/boot", () => ({ apiBase: () => "http://sidecar" }));
const fake = vi.hoisted(() => ({ bridge: undefined as unknown as FakeBridge }));
vi.mock(
  "../../../native/bridge",
  async () => (fake.bridge = (await import("../../testing/fakeBridge")).createFakeBridge()),
);

const { NativeCaptureFlow } = await import("../../NativeCaptureFlow");
const { setupScreens, PreCaptureGuide } = await import(".");

const ENTRY = {
  mic_id: "ecm8000",
  model_label: "Behringer ECM8000",
  cal_source: "generic",
  cal_filename: null,
  serial: null,
  freq_range: "20 Hz–20 kHz",
  angle: 90,
};
const ANSWERS: Record<string, unknown> = {
  "POST /api/v1/capture/sessions": { session_id: "cap-1" },
  "GET /api/v1/mic-library": { entry: ENTRY },
  "POST /api/v1/capture/sessions/cap-1/attach-mic": {},
  "GET /api/v1/mics": { mics: [] },
};
let sidecar: string[] = [];

beforeEach(() => {
  sessionStorage.clear();
  localStorage.clear();
  fake.bridge.reset();
  sidecar = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const key = `${init.method ?? "GET"} ${url.replace("http://sidecar", "")}`;
      sidecar.push(key);
      return key in ANSWERS
        ? new Response(JSON.stringify(ANSWERS[key]), { status: 200 })
        : new Response("{}", { status: 404 });
    }),
  );
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const settle = () => act(async () => undefined);
const click = async (text: string) => {
  fireEvent.click(screen.getByText(text).closest("button") as HTMLElement);
  await settle();
};
const title = () => document.querySelector(".setup-screen .setup-title")?.textContent;
const stored = () => JSON.parse(sessionStorage.getItem("sonmerith.capture.flow.v2") ?? "{}") as Record<string, unknown>;

describe("the set-up screens in the wizard", () => {
  it("walk from the guide to the centering step, each handing on its choices and stopping its streams", async () => {
    const router = createMemoryRouter(
      [{ path: "/capture", element: <NativeCaptureFlow screens={setupScreens} guide={PreCaptureGuide} /> }],
      {
        initialEntries: ["/capture"],
      },
    );
    render(<RouterProvider router={router} />);
    await settle();
    expect(screen.getByTestId("guide-progress").textContent).toBe("1 of 2");
    await click("Skip →");
    expect(title()).toBe("Place your mic");
    await click("Start →");

    expect(title()).toBe("Pick your interface");
    await act(async () =>
      fake.bridge.answer("list_audio_devices", {
        inputs: [
          {
            id: "builtin-mic",
            label: "Built-in Microphone",
            channels: 1,
            suitable: false,
            reason: "Built-in mic — not suitable.",
          },
          { id: "usb", label: "USB Audio", channels: 2, suitable: true },
        ],
        outputs: [{ id: "usb", label: "USB Audio", channels: 4, suitable: true }],
      }),
    );
    fireEvent.change(screen.getByLabelText("Output (to speakers)"), { target: { value: "usb" } });
    fireEvent.change(screen.getByLabelText("Input (mic)"), { target: { value: "usb" } });
    await act(async () => fake.bridge.answer("probe_channel_caps", { inputs: 2, outputs: 4 }));
    expect(screen.getByTestId("routing-status").textContent).toBe("Detected: 2 in / 4 out");
    fireEvent.change(screen.getByLabelText("Speaker L output"), { target: { value: "2" } });
    fireEvent.change(screen.getByLabelText("Speaker R output"), { target: { value: "3" } });
    await click("Next →");
    expect(stored()).toMatchObject({
      screen: "1.3",
      inputDeviceId: "usb",
      outputDeviceId: "usb",
      inputChannel: 0,
      outputChannelL: 2,
      outputChannelR: 3,
    });

    expect(title()).toBe("Mic + calibration");
    expect(screen.getByTestId("mic-summary").textContent).toBe(
      "✓ Behringer ECM8000 · typical model curve · 20 Hz–20 kHz · 90°",
    );
    await click("Next →");
    expect(stored()).toMatchObject({
      screen: "1.3b",
      micCal: { micId: "ecm8000", modelLabel: "Behringer ECM8000", source: "generic", filename: null, serial: null },
    });
    expect(screen.getByText("Step 4 of 8 — Setup")).toBeTruthy();

    expect(title()).toBe("Mic check");
    await act(async () => fake.bridge.answer("start_mic_meter", { handle: 1 }));
    await act(async () =>
      fake.bridge.send("start_mic_meter", "on_event", { rms_db: -35, peak_db: -10, signal_detected: true }),
    );
    await click("Next →");
    expect(fake.bridge.log()).toContain("stop_mic_meter:1");

    expect(title()).toBe("Channel test");
    await click("▶ Play Left");
    expect(fake.bridge.calls.at(-1)).toEqual({
      command: "play_channel_burst",
      args: { output_id: "usb", channel: "L", ch_l: 2, ch_r: 3 },
    });
    await act(async () => fake.bridge.answer("play_channel_burst", null));
    for (const yes of screen.getAllByText("Yes")) fireEvent.click(yes);
    await click("Next →");

    expect(title()).toBe("Monitor volume");
    await click("▶ Play pink noise");
    await act(async () => fake.bridge.answer("play_pink_noise", { handle: 2 }));
    await click("Next →");
    expect(fake.bridge.log()).toContain("stop_playback:2");

    vi.useFakeTimers();
    expect(title()).toBe("Mic input gain");
    await act(async () => fake.bridge.answer("play_pink_noise", { handle: 3 }));
    await act(async () => fake.bridge.answer("start_mic_meter", { handle: 4 }));
    for (let t = 0; t <= 3000; t += 150) {
      await act(async () =>
        fake.bridge.send("start_mic_meter", "on_event", { rms_db: -21, peak_db: -15, signal_detected: true }),
      );
      await act(async () => {
        vi.advanceTimersByTime(150);
      });
    }
    await click("Next →");
    expect(stored()).toMatchObject({ screen: "1.7", micGainLevelDb: -21 });
    expect(fake.bridge.log()).toEqual(expect.arrayContaining(["stop_playback:3", "stop_mic_meter:4"]));
    expect(sidecar).toEqual([
      "POST /api/v1/capture/sessions",
      "GET /api/v1/mic-library",
      "POST /api/v1/capture/sessions/cap-1/attach-mic",
      "GET /api/v1/mics",
    ]);
  });
});
