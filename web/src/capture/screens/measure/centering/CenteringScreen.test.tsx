import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeBridge } from "../../../testing/fakeBridge";

const fake = vi.hoisted(() => ({ bridge: undefined as unknown as FakeBridge }));
vi.mock(
  "../../../../native/bridge",
  async () => (fake.bridge = (await import("../../../testing/fakeBridge")).createFakeBridge()),
);
const api = vi.hoisted(() => ({ postCentering: vi.fn() }));
vi.mock("../../../../api/captureSessions", () => api);

const { CenteringScreen } = await import("./CenteringScreen");
const { advance, flush, renderScreen, rigFlow } = await import("../testing/screenRig");

const RECORDING = { capture: [0.5, -0.25, 0], separation_samples: 4800, sr: 48000 };

let handle = 0;
/** Plays one ping through the fake bridge: the handle, then the recording. */
async function deliverPing() {
  handle += 1;
  await act(async () => {
    fake.bridge.answer("start_centering", { handle });
    fake.bridge.send("start_centering", "on_capture", RECORDING);
  });
  await flush();
}

function answerWith(...offsets: Array<number | Error>) {
  for (const o of offsets) {
    api.postCentering.mockImplementationOnce(() =>
      o instanceof Error ? Promise.reject(o) : Promise.resolve({ offset_cm: o }),
    );
  }
}

const status = () => screen.getByTestId("centering-status").textContent;
const primary = () => screen.getByRole("button", { name: /capture|Releasing/i }) as HTMLButtonElement;
const starts = () => fake.bridge.calls.filter((c) => c.command === "start_centering").length;

describe("centering screen", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    fake.bridge.reset();
    api.postCentering.mockReset();
    handle = 0;
  });
  afterEach(() => vi.useRealTimers());

  it("pings the chosen devices, sends the recording to the sidecar and advances after three stable readings", async () => {
    const { forward, back } = renderScreen(
      CenteringScreen,
      rigFlow({ screen: "1.7", inputChannel: 1, outputChannelL: 2, outputChannelR: 3 }),
    );
    await flush();
    expect(screen.getByRole("heading", { name: "Centre your mic" })).toBeTruthy();
    expect(status()).toBe("Measuring…");
    const call = fake.bridge.calls.find((c) => c.command === "start_centering");
    expect(call?.args).toMatchObject({ input_id: "usb-in", input_channel: 1, output_id: "usb-out", ch_l: 2, ch_r: 3 });

    answerWith(0.36, 0.38, 0.4);
    await deliverPing();
    expect(api.postCentering).toHaveBeenCalledWith("s-1", RECORDING);
    expect(fake.bridge.log()).toEqual(["start_centering", "stop_centering:1"]);
    expect(status()).toBe("✓ in position (0.36 cm)");
    expect(screen.getByText("streak 1/3")).toBeTruthy();
    expect(primary().disabled).toBe(true);

    // The next ping goes out 400 ms after the last one ended.
    await advance(399);
    expect(starts()).toBe(1);
    await advance(1);
    expect(starts()).toBe(2);
    await deliverPing();
    await advance(400);
    await deliverPing();

    expect(forward).toHaveBeenCalledTimes(1);
    expect(back).not.toHaveBeenCalled();
    expect(primary().textContent).toBe("Releasing audio…");
    expect(primary().disabled).toBe(true);
    await advance(5000);
    expect(starts()).toBe(3);
    expect(fake.bridge.log().filter((c) => c.startsWith("stop_centering"))).toEqual([
      "stop_centering:1",
      "stop_centering:2",
      "stop_centering:3",
    ]);
  });

  it("the primary button follows the current streak and does not advance on unstable readings", async () => {
    const { forward } = renderScreen(CenteringScreen, rigFlow({ screen: "1.7" }));
    await flush();
    answerWith(0.4, 0.45, 1.2, 4.26);
    for (let i = 0; i < 3; i += 1) {
      await deliverPing();
      await advance(400);
    }
    expect(primary().disabled).toBe(false);
    expect(forward).not.toHaveBeenCalled();
    await deliverPing();
    expect(status()).toBe("Move mic left by 4.3 cm");
    expect(screen.getByText("streak 0/3")).toBeTruthy();
    expect(primary().disabled).toBe(true);
  });

  it("pressing the enabled primary button releases and then goes forward once", async () => {
    const { forward } = renderScreen(CenteringScreen, rigFlow({ screen: "1.7" }));
    await flush();
    answerWith(0.4, 0.45, 1.2);
    for (let i = 0; i < 3; i += 1) {
      await deliverPing();
      await advance(400);
    }
    // The fourth ping is in flight: the screen waits for it before handing the device back.
    expect(fake.bridge.waiting("start_centering")).toBe(true);
    fireEvent.click(primary());
    fireEvent.click(primary());
    await advance(500);
    expect(forward).not.toHaveBeenCalled();
    answerWith(0.5);
    await deliverPing();
    await advance(50);
    expect(forward).toHaveBeenCalledTimes(1);
  });

  it("names the target of a side position", async () => {
    renderScreen(CenteringScreen, rigFlow({ screen: "2.P2.pos", completedPositions: ["P1"] }));
    await flush();
    expect(screen.getByRole("heading", { name: "Position the mic — 10 cm left of centre" })).toBeTruthy();
    expect(screen.getByText("holds at 10 cm left of centre").parentElement?.textContent).toBe(
      "Slide the mic until the dot holds at 10 cm left of centre for three pings.",
    );
    answerWith(0.1);
    await deliverPing();
    expect(status()).toBe("Move mic left by 10.1 cm");
    expect(primary().textContent).toBe("Capture this point →");
    expect(screen.getByRole("img").getAttribute("aria-label")).toBe("Mic right of target by 10.1 cm");
  });

  it("shows a failed ping's text and goes on 400 ms later, keeping the last good reading", async () => {
    renderScreen(CenteringScreen, rigFlow({ screen: "1.7" }));
    await flush();
    answerWith(0.2, new Error("no ping found in the recording"), 0.3);
    await deliverPing();
    await advance(400);
    await deliverPing();
    expect(screen.getByText("no ping found in the recording")).toBeTruthy();
    expect(status()).toBe("✓ in position (0.20 cm)");
    await advance(400);
    await deliverPing();
    expect(screen.queryByText("no ping found in the recording")).toBeNull();
    expect(status()).toBe("✓ in position (0.30 cm)");
  });

  it("a native failure of the ping reads centering ping failed", async () => {
    renderScreen(CenteringScreen, rigFlow({ screen: "1.7" }));
    await flush();
    await act(async () => fake.bridge.refuse("start_centering", { kind: "device", detail: "gone" }));
    await flush();
    expect(screen.getByText("centering ping failed")).toBeTruthy();
    expect(api.postCentering).not.toHaveBeenCalled();
  });

  it("shows the help after 30 s out of position and hides it at the first reading in position", async () => {
    renderScreen(CenteringScreen, rigFlow({ screen: "1.7" }));
    await flush();
    answerWith(...Array<number>(80).fill(5), 0.1);
    await deliverPing();
    let elapsed = 0;
    while (elapsed < 29_600) {
      await advance(400);
      elapsed += 400;
      await deliverPing();
    }
    expect(screen.queryByTestId("centering-help")).toBeNull();
    await advance(400);
    expect(screen.getByTestId("centering-help").textContent).toBe(
      "Can't hit the target?Move the stand slowly — give each ping time.One speaker farther than the other?Headphones plugged in, blocking output?",
    );
    for (let i = 0; i < 40 && api.postCentering.mock.calls.length < 81; i += 1) {
      await deliverPing();
      await advance(400);
    }
    expect(status()).toBe("✓ in position (0.10 cm)");
    expect(screen.queryByTestId("centering-help")).toBeNull();
  });

  it("pausing lets the ping in flight count once; Back while paused leaves without a further ping", async () => {
    const { back } = renderScreen(CenteringScreen, rigFlow({ screen: "1.7" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "⏸ Pause" }));
    expect(screen.getByRole("button", { name: "▶ Resume" })).toBeTruthy();
    answerWith(0.7);
    await deliverPing();
    expect(status()).toBe("✓ in position (0.70 cm)");
    await advance(2000);
    expect(starts()).toBe(1);
    fireEvent.click(screen.getByRole("button", { name: "← Back" }));
    await flush();
    expect(back).toHaveBeenCalledTimes(1);
    expect(starts()).toBe(1);
  });

  it("resuming pings at once", async () => {
    renderScreen(CenteringScreen, rigFlow({ screen: "1.7" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "⏸ Pause" }));
    answerWith(0.7);
    await deliverPing();
    await advance(1000);
    fireEvent.click(screen.getByRole("button", { name: "▶ Resume" }));
    await flush();
    expect(starts()).toBe(2);
  });

  it("leaving waits at most 3000 ms for a ping that never ends, then releases; its late handle is stopped", async () => {
    const { back } = renderScreen(CenteringScreen, rigFlow({ screen: "1.7" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "← Back" }));
    expect((screen.getByRole("button", { name: "← Back" }) as HTMLButtonElement).disabled).toBe(true);
    await advance(2950);
    expect(back).not.toHaveBeenCalled();
    await advance(50);
    expect(back).toHaveBeenCalledTimes(1);
    await act(async () => fake.bridge.answer("start_centering", { handle: 41 }));
    await flush();
    expect(fake.bridge.log()).toEqual(["start_centering", "stop_centering:41"]);
  });

  it("effects run twice on mount still give one ping at a time", async () => {
    const { forward } = renderScreen(CenteringScreen, rigFlow({ screen: "1.7" }), true);
    await flush();
    expect(starts()).toBe(1);
    answerWith(0.4, 0.41, 0.42);
    await deliverPing();
    await advance(400);
    await deliverPing();
    await advance(400);
    await deliverPing();
    expect(starts()).toBe(3);
    expect(forward).toHaveBeenCalledTimes(1);
  });

  it("a screen taken away mid-ping releases the device, and the late handle is stopped", async () => {
    const { unmount } = renderScreen(CenteringScreen, rigFlow({ screen: "2.P3.pos" }));
    await flush();
    unmount();
    await act(async () => fake.bridge.answer("start_centering", { handle: 9 }));
    await flush();
    expect(fake.bridge.log()).toEqual(["start_centering", "stop_centering:9"]);
    expect(api.postCentering).not.toHaveBeenCalled();
  });
});
