// Leaving the audition page while the next page is still on its way: the address already names
// the next page, the audition page is still mounted (the navigation waits for the next page, as
// on a slow machine), and its pending sends must not go out.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { createBrowserRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { auditionRig, makeStatus, READ_ONLY, routeInvoke, USB, type AuditionRig } from "./live/testing/auditionRig";

const boundary = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock("../native/bridge", () => ({ IN_SHELL: true, invoke: boundary.invoke }));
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

vi.setConfig({ testTimeout: 20_000 });

let rig: AuditionRig;
const tick = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const changes = () => rig.sent.filter(([name]) => !READ_ONLY.has(name) && name !== "systemwide_set_bypass_trim");
const pill = (n: number) =>
  within(screen.getByRole("group", { name: "Intensity levels" })).getAllByRole("button")[n - 1] as HTMLElement;

// The next page is not ready until the test says so; until then the navigation keeps showing
// the audition page, exactly as a page that takes long to render does.
let arrive: () => void = () => undefined;
let arrived = false;
function SlowNextPage() {
  if (!arrived) {
    throw new Promise<void>((resolve) => {
      arrive = () => {
        arrived = true;
        resolve();
      };
    });
  }
  return <div data-testid="next-page">next</div>;
}

beforeEach(() => {
  vi.useFakeTimers();
  arrived = false;
  sidecar.listSessions.mockResolvedValue({ sessions: [] });
  sidecar.getSession.mockResolvedValue({});
  sidecar.intensitySummary.mockResolvedValue({ levels: [] });
  sidecar.preview.mockResolvedValue({ session_id: "s", freqs: [], room: {}, corrected: {}, target: {} });
  sidecar.getProfileSettings.mockResolvedValue({});
  sidecar.setProfileSettings.mockResolvedValue(undefined);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  boundary.invoke.mockReset();
  window.history.replaceState(null, "", "/");
});

describe("leaving the audition page on a slow machine", () => {
  it("a pill click, then ← Back to Generate 50 ms later: no level goes out while the next page is still coming", async () => {
    const engaged = makeStatus("engaged", {
      intensity: 4,
      state: { enabled: true, active_profile: "room_a", current_output: USB, intensity: 4 },
    });
    rig = auditionRig(engaged, { new: 7 });
    boundary.invoke.mockImplementation(routeInvoke(rig));
    window.history.replaceState(null, "", "/audition?session=s&profile=new.sonmerith&name=New");
    const router = createBrowserRouter([
      { path: "/audition", element: <AuditionPage /> },
      { path: "/generate", element: <SlowNextPage /> },
    ]);
    render(<RouterProvider router={router} />);
    await tick(0);
    await tick(0);
    expect(screen.getByTestId("live-strip").textContent).toContain("intensity 7.");
    rig.clearSent();

    fireEvent.click(pill(3));
    await tick(50);
    fireEvent.click(screen.getByRole("link", { name: "← Back to Generate" }));
    await tick(0);
    expect(window.location.pathname + window.location.search).toBe("/generate?session=s");
    await tick(500);
    // Still on the way: the audition page is up, and it sent no level.
    expect(screen.getByRole("button", { name: "Activate Profile →" })).toBeTruthy();
    expect(changes()).toEqual([]);

    // The next page arrives: the audition page goes and gives Room A back as it found it.
    act(() => arrive());
    await tick(0);
    await tick(0);
    expect(screen.getByTestId("next-page")).toBeTruthy();
    expect(changes().map(([name, args]) => [name, args.profile_id])).toEqual([["systemwide_select_profile", "room_a"]]);
    expect(rig.status().state.active_profile).toBe("room_a");
    expect(rig.status().intensity).toBe(4);
  });
});
