import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SystemwideStatus } from "../systemwide/types";
import { auditionRig, makeStatus, READ_ONLY, routeInvoke, USB, type AuditionRig } from "./live/testing/auditionRig";
import type { PreviewAnswer, SessionRecord } from "./results/types";

// The native side and the sidecar are replaced at their module boundaries.
const boundary = vi.hoisted(() => ({ invoke: vi.fn(), inShell: true }));
vi.mock("../native/bridge", () => ({
  get IN_SHELL() {
    return boundary.inShell;
  },
  invoke: boundary.invoke,
}));
const sidecar = vi.hoisted(() => ({
  listSessions: vi.fn(),
  getSession: vi.fn(),
  intensitySummary: vi.fn(),
  preview: vi.fn(),
  getProfileSettings: vi.fn(),
  setProfileSettings: vi.fn(),
}));
vi.mock("../api/client", () => ({ api: sidecar }));

const { AuditionPage } = await import("./AuditionPage");

// Each case renders the whole page; on a busy machine the first render alone can pass the
// default five seconds. Timing inside the cases runs on the fake clock, so this bounds nothing.
vi.setConfig({ testTimeout: 20_000 });

let rig: AuditionRig;
const tick = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const changes = () => rig.sent.filter(([name]) => !READ_ONLY.has(name) && name !== "systemwide_set_bypass_trim");
const REAL_SELS = [
  { device_uid: "usb", ch_l: 0, ch_r: 1 },
  { device_uid: "usb", ch_l: 2, ch_r: 3 },
  { device_uid: "builtin", ch_l: 0, ch_r: 1 },
];

const engagedOnRoomA = () =>
  makeStatus("engaged", {
    intensity: 4,
    state: { enabled: true, active_profile: "room_a", current_output: USB, intensity: 4 },
  });

function previewFor(
  level: number,
  metrics: PreviewAnswer["level_metrics"] = { rmse_l: 1.5, rmse_r: 1.5, label: `Level ${level}` },
): PreviewAnswer {
  return {
    session_id: "s1234567890",
    freqs: [20, 100, 1000, 10000],
    room: { avg: [70 + level, 75, 72, 68] },
    corrected: { avg: [73, 74, 74, 73] },
    target: { values: [74, 74, 74, 73] },
    level_metrics: metrics,
  };
}

function Where() {
  const location = useLocation();
  return <div data-testid="where">{location.pathname + location.search}</div>;
}

async function show(url: string, status: SystemwideStatus | null = engagedOnRoomA()) {
  if (status) {
    rig = auditionRig(status, { new: 7 });
    boundary.invoke.mockImplementation(routeInvoke(rig));
  }
  render(
    <MemoryRouter initialEntries={[url]}>
      <Routes>
        <Route path="/audition" element={<AuditionPage />} />
        <Route path="/generate" element={<Where />} />
        <Route path="/" element={<Where />} />
      </Routes>
    </MemoryRouter>,
  );
  await tick(0);
  await tick(0);
}

const URL_NEW = "/audition?session=s&profile=new.sonmerith&name=New";

beforeEach(() => {
  vi.useFakeTimers();
  boundary.inShell = true;
  sidecar.listSessions.mockResolvedValue({ sessions: [] });
  sidecar.getSession.mockResolvedValue({});
  sidecar.intensitySummary.mockResolvedValue({ levels: [] });
  sidecar.preview.mockImplementation(async (_id: string, _points: number, level: number) => previewFor(level));
  sidecar.getProfileSettings.mockResolvedValue({});
  sidecar.setProfileSettings.mockResolvedValue(undefined);
});
afterEach(() => {
  vi.useRealTimers();
  boundary.invoke.mockReset();
  for (const fn of Object.values(sidecar)) fn.mockReset();
});

const strip = () => screen.getByTestId("live-strip");
const pill = (n: number) =>
  within(screen.getByRole("group", { name: "Intensity levels" })).getAllByRole("button")[n - 1] as HTMLElement;

describe("audition page: live takeover", () => {
  it("engaged on Room A at 4: selects New without a level, unmutes, and plays New's own level", async () => {
    await show(URL_NEW);
    expect(changes()).toEqual([
      ["systemwide_select_profile", { profile_id: "new", available: REAL_SELS, intensity: null }],
      ["systemwide_set_mute", { mute: false }],
    ]);
    expect(strip().textContent).toBe("Playing this profile at intensity 7. What you hear is the new correction.");
    expect(pill(7).getAttribute("aria-pressed")).toBe("true");
    expect(sidecar.preview).toHaveBeenLastCalledWith("s", 200, 7);
    expect(screen.getByRole("switch", { name: "Correction" }).textContent).toContain("ON");
  });

  it("two pill clicks 50 ms apart send one level change, the second, 120 ms after the first; the chart follows", async () => {
    await show(URL_NEW);
    rig.clearSent();
    fireEvent.click(pill(2));
    await tick(50);
    fireEvent.click(pill(3));
    await tick(69);
    expect(changes()).toEqual([]);
    await tick(1);
    expect(changes()).toEqual([["systemwide_set_intensity", { intensity: 3, for_profile: "new" }]]);
    await tick(500);
    expect(changes()).toHaveLength(1);
    expect(strip().textContent).toContain("intensity 3.");
    expect(sidecar.preview).toHaveBeenLastCalledWith("s", 200, 3);
  });

  it("← Back to Generate goes to the session's generate page and selects Room A again at its level", async () => {
    await show(URL_NEW);
    rig.clearSent();
    fireEvent.click(screen.getByRole("link", { name: "← Back to Generate" }));
    await tick(0);
    expect(screen.getByTestId("where").textContent).toBe("/generate?session=s");
    expect(changes()).toEqual([
      ["systemwide_select_profile", { profile_id: "room_a", available: REAL_SELS, intensity: null }],
    ]);
    expect(rig.status().state.active_profile).toBe("room_a");
    expect(rig.status().intensity).toBe(4);
  });

  it("a document going away (a plain link out) gives Room A back too", async () => {
    await show(URL_NEW);
    rig.clearSent();
    act(() => {
      window.dispatchEvent(new Event("pagehide"));
    });
    await tick(0);
    expect(rig.sent).toEqual([
      ["systemwide_select_profile", { profile_id: "room_a", available: REAL_SELS, intensity: null }],
    ]);
  });

  it("idle with a remembered output and a healthy driver: enabled on that output, disabled when left unactivated", async () => {
    await show(
      URL_NEW,
      makeStatus("idle", { state: { enabled: false, active_profile: "room_a", current_output: USB, intensity: 5 } }),
    );
    expect(changes()).toEqual([
      ["systemwide_enable", { profile: "new", output: USB, intensity: null, current_default: "builtin" }],
    ]);
    expect(strip().dataset.mode).toBe("live");
    rig.clearSent();
    fireEvent.click(screen.getByRole("link", { name: "← Back to Generate" }));
    await tick(0);
    expect(changes()[0]).toEqual(["systemwide_disable", {}]);
  });

  it("idle without a remembered output: the idle line and no command", async () => {
    await show(
      URL_NEW,
      makeStatus("idle", { state: { enabled: false, active_profile: "room_a", current_output: null, intensity: 5 } }),
    );
    expect(strip().textContent).toBe(
      "Correction is not running yet. Activate, then pick an output on the Control Surface to hear it.",
    );
    expect(changes()).toEqual([]);
    expect(screen.queryByRole("switch", { name: "Correction" })).toBeNull();
  });

  it("Activate Profile → 50 ms after a pill click sends that level first, then lands on the Control Surface with it", async () => {
    await show(URL_NEW);
    rig.clearSent();
    fireEvent.click(pill(9));
    await tick(50);
    fireEvent.click(screen.getByRole("button", { name: "Activate Profile →" }));
    await tick(0);
    await tick(0);
    expect(screen.getByTestId("where").textContent).toBe("/?activated=1&profile=new.sonmerith&intensity=9");
    expect(changes()).toEqual([["systemwide_set_intensity", { intensity: 9, for_profile: "new" }]]);
  });

  it("outside the shell: no strip, no controls, no commands; the pills only change the chart", async () => {
    boundary.inShell = false;
    rig = auditionRig(engagedOnRoomA());
    boundary.invoke.mockImplementation(routeInvoke(rig));
    await show(URL_NEW, null);
    fireEvent.click(pill(8));
    await tick(500);
    expect(screen.queryByTestId("live-strip")).toBeNull();
    expect(rig.sent).toEqual([]);
    expect(sidecar.preview).toHaveBeenLastCalledWith("s", 200, 8);
  });

  it("a trim drag sends a live trim at most every 120 ms and stores it once, 400 ms after the last step", async () => {
    if (typeof window.PointerEvent === "undefined") {
      (window as unknown as { PointerEvent: typeof MouseEvent }).PointerEvent = class extends MouseEvent {};
    }
    await show(URL_NEW);
    expect(sidecar.getProfileSettings).toHaveBeenCalledWith("new");
    rig.clearSent();
    fireEvent.click(screen.getByRole("button", { name: "Bypass trim" }));
    const slider = screen.getByRole("slider", { name: "Bypass trim, dB" });
    fireEvent.pointerDown(slider);
    for (let i = 1; i <= 8; i++) {
      fireEvent.change(slider, { target: { value: String(i / 10) } });
      await tick(40);
    }
    fireEvent.pointerUp(window);
    const trims = () => rig.sent.filter(([n]) => n === "systemwide_set_bypass_trim").map(([, a]) => a.trim_db);
    expect(trims()).toEqual([0.3, 0.6]);
    expect(sidecar.setProfileSettings).not.toHaveBeenCalled();
    await tick(359);
    expect(sidecar.setProfileSettings).not.toHaveBeenCalled();
    await tick(1);
    expect(sidecar.setProfileSettings.mock.calls).toEqual([["new", { bypass_trim_db: 0.8 }]]);
    expect(JSON.stringify(sidecar.setProfileSettings.mock.calls[0]?.[1])).toBe('{"bypass_trim_db":0.8}');
    expect(trims()).toEqual([0.3, 0.6, 0.8]);
    expect(screen.getByRole("button", { name: "Bypass trim" }).textContent).toBe("+0.8 dB");
  });

  it("a bypassed correction offers Turn on, which turns bypass off", async () => {
    await show(
      URL_NEW,
      makeStatus("engaged", {
        bypass: true,
        state: { enabled: true, active_profile: "new", current_output: USB, intensity: 5 },
      }),
    );
    expect(strip().textContent).toContain("Correction is off, so what you hear is your raw room, not this profile.");
    rig.clearSent();
    fireEvent.click(screen.getByRole("button", { name: "Turn on" }));
    await tick(0);
    expect(changes()).toEqual([["systemwide_set_bypass", { bypass: false }]]);
    expect(strip().dataset.mode).toBe("live");
  });
});

describe("audition page: results", () => {
  const openDetails = () => fireEvent.click(screen.getByRole("button", { name: /Details/ }));
  const figure = (title: string) =>
    screen.getByText(title).parentElement?.querySelector(".au-figure-value")?.textContent;

  it.each([
    [{ rmse_l: 1.5, rmse_r: 1.5 }, "Excellent", "1.50 dB"],
    [{ rmse_l: 3.0, rmse_r: 3.02 }, "Fair", "3.01 dB"],
  ])("an RMSE of %o is %s", async (metrics, verdict, rmse) => {
    sidecar.preview.mockResolvedValue(previewFor(5, metrics));
    await show(URL_NEW);
    expect(screen.getByText(verdict).className).toContain("au-verdict");
    openDetails();
    expect(figure("Target Fit (RMSE)")).toBe(rmse);
  });

  it.each([
    [1.24, "\u22121.2 dB", "+1.2 dB"],
    [-1.24, "+1.2 dB", "\u22121.2 dB"],
  ])("a restore gain of %s: Δ vs true bypass %s, loudness match %s", async (gain, delta, match) => {
    sidecar.preview.mockResolvedValue(previewFor(5, { rmse_l: 2, restore_bypass_gain_db: gain }));
    await show(URL_NEW);
    openDetails();
    expect(figure("Δ vs true bypass")).toBe(delta);
    expect(figure("Loudness match")).toBe(match);
  });

  it("a pill reloads the preview only", async () => {
    await show(URL_NEW, makeStatus("engaged", { flag_enabled: false }));
    expect(sidecar.getSession).toHaveBeenCalledTimes(1);
    expect(sidecar.intensitySummary).toHaveBeenCalledTimes(1);
    const before = sidecar.preview.mock.calls.length;
    fireEvent.click(pill(6));
    await tick(0);
    expect(sidecar.preview.mock.calls.length).toBe(before + 1);
    expect(sidecar.preview).toHaveBeenLastCalledWith("s", 200, 6);
    expect(sidecar.getSession).toHaveBeenCalledTimes(1);
    expect(sidecar.intensitySummary).toHaveBeenCalledTimes(1);
  });

  it("an older preview answer never replaces a newer one", async () => {
    const held: Array<() => void> = [];
    sidecar.preview.mockImplementation(
      (_id: string, _p: number, level: number) =>
        new Promise((resolve) => held.push(() => resolve(previewFor(level, { rmse_l: level, label: `L${level}` })))),
    );
    await show(URL_NEW, makeStatus("engaged", { flag_enabled: false }));
    fireEvent.click(pill(2));
    await tick(0);
    held[1]?.();
    await tick(0);
    held[0]?.();
    await tick(0);
    expect(screen.getByText("L2")).toBeTruthy();
    expect(screen.queryByText("L5")).toBeNull();
    expect(screen.queryByText("Updating chart…")).toBeNull();
  });

  it("without a session parameter the first verified or corrected session is loaded", async () => {
    sidecar.listSessions.mockResolvedValue({
      sessions: [
        { id: "a", status: "created" },
        { id: "b", status: "corrected" },
      ],
    });
    await show("/audition", makeStatus("engaged", { flag_enabled: false }));
    expect(sidecar.getSession).toHaveBeenCalledWith("b");
    expect(sidecar.preview).toHaveBeenLastCalledWith("b", 200, 5);
    expect(screen.getByRole("link", { name: "← Back to Generate" }).getAttribute("href")).toBe("/generate?session=b");
  });

  it("with no session at all: the example chart and its note, and a plain way back", async () => {
    await show("/audition", makeStatus("engaged", { flag_enabled: false }));
    expect(screen.getByText("No session yet — showing example data")).toBeTruthy();
    expect(screen.getByTestId("response-chart").dataset.example).toBe("1");
    expect(screen.getByRole("link", { name: "← Back to Generate" }).getAttribute("href")).toBe("/generate");
    expect(screen.getByText("no profile yet")).toBeTruthy();
    expect(sidecar.preview).not.toHaveBeenCalled();
    expect(screen.getByTestId("info-strip").textContent).toContain("Confidence: —No session yet");
    expect(screen.getByTestId("info-strip").textContent).not.toContain("Tone");
  });

  it("a failed preview shows its message and keeps the last chart", async () => {
    await show(URL_NEW, makeStatus("engaged", { flag_enabled: false }));
    expect(screen.getByTestId("response-chart").dataset.example).toBe("0");
    sidecar.preview.mockRejectedValue(new Error("preview exploded"));
    fireEvent.click(pill(3));
    await tick(0);
    expect(screen.getByText("preview exploded").className).toContain("au-amber");
    expect(screen.getByTestId("response-chart").dataset.example).toBe("0");
  });

  it("shows the session, target, taps, confidence, the saved name as text, and the legacy note without per-level data", async () => {
    const session: SessionRecord = {
      target: { name: "room_curve_b" },
      filters: [{ tap_length: 8192 }],
      qualification: { confidence: { overall: 0.876 }, capability: "full" },
    };
    sidecar.getSession.mockResolvedValue(session);
    sidecar.preview.mockResolvedValue({ ...previewFor(5), level_metrics: undefined });
    await show(
      "/audition?session=s&profile=new.sonmerith&name=%3Cb%3EBold%3C%2Fb%3E",
      makeStatus("engaged", { flag_enabled: false }),
    );
    const info = screen.getByTestId("info-strip").textContent;
    expect(info).toContain("Session: s1234567");
    expect(info).toContain("Target: room curve b");
    expect(info).toContain(`Profile: ${(8192).toLocaleString()} taps · zero latency`);
    expect(info).toContain("Confidence: 0.88 — Full");
    const saved = screen.getByTestId("saved-strip");
    expect(saved.textContent).toBe(
      "✓ Saved <b>Bold</b> is in your Sonmerith profiles folder — available in the DAW plugin automatically.",
    );
    expect(saved.querySelector("b")).toBeNull();
    expect(screen.getByTestId("legacy-note").textContent).toBe(
      "! Per-level data unavailable This session was created before the intensity bundle was added — the chart and RMSE are showing level 5 (Balanced) at every tab. Re-run Create Correction on Generate to enable per-level audition.",
    );
    expect(screen.getByText("s1234567.sonmerith")).toBeTruthy();
    expect(screen.getByText("Target (room curve b)")).toBeTruthy();
  });
});
