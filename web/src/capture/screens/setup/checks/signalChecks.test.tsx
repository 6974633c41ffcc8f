import { act, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeBridge } from "../../../testing/fakeBridge";
import { screenProps } from "../testing/setupTestRig";
import { ChannelTestScreen } from "./ChannelTestScreen";
import { MicCheckScreen } from "./MicCheckScreen";
import { MicGainScreen } from "./MicGainScreen";
import { MonitorVolumeScreen } from "./MonitorVolumeScreen";

// Buttons are found by their words rather than by role: role queries are slow on a busy machine.
const button = (text: string): HTMLElement => screen.getByText(text).closest("button") as HTMLElement;

const fake = vi.hoisted(() => ({ bridge: undefined as unknown as FakeBridge }));
vi.mock(
  "../../../../native/bridge",
  async () => (fake.bridge = (await import("../../../testing/fakeBridge")).createFakeBridge()),
);

const ROUTING = {
  inputDeviceId: "usb-in",
  outputDeviceId: "usb-out",
  inputChannel: 1,
  outputChannelL: 2,
  outputChannelR: 3,
};
const args = (command: string) => fake.bridge.calls.filter((c) => c.command === command).map((c) => c.args);
const nextButton = () => button("Next →") as HTMLButtonElement;
const settle = () => act(async () => undefined);

async function reading(rms_db: number, peak_db: number, signal_detected = peak_db > -40) {
  await act(async () =>
    fake.bridge.send("start_mic_meter", "on_event", { rms_db, peak_db, signal_detected, sample_count: 1920 }),
  );
}

/** A meter window into which the device delivered nothing (it ran late). */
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

/**
 * Identical readings `everyMs` apart from now until `ms` have passed, the first one at once. The
 * hold does not depend on the cadence, so the long holds use fewer, wider-spaced readings.
 */
async function steadyReadings(rms: number, ms: number, everyMs: number, peak = rms + 6) {
  for (let t = 0; t <= ms; t += everyMs) {
    await reading(rms, peak);
    await act(async () => {
      vi.advanceTimersByTime(t + everyMs <= ms ? everyMs : ms - t + 40);
    });
  }
}

beforeEach(() => {
  fake.bridge.reset();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe("mic check", () => {
  it("a detected signal stays heard through silence, and leaving stops the meter", async () => {
    const props = screenProps(ROUTING);
    const view = render(<MicCheckScreen {...props} />);
    expect(args("start_mic_meter")[0]).toMatchObject({ input_id: "usb-in", input_channel: 1 });
    await act(async () => fake.bridge.answer("start_mic_meter", { handle: 4 }));
    expect(nextButton().disabled).toBe(true);
    await reading(-30, -12, true);
    await reading(-120, -120, false);
    expect(screen.getByText("✓ Mic heard")).toBeTruthy();
    expect(screen.getByTestId("level-readout").textContent).toBe("level \u2212120.0 · peak \u2212120.0 dBFS");
    fireEvent.click(nextButton());
    expect(props.forward).toHaveBeenCalledTimes(1);
    view.unmount();
    expect(fake.bridge.log()).toContain("stop_mic_meter:4");
  });

  it("shows the help after 30 s unheard; Try again hides it for the visit", async () => {
    render(<MicCheckScreen {...screenProps(ROUTING)} />);
    await act(async () => {
      vi.advanceTimersByTime(29_999);
    });
    expect(screen.queryByTestId("mic-help")).toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    const help = screen.getByTestId("mic-help");
    expect(help.textContent).toContain("I don't hear your mic.");
    expect(help.textContent).toContain("Cable in the mic input (not line)?");
    fireEvent.click(button("↻ Try again"));
    expect(screen.queryByTestId("mic-help")).toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(60_000);
    });
    expect(screen.queryByTestId("mic-help")).toBeNull();
  });

  it("a meter that cannot open says so and points back to the device step", async () => {
    render(<MicCheckScreen {...screenProps(ROUTING)} />);
    await act(async () => fake.bridge.refuse("start_mic_meter", { kind: "device_not_found", detail: "usb-in" }));
    expect(screen.getByRole("alert").textContent).toBe(
      "Couldn't open this input: audio device not found: usb-in. Try a different input back on Pick your interface (step 2).",
    );
  });

  it("a meter handle that arrives after leaving is stopped at once", async () => {
    const view = render(<MicCheckScreen {...screenProps(ROUTING)} />);
    view.unmount();
    await act(async () => fake.bridge.answer("start_mic_meter", { handle: 9 }));
    expect(fake.bridge.log()).toEqual(["start_mic_meter", "stop_mic_meter:9"]);
  });
});

describe("channel test", () => {
  it("plays one burst at a time on the chosen pair", async () => {
    render(<ChannelTestScreen {...screenProps(ROUTING)} />);
    fireEvent.click(button("▶ Play Left"));
    fireEvent.click(button("▶ Play Left"));
    fireEvent.click(button("▶ Play Right"));
    expect(args("play_channel_burst")).toEqual([{ output_id: "usb-out", channel: "L", ch_l: 2, ch_r: 3 }]);
    await act(async () => fake.bridge.answer("play_channel_burst", null));
    fireEvent.click(button("▶ Play Right"));
    expect(args("play_channel_burst")[1]).toEqual({ output_id: "usb-out", channel: "R", ch_l: 2, ch_r: 3 });
  });

  it("a failed burst is announced and leaves the answers alone", async () => {
    render(<ChannelTestScreen {...screenProps(ROUTING)} />);
    fireEvent.click(screen.getAllByText("Yes")[0] as HTMLElement);
    fireEvent.click(button("▶ Play Right"));
    await act(async () => fake.bridge.refuse("play_channel_burst", { kind: "device", detail: "stalled" }));
    expect(screen.getByRole("alert").textContent).toBe(
      "Couldn't play the test sound: audio device error: stalled. Press Play to retry.",
    );
    expect(screen.getAllByText("Yes")[0]?.getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(button("▶ Play Right"));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("diagnoses the answers and unlocks Next only for left-left, right-right", async () => {
    const props = screenProps(ROUTING);
    render(<ChannelTestScreen {...props} />);
    const [noL, noR] = screen.getAllByText("No");
    fireEvent.click(noL as HTMLElement);
    fireEvent.click(noR as HTMLElement);
    expect(screen.getByTestId("diagnosis").textContent).toBe(
      "Your speaker cables are reversed. Swap L ↔ R at the speakers and retry.",
    );
    const both = button("I heard it from both speakers");
    fireEvent.click(both);
    expect(screen.getByTestId("diagnosis").textContent).toBe(
      "Both speakers play the same channel. Route L and R to separate outputs on your interface.",
    );
    expect(both.getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(button("I didn't hear anything"));
    expect(screen.getByTestId("diagnosis").textContent).toContain("No sound came through.");
    expect(nextButton().disabled).toBe(true);
    for (const yes of screen.getAllByText("Yes")) fireEvent.click(yes);
    expect(screen.queryByTestId("diagnosis")).toBeNull();
    fireEvent.click(nextButton());
    expect(props.forward).toHaveBeenCalledTimes(1);
  });
});

describe("monitor volume", () => {
  it("plays only when asked, toggles, and stops on leaving", async () => {
    const view = render(<MonitorVolumeScreen {...screenProps(ROUTING)} />);
    expect(args("play_pink_noise")).toHaveLength(0);
    expect(screen.getByText("Press Play, set the level, then Next.")).toBeTruthy();
    expect(nextButton().disabled).toBe(false);
    fireEvent.click(button("▶ Play pink noise"));
    expect(args("play_pink_noise")).toEqual([{ output_id: "usb-out", ch_l: 2, ch_r: 3 }]);
    await act(async () => fake.bridge.answer("play_pink_noise", { handle: 5 }));
    expect(screen.getByText("Set your level now.")).toBeTruthy();
    fireEvent.click(button("■ Stop"));
    expect(fake.bridge.log()).toContain("stop_playback:5");
    fireEvent.click(button("▶ Play pink noise"));
    await act(async () => fake.bridge.answer("play_pink_noise", { handle: 6 }));
    view.unmount();
    expect(fake.bridge.log()).toEqual(["play_pink_noise", "stop_playback:5", "play_pink_noise", "stop_playback:6"]);
  });

  it("shows a start failure with its retry hint", async () => {
    render(<MonitorVolumeScreen {...screenProps(ROUTING)} />);
    fireEvent.click(button("▶ Play pink noise"));
    await act(async () => fake.bridge.refuse("play_pink_noise", "output busy"));
    expect(screen.getByRole("alert").textContent).toBe("Couldn't start pink noise: output busy. Press Play to retry.");
  });
});

describe("mic input gain", () => {
  async function openGain() {
    const props = screenProps(ROUTING);
    const view = render(<MicGainScreen {...props} />);
    expect(args("play_pink_noise")).toEqual([{ output_id: "usb-out", ch_l: 2, ch_r: 3 }]);
    expect(args("start_mic_meter")[0]).toMatchObject({ input_id: "usb-in", input_channel: 1 });
    await act(async () => fake.bridge.answer("play_pink_noise", { handle: 11 }));
    await act(async () => fake.bridge.answer("start_mic_meter", { handle: 12 }));
    await settle();
    return { props, view };
  }

  it("a steady −18.0 unlocks Next after 3 s and forwards the smoothed level", async () => {
    const { props } = await openGain();
    expect(screen.getByText("Pink noise playing — adjust your preamp.")).toBeTruthy();
    await steadyReadings(-18, 2960, 148);
    expect(nextButton().disabled).toBe(true);
    await reading(-18, -12);
    expect(nextButton().disabled).toBe(false);
    expect(screen.getByTestId("level-readout").textContent).toBe(
      "level \u221218.0 · peak \u221212.0 dBFS ✓ in target zone",
    );
    fireEvent.click(nextButton());
    expect(props.update).toHaveBeenCalledWith({ micGainLevelDb: -18 });
    expect(props.forward).toHaveBeenCalledTimes(1);
  });

  it("one reading that lifts the level out of the band locks again and restarts the hold", async () => {
    await openGain();
    await steadyReadings(-18, 3000, 150);
    expect(nextButton().disabled).toBe(false);
    await reading(-18 + 0.1 / 0.18, -10);
    expect(nextButton().disabled).toBe(true);
    expect(screen.getByTestId("level-readout").textContent).toContain("aim for -24 to -18 dBFS");
  });

  it("passes over windows that heard nothing: the level holds and Next unlocks 3 s after it entered the band", async () => {
    const { props } = await openGain();
    // A device that delivers late: every other 40 ms window is empty.
    for (let t = 0; t < 3000; t += 80) {
      await reading(-21, -15);
      await act(async () => vi.advanceTimersByTime(40));
      await emptyWindow();
      await act(async () => vi.advanceTimersByTime(40));
    }
    expect(screen.getByTestId("level-readout").textContent).toBe(
      "level \u221221.0 · peak \u2212120.0 dBFS ✓ in target zone",
    );
    expect(nextButton().disabled).toBe(true);
    await reading(-21, -15);
    expect(nextButton().disabled).toBe(false);
    fireEvent.click(nextButton());
    expect(props.update).toHaveBeenCalledWith({ micGainLevelDb: -21 });
  });

  it("judges the band on the smoothed level and heat on the raw peak", async () => {
    await openGain();
    await reading(-40, -2);
    await reading(-10, -2.5);
    // smoothed: −40 + 0.18 × 30 = −34.6, far below the band, while the raw peak is hot
    expect(screen.getByTestId("level-readout").textContent).toBe(
      "level \u221234.6 · peak \u22122.5 dBFS aim for -24 to -18 dBFS",
    );
    expect(screen.getByTestId("too-hot").textContent).toBe("Too hot — lower your preamp.");
    await reading(-34.6, -3);
    expect(screen.queryByTestId("too-hot")).toBeNull();
  });

  it("leaving stops both the noise and the meter", async () => {
    const { view } = await openGain();
    view.unmount();
    expect(fake.bridge.log()).toEqual(expect.arrayContaining(["stop_playback:11", "stop_mic_meter:12"]));
  });

  it("under the development double mount every stream it started is stopped by the time it is left", async () => {
    const view = render(
      <StrictMode>
        <MicGainScreen {...screenProps(ROUTING)} />
      </StrictMode>,
    );
    let handle = 30;
    while (fake.bridge.waiting("play_pink_noise"))
      await act(async () => fake.bridge.answer("play_pink_noise", { handle: handle++ }));
    while (fake.bridge.waiting("start_mic_meter"))
      await act(async () => fake.bridge.answer("start_mic_meter", { handle: handle++ }));
    view.unmount();
    const started = handle - 30;
    const stopped = fake.bridge.log().filter((c) => c.startsWith("stop_"));
    expect(started).toBeGreaterThanOrEqual(2);
    expect(new Set(stopped).size).toBe(started);
  });

  it("noise and meter handles that arrive after leaving are stopped at once", async () => {
    const view = render(<MicGainScreen {...screenProps(ROUTING)} />);
    view.unmount();
    await act(async () => fake.bridge.answer("play_pink_noise", { handle: 21 }));
    await act(async () => fake.bridge.answer("start_mic_meter", { handle: 22 }));
    expect(fake.bridge.log()).toEqual(expect.arrayContaining(["stop_playback:21", "stop_mic_meter:22"]));
  });
});
