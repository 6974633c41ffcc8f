// The measuring screens inside the real wizard frame: what the sidecar and the native side
// receive as the flow moves from the sweet-spot centering through a capture to the next point,
// and from the quality screen on to generate or back to a retake.

import { act, fireEvent, render, screen } from "@testing-library/react";
import { createMemoryRouter, RouterProvider, useLocation } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeBridge } from "../../testing/fakeBridge";

const fake = vi.hoisted(() => ({ bridge: undefined as unknown as FakeBridge }));
vi.mock(
  "../../../native/bridge",
  async () => (fake.bridge = (await import("../../testing/fakeBridge")).createFakeBridge()),
);
vi.mock("../../../api/boot", () => ({ apiBase: () => "http://sidecar" }));

const { NativeCaptureFlow } = await import("../../NativeCaptureFlow");
const { measureScreens } = await import("./index");
const { advance, flush } = await import("./testing/screenRig");

const FLOW_KEY = "sonmerith.capture.flow.v2";
const RIG = {
  sessionId: "s1",
  guideDone: true,
  inputDeviceId: "usb-in",
  outputDeviceId: "usb-out",
  inputChannel: 0,
  outputChannelL: 0,
  outputChannelR: 1,
  micGainLevelDb: -21,
};

type Answer = { status: number; body: unknown };
let sent: Array<{ method: string; path: string; body: unknown }> = [];
let answers: Array<[RegExp, Answer]> = [];

function sidecar(method: string, path: RegExp, body: unknown, status = 200) {
  answers.push([new RegExp(`^${method} ${path.source}`), { status, body }]);
}

function Where() {
  const location = useLocation();
  return <p data-testid="where">{location.pathname + location.search}</p>;
}

function open(state: Record<string, unknown>) {
  sessionStorage.setItem(FLOW_KEY, JSON.stringify({ ...RIG, ...state }));
  const router = createMemoryRouter(
    [
      { path: "/capture", element: <NativeCaptureFlow screens={measureScreens} /> },
      { path: "*", element: <Where /> },
    ],
    { initialEntries: ["/capture"] },
  );
  return render(<RouterProvider router={router} />);
}

let handle = 100;
async function ping() {
  handle += 1;
  await act(async () => {
    fake.bridge.answer("start_centering", { handle });
    fake.bridge.send("start_centering", "on_capture", { capture: [0.5, 0], separation_samples: 4800, sr: 48000 });
  });
  await flush();
  await advance(400);
}

beforeEach(() => {
  vi.useFakeTimers();
  fake.bridge.reset();
  sessionStorage.clear();
  sent = [];
  answers = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const method = init.method ?? "GET";
      const path = url.replace("http://sidecar", "");
      sent.push({ method, path, body: init.body });
      const found = answers.find(([pattern]) => pattern.test(`${method} ${path}`));
      const { status, body } = found ? found[1] : { status: 404, body: { detail: "not stubbed" } };
      return new Response(JSON.stringify(body), { status });
    }),
  );
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const requests = () => sent.map((r) => `${r.method} ${r.path}`);

describe("measuring screens in the wizard", () => {
  it("centres at the sweet-spot, saves stage 1, captures P1 and moves on to P2's centering", async () => {
    sidecar("POST", /\/api\/v1\/capture\/sessions\/s1\/centering\/measure$/, { offset_cm: 0.36 });
    sidecar("PUT", /\/api\/v1\/capture\/sessions\/s1\/stage1$/, { completed_positions: [] });
    sidecar("POST", /\/api\/v1\/capture\/sessions\/s1\/positions\/P1$/, {
      l_sanity: { passed: true },
      r_sanity: { passed: true },
    });
    open({ screen: "1.7" });
    await flush();
    expect(screen.getByText("Step 8 of 8 — Setup")).toBeTruthy();
    await ping();
    await ping();
    expect(screen.getByTestId("centering-status").textContent).toBe("✓ in position (0.36 cm)");
    await ping();
    await flush();

    // Three stable readings: the screen released the device, the flow saved stage 1.
    expect(requests()).toEqual([
      "POST /api/v1/capture/sessions/s1/centering/measure",
      "POST /api/v1/capture/sessions/s1/centering/measure",
      "POST /api/v1/capture/sessions/s1/centering/measure",
      "PUT /api/v1/capture/sessions/s1/stage1",
    ]);
    expect(fake.bridge.log()).toEqual([
      "start_centering",
      "stop_centering:101",
      "start_centering",
      "stop_centering:102",
      "start_centering",
      "stop_centering:103",
      "start_mic_meter",
    ]);
    expect(screen.getByRole("heading").textContent).toBe("Capturing P1 (at the centre sweet-spot)");

    // P1 starts by itself: noise check, countdown, capture, upload.
    await act(async () => fake.bridge.answer("start_mic_meter", { handle: 7 }));
    await act(async () =>
      fake.bridge.send("start_mic_meter", "on_event", { rms_db: -50, peak_db: -47, signal_detected: true }),
    );
    await advance(1500);
    await advance(10_000);
    await flush();
    await act(async () =>
      fake.bridge.answer("capture_position", {
        samples: [0.25, -0.25],
        sr: 48000,
        short_start: 0,
        long_l_start: 1,
        long_r_start: 2,
        short_duration_s: 0.5,
        long_duration_s: 25,
        start_hz: 20,
        end_hz: 22000,
      }),
    );
    await flush();
    expect(requests().at(-1)).toBe("POST /api/v1/capture/sessions/s1/positions/P1");
    expect(screen.getByText("✓ P1 captured")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Next → P2" }));
    await flush();

    expect(screen.getByRole("heading", { name: "Position the mic — 10 cm left of centre" })).toBeTruthy();
    expect(screen.getByText("Step 2 of 3 — Capture")).toBeTruthy();
    const log = fake.bridge.log();
    expect(log.slice(log.indexOf("capture_position") + 1)).toEqual(
      expect.arrayContaining(["cancel_capture", "stop_mic_meter:7", "start_centering"]),
    );
    expect(JSON.parse(sessionStorage.getItem(FLOW_KEY) as string)).toMatchObject({
      screen: "2.P2.pos",
      completedPositions: ["P1"],
    });
  });

  it("a retake from the quality screen deletes the position and opens its centering", async () => {
    sidecar("POST", /\/api\/v1\/capture\/sessions\/s1\/qualify$/, {
      capability: "redo",
      confidence: 0.2,
      dimensions: {},
      warnings: [],
    });
    sidecar("DELETE", /\/api\/v1\/capture\/sessions\/s1\/positions\/P3$/, {});
    open({ screen: "3", completedPositions: ["P1", "P2", "P3"] });
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "↻ Retake any position" }));
    fireEvent.click(screen.getByRole("button", { name: "P3 +10 cm toward R" }));
    await flush();
    expect(requests()).toEqual([
      "POST /api/v1/capture/sessions/s1/qualify",
      "DELETE /api/v1/capture/sessions/s1/positions/P3",
    ]);
    expect(screen.getByRole("heading", { name: "Position the mic — 10 cm right of centre" })).toBeTruthy();
  });

  it("the quality screen continues to generate with the session", async () => {
    sidecar("POST", /\/api\/v1\/capture\/sessions\/s1\/qualify$/, {
      capability: "full",
      confidence: 0.9,
      dimensions: { completeness: 1 },
      warnings: [],
    });
    open({ screen: "3", completedPositions: ["P1", "P2", "P3"] });
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Continue →" }));
    await flush();
    expect(screen.getByTestId("where").textContent).toBe("/generate?session=s1");
    expect(requests()).toEqual(["POST /api/v1/capture/sessions/s1/qualify"]);
  });

  it("a missing position refused by the qualification is captured again from its centering", async () => {
    sidecar(
      "POST",
      /\/api\/v1\/capture\/sessions\/s1\/qualify$/,
      { detail: "complete all 3 positions before qualifying (missing: P2)" },
      400,
    );
    sidecar("DELETE", /\/api\/v1\/capture\/sessions\/s1\/positions\/P2$/, { detail: "position not yet captured" }, 404);
    open({ screen: "3", completedPositions: ["P1", "P3"] });
    await flush();
    expect(screen.getByText(/Position P2 was cleared for a retake/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Capture P2" }));
    await flush();
    expect(screen.getByRole("heading", { name: "Position the mic — 10 cm left of centre" })).toBeTruthy();
    expect(requests().slice(0, 2)).toEqual([
      "POST /api/v1/capture/sessions/s1/qualify",
      "DELETE /api/v1/capture/sessions/s1/positions/P2",
    ]);
  });
});
