import { act, fireEvent, render, screen } from "@testing-library/react";
import { useCallback, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeStatus, nativeRig, routeInvoke, USB, type NativeRig } from "../systemwide/testing/nativeRig";
import type { SystemwideStatus } from "../systemwide/types";

// The native side and the sidecar are replaced at their module boundaries.
const boundary = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock("../native/bridge", () => ({ IN_SHELL: true, invoke: boundary.invoke }));
const sidecar = vi.hoisted(() => ({ getProfileSettings: vi.fn(), setProfileSettings: vi.fn() }));
vi.mock("../api/client", () => ({ api: sidecar }));

const { ControlSurfacePage } = await import("./ControlSurfacePage");
type Slots = NonNullable<Parameters<typeof ControlSurfacePage>[0]["slots"]>;

if (typeof window.PointerEvent === "undefined") {
  (window as unknown as { PointerEvent: typeof MouseEvent }).PointerEvent = class extends MouseEvent {};
}

let rig: NativeRig;

const ROOMS = [
  { slug: "room_a", name: "Room A" },
  { slug: "room_b", name: "<img src=x onerror=alert(1)>" },
];

/** A stand-in library: loads one profile and lists the two rooms. */
function libraryLoading(slug: string | null): Slots["useLibrary"] {
  return function useStandInLibrary() {
    const [loaded, setLoaded] = useState(slug);
    const followLoad = useCallback((s: string) => setLoaded(s), []);
    return {
      loadedSlug: loaded,
      profiles: ROOMS,
      firstChoiceMade: true,
      followLoad,
      profileButton: <span>{loaded}</span>,
    };
  };
}

const tick = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

interface Landing {
  profile: string | null;
  fromCorrection: boolean;
  intensity: number | null;
}

async function show(
  status: SystemwideStatus,
  slots: Slots = { useLibrary: libraryLoading("room_a") },
  landing: Landing = { profile: null, fromCorrection: false, intensity: null },
  beforePoll?: () => void,
) {
  rig = nativeRig(status);
  boundary.invoke.mockImplementation(routeInvoke(rig));
  render(<ControlSurfacePage landing={landing} onNewProfile={vi.fn()} onOpenSettings={vi.fn()} slots={slots} />);
  beforePoll?.();
  await tick(0);
  await tick(0);
}

function tooltipOf(element: HTMLElement): string | null {
  fireEvent.mouseEnter(element.closest(".relative") as HTMLElement);
  return screen.queryByRole("tooltip")?.textContent ?? null;
}

beforeEach(() => {
  vi.useFakeTimers();
  sidecar.getProfileSettings.mockResolvedValue({});
  sidecar.setProfileSettings.mockResolvedValue(undefined);
});
afterEach(() => {
  vi.useRealTimers();
  boundary.invoke.mockReset();
});

describe("Control Surface page", () => {
  it("the pill's Off opens the output menu without a notice; picking a pair selects it and enables; the pill goes Live", async () => {
    await show(
      makeStatus("idle", { state: { enabled: false, active_profile: null, current_output: null, intensity: 5 } }),
    );
    const pill = screen.getByTestId("correction-pill");
    expect(pill.textContent).toBe("Offstart");
    expect(pill.getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(pill);
    await tick(0);
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.getByText("Output Device")).toBeTruthy();
    fireEvent.mouseEnter(screen.getByText("USB Audio").closest(".cs-menu-group") as HTMLElement);
    rig.clearSent();
    fireEvent.click(screen.getByRole("menuitemradio", { name: "1 & 2" }));
    await tick(0);
    await tick(0);
    expect(rig.moves()).toEqual([
      ["systemwide_select_output", { output: USB }],
      ["systemwide_enable", { profile: "room_a", output: USB, intensity: null, current_default: "builtin" }],
    ]);
    const live = screen.getByTestId("correction-pill");
    expect(live.textContent).toBe("Livestop");
    expect(live.getAttribute("aria-pressed")).toBe("true");
    expect(tooltipOf(live)).toBe("Sonmerith Audio — systemwide correction is live on Room A. Click to stop.");
    expect(document.querySelector(".cs-output-label")?.textContent).toBe("USB Audio · 1 & 2");
  });

  it("rail 8 then 3 within 120 ms sends one set_intensity 3 for the loaded profile", async () => {
    await show(makeStatus("engaged"));
    rig.clearSent();
    fireEvent.click(screen.getByRole("button", { name: "Intensity 8" }));
    await tick(60);
    fireEvent.click(screen.getByRole("button", { name: "Intensity 3" }));
    await tick(60);
    expect(rig.moves()).toEqual([["systemwide_set_intensity", { intensity: 3, for_profile: "room_a" }]]);
    expect(screen.getByRole("button", { name: "Intensity 3" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("a knob drag of 200 px from unity reads -20.0 dB and sends one gain of -20", async () => {
    await show(makeStatus("engaged"));
    rig.clearSent();
    const knob = screen.getByRole("slider", { name: "Output gain" });
    fireEvent.pointerDown(knob, { clientY: 10 });
    for (let y = 10; y <= 210; y += 25) fireEvent.pointerMove(knob, { clientY: y });
    fireEvent.pointerUp(knob);
    expect(screen.getByText("-20.0 dB")).toBeTruthy();
    await tick(200);
    expect(rig.moves()).toEqual([["systemwide_set_output_gain", { gain_db: -20 }]]);
  });

  it("the Correction switch reads OFF and sends bypass true", async () => {
    await show(makeStatus("engaged"));
    rig.clearSent();
    fireEvent.click(screen.getByRole("switch", { name: "Correction" }));
    expect(screen.getByRole("switch", { name: "Correction" }).textContent).toBe("CorrectionOFF");
    await tick(0);
    expect(rig.moves()).toEqual([["systemwide_set_bypass", { bypass: true }]]);
  });

  it("the Correction switch reads ON only while a correction runs; after a stop it rests beside the Off pill", async () => {
    await show(makeStatus("engaged"));
    const toggle = () => screen.getByRole("switch", { name: "Correction" });
    expect(toggle().textContent).toBe("CorrectionON");
    expect(toggle().classList.contains("cs-switch-at-rest")).toBe(false);
    fireEvent.click(screen.getByTestId("correction-pill"));
    await tick(0);
    await tick(0);
    expect(screen.getByTestId("correction-pill").textContent).toBe("Offstart");
    expect(toggle().textContent).toBe("Correction");
    expect(toggle().classList.contains("cs-switch-at-rest")).toBe(true);
    // At rest it still works: a click is sent as before.
    rig.clearSent();
    fireEvent.click(toggle());
    await tick(0);
    expect(rig.moves()).toEqual([["systemwide_set_bypass", { bypass: true }]]);
  });

  it("with the switch off the pill is plain text and no control sends a changing command", async () => {
    await show(makeStatus("engaged", { flag_enabled: false }));
    expect(screen.getByTestId("correction-pill").textContent).toBe("Systemwide — unavailable in this build");
    fireEvent.click(screen.getByRole("button", { name: "Intensity 9" }));
    fireEvent.click(screen.getByRole("switch", { name: "Correction" }));
    fireEvent.click(screen.getByRole("button", { name: "Mono" }));
    fireEvent.click(screen.getByRole("button", { name: "Dim" }));
    fireEvent.wheel(screen.getByRole("slider", { name: "Output gain" }), { deltaY: 5 });
    fireEvent.click(screen.getByRole("button", { name: /Choose output|USB Audio/ }));
    await tick(3000);
    expect(rig.changes()).toEqual([]);
    expect(rig.names()).toContain("systemwide_list_outputs");
  });

  it("a rate the bridge cannot run shows its notice and Off within one poll; notices dismiss with ×", async () => {
    await show(makeStatus("engaged"));
    rig.patch({
      routing: { state: "idle" },
      is_engaged: false,
      last_bridge_fault: { kind: "unsupported_rate", rate_hz: 192000 },
    });
    await tick(2000);
    expect(screen.getByRole("status").textContent).toBe(
      "Your output switched to 192 kHz, which Sonmerith Audio cannot run at — correction stopped and your Mac is back on its normal output. Set it to 96 kHz or lower, then turn Correction on.×",
    );
    expect(screen.getByTestId("correction-pill").textContent).toBe("Offstart");
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("the user's own stop never shows that the audio stopped", async () => {
    await show(makeStatus("engaged"));
    fireEvent.click(screen.getByTestId("correction-pill"));
    await tick(0);
    await tick(4000);
    expect(screen.queryByText(/Systemwide audio stopped/)).toBeNull();
    expect(screen.getByTestId("correction-pill").textContent).toBe("Offstart");
  });

  it("a moved default output shows its text without ×, the switch OFF, and its click sends bypass false", async () => {
    await show(makeStatus("engaged"));
    rig.patch({ engine_degraded: "default_output_moved" });
    await tick(2000);
    expect(screen.getByRole("status").textContent).toBe(
      "Your Mac's sound output was switched away from Sonmerith Audio — you are hearing it uncorrected. Turn Correction on to route it back, or pick Sonmerith Audio in the Sound menu.",
    );
    expect(screen.getByRole("switch", { name: "Correction" }).textContent).toBe("CorrectionOFF");
    rig.clearSent();
    fireEvent.click(screen.getByRole("switch", { name: "Correction" }));
    await tick(0);
    expect(rig.moves()).toEqual([["systemwide_set_bypass", { bypass: false }]]);
  });

  it("meters move from the second answer while engaged and show the idle caption only when not engaged", async () => {
    await show(makeStatus("engaged"));
    await tick(50);
    // The first answer is dropped: the bars are at 0, and correction is engaged all the same.
    expect(Number(screen.getByRole("meter", { name: "OUT L" }).getAttribute("aria-valuenow"))).toBe(0);
    expect(screen.queryByText("Idle — levels show when systemwide is engaged")).toBeNull();
    await tick(50);
    expect(Number(screen.getByRole("meter", { name: "OUT L" }).getAttribute("aria-valuenow"))).toBeCloseTo(0.18, 9);
    rig.patch({ routing: { state: "idle" }, is_engaged: false });
    fireEvent.click(screen.getByTestId("correction-pill"));
    await tick(0);
    await tick(0);
    expect(screen.getByText("Idle — levels show when systemwide is engaged")).toBeTruthy();
  });

  it("a profile engaged from the tray is loaded, and a markup-like name is shown as text", async () => {
    await show(makeStatus("engaged"));
    await tick(2000);
    rig.clearSent();
    rig.patch({}, { active_profile: "room_b" });
    await tick(2000);
    await tick(0);
    expect(rig.moves()).toEqual([]);
    const pill = screen.getByTestId("correction-pill");
    expect(tooltipOf(pill)).toBe(
      "Sonmerith Audio — systemwide correction is live on <img src=x onerror=alert(1)>. Click to stop.",
    );
    expect(document.querySelector("img[src=x]")).toBeNull();
  });

  it("arriving from a correction while idle engages the landed profile once, at the landed level", async () => {
    const railAt = (level: number) =>
      screen.getByRole("button", { name: `Intensity ${level}` }).getAttribute("aria-pressed") === "true";
    let startedAt7 = false;
    await show(
      makeStatus("idle"),
      { useLibrary: libraryLoading("room_b") },
      { profile: "room_b", fromCorrection: true, intensity: 7 },
      () => {
        startedAt7 = railAt(7);
      },
    );
    expect(startedAt7).toBe(true);
    await tick(2000);
    await tick(2000);
    expect(rig.moves()).toEqual([
      ["systemwide_enable", { profile: "room_b", output: USB, intensity: null, current_default: "builtin" }],
      ["systemwide_select_profile", { profile_id: "room_b", available: expect.any(Array), intensity: 7 }],
    ]);
    expect(railAt(7)).toBe(true);
  });

  it("renders every slot in its place and nothing for missing ones", async () => {
    const seen: unknown[] = [];
    await show(makeStatus("engaged"), {
      useLibrary: libraryLoading("room_a"),
      Presence: (p) => <span>presence {String(p.inShell)}</span>,
      Graph: (p) => {
        seen.push(p);
        return <span>graph</span>;
      },
      UpdateBanner: () => <span>update</span>,
    });
    expect(screen.getByText("presence true")).toBeTruthy();
    expect(screen.getByText("graph")).toBeTruthy();
    expect(screen.getByText("update")).toBeTruthy();
    expect(seen.at(-1)).toEqual({ loadedSlug: "room_a", intensity: 5, bypassed: false });
  });
});
