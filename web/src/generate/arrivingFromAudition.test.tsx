// From the audition page back to the generate page: the audition page gives the correction back
// as it goes (here it turns off the correction it had turned on), and the generate page's first
// decision to turn the sound off must rest on a status read after that, not on one taken before.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { auditionRig, makeStatus, routeInvoke, USB, type AuditionRig } from "../audition/live/testing/auditionRig";
import { fakeSidecar } from "./testing/testSidecar";

const boundary = vi.hoisted(() => ({
  invoke: (...args: unknown[]): Promise<unknown> => Promise.reject(new Error(`no native for ${String(args[0])}`)),
}));
vi.mock("../native/bridge", () => ({ IN_SHELL: true, invoke: (...args: unknown[]) => boundary.invoke(...args) }));
vi.mock("../api/boot", () => ({ apiBase: () => "http://127.0.0.1:8002" }));

const { AuditionPage } = await import("../audition/AuditionPage");
const { GeneratePage } = await import("./GeneratePage");

vi.setConfig({ testTimeout: 20_000 });

const tick = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
let rig: AuditionRig;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  vi.stubGlobal("fetch", fakeSidecar().fetch);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("arriving on the generate page from the audition page", () => {
  it("correction the audition page had turned on is off again, and the generate page never mutes it", async () => {
    // Idle on a remembered output: the audition page turns New on there.
    rig = auditionRig(
      makeStatus("idle", { state: { enabled: false, active_profile: "room_a", current_output: USB, intensity: 5 } }),
    );
    boundary.invoke = routeInvoke(rig) as never;
    const router = createMemoryRouter(
      [
        { path: "/audition", element: <AuditionPage /> },
        { path: "/generate", element: <GeneratePage /> },
      ],
      { initialEntries: ["/audition?session=s&profile=new.sonmerith&name=New"] },
    );
    render(<RouterProvider router={router} />);
    await tick(0);
    await tick(0);
    expect(rig.status().routing.state).toBe("engaged");
    expect(rig.status().state.active_profile).toBe("new");

    fireEvent.click(screen.getByRole("link", { name: "← Back to Generate" }));
    for (let i = 0; i < 5; i += 1) await tick(0);
    expect(router.state.location.pathname).toBe("/generate");
    await tick(4000);
    const mutes = rig.sent.filter(([name]) => name === "systemwide_set_mute");
    expect(mutes).toEqual([]);
    expect(rig.status().routing.state).toBe("idle");
    expect(rig.status().mute).toBe(false);
    expect(
      screen.queryByText("Sound is off while you choose a target. You will hear the new profile on the next screen."),
    ).toBeNull();
  });

  it("correction that plays on after the hand-back is muted once, on the generate page's own reading", async () => {
    const engaged = makeStatus("engaged", {
      intensity: 4,
      state: { enabled: true, active_profile: "room_a", current_output: USB, intensity: 4 },
    });
    rig = auditionRig(engaged, { new: 7 });
    boundary.invoke = routeInvoke(rig) as never;
    const router = createMemoryRouter(
      [
        { path: "/audition", element: <AuditionPage /> },
        { path: "/generate", element: <GeneratePage /> },
      ],
      { initialEntries: ["/audition?session=s&profile=new.sonmerith&name=New"] },
    );
    render(<RouterProvider router={router} />);
    await tick(0);
    await tick(0);
    expect(rig.status().state.active_profile).toBe("new");
    rig.clearSent();

    fireEvent.click(screen.getByRole("link", { name: "← Back to Generate" }));
    for (let i = 0; i < 5; i += 1) await tick(0);
    await tick(4000);
    const names = rig.sent.map(([name]) => name);
    // Room A comes back first; the mute follows a status read after it.
    const given = names.indexOf("systemwide_select_profile");
    const muted = names.indexOf("systemwide_set_mute");
    expect(given).toBeGreaterThanOrEqual(0);
    expect(muted).toBeGreaterThan(given);
    expect(names.slice(given, muted)).toContain("systemwide_status");
    expect(rig.sent.filter(([name]) => name === "systemwide_set_mute")).toEqual([
      ["systemwide_set_mute", { mute: true }],
    ]);
    expect(rig.status().state.active_profile).toBe("room_a");
    expect(rig.status().mute).toBe(true);
  });
});
