import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ProfileEntry } from "../api/client";
import type { SystemwideStatus } from "../systemwide/types";
import { makeStatus, nativeRig, routeInvoke, type NativeRig } from "../systemwide/testing/nativeRig";

// The home page with every part of the Control Surface in place; only the native side (the
// bridge module) and the sidecar (the api client module) are replaced.
const shell = vi.hoisted(() => ({
  invoke: vi.fn(),
  launchAtLogin: { enable: vi.fn(), disable: vi.fn(), isEnabled: vi.fn() },
  appVersion: vi.fn(),
}));
vi.mock("../native/bridge", () => ({ IN_SHELL: true, ...shell }));
const sidecar = vi.hoisted(() => ({
  api: {
    listProfiles: vi.fn(),
    getLastActive: vi.fn(),
    postAppState: vi.fn(),
    postLastActive: vi.fn(),
    getSession: vi.fn(),
    deleteProfile: vi.fn(),
    getProfileSettings: vi.fn(),
    setProfileSettings: vi.fn(),
    getProfileResponse: vi.fn(),
    getPresence: vi.fn(),
  },
  micApi: { getMicLibrary: vi.fn(), deleteMicLibrary: vi.fn() },
  getCatalogStatus: vi.fn(),
}));
vi.mock("../api/client", () => sidecar);

const { HomePage } = await import("../pages/home/HomePage");
const { TooltipProvider } = await import("../shared/tooltips");

if (typeof window.PointerEvent === "undefined") {
  (window as unknown as { PointerEvent: typeof MouseEvent }).PointerEvent = class extends MouseEvent {};
}

const api = sidecar.api;
const entry = (slug: string, name: string): ProfileEntry => ({
  slug,
  filename: `${slug}.sonmerith`,
  size_bytes: 2048,
  file_path: `/home/u/profiles/${slug}.sonmerith`,
  modified_at: 1_700_000_000,
  room_name: name,
  session_id: `s-${slug}`,
  target_curve: "harman",
});
const PROFILES = [entry("room_a", "Room A"), entry("room_b", "Room B")];
const RESPONSE = { freqs: [20, 1000, 20000], before: [0, 1, 2], after: [0, 0, 0], target: [0, 0, 0], source: "room" };

let rig: NativeRig;

const tick = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

/** The app-state and last-active reports sent so far, in order, as [what, body]. */
function reports(): Array<[string, unknown]> {
  const all = [
    ...api.postAppState.mock.calls.map((c, i) => ({
      at: api.postAppState.mock.invocationCallOrder[i],
      r: ["app-state", c[0]] as [string, unknown],
    })),
    ...api.postLastActive.mock.calls.map((c, i) => ({
      at: api.postLastActive.mock.invocationCallOrder[i],
      r: ["last-active", c[0]] as [string, unknown],
    })),
  ];
  return all.sort((x, y) => (x.at ?? 0) - (y.at ?? 0)).map((x) => x.r);
}

const pair = (slug: string, level: number): Array<[string, unknown]> => [
  ["app-state", { active_profile: `${slug}.sonmerith`, intensity: level }],
  ["last-active", { profile: `${slug}.sonmerith`, intensity: level }],
];

async function showHome(
  status: SystemwideStatus = makeStatus("idle", {
    state: { enabled: false, active_profile: null, current_output: null, intensity: 5 },
  }),
  path = "/",
  prepare?: (rig: NativeRig) => void,
) {
  rig = nativeRig(status);
  prepare?.(rig);
  shell.invoke.mockImplementation(routeInvoke(rig));
  const router = createMemoryRouter(
    [
      {
        path: "/",
        element: (
          <TooltipProvider>
            <HomePage />
          </TooltipProvider>
        ),
      },
    ],
    { initialEntries: [path] },
  );
  render(<RouterProvider router={router} />);
  for (let i = 0; i < 4; i += 1) await tick(0);
}

const profileButton = () => document.querySelector(".profile-button") as HTMLButtonElement;

beforeEach(() => {
  vi.useFakeTimers();
  api.listProfiles.mockResolvedValue({ profiles: PROFILES, profile_count: PROFILES.length });
  api.getLastActive.mockResolvedValue({ profile: "room_b.sonmerith", intensity: 5 });
  api.postAppState.mockResolvedValue(undefined);
  api.postLastActive.mockResolvedValue(undefined);
  api.getSession.mockResolvedValue({ id: "s" });
  api.getProfileSettings.mockResolvedValue({});
  api.setProfileSettings.mockResolvedValue(undefined);
  api.getProfileResponse.mockResolvedValue(RESPONSE);
  api.getPresence.mockResolvedValue({ dot: "green", app: null, plugins: [], plugin_count: 0, message: "" });
  sidecar.micApi.getMicLibrary.mockResolvedValue({ empty: true });
  sidecar.getCatalogStatus.mockResolvedValue(null);
  shell.launchAtLogin.enable.mockResolvedValue(undefined);
  shell.launchAtLogin.isEnabled.mockResolvedValue(true);
  shell.appVersion.mockResolvedValue("1.0.0");
});
afterEach(() => {
  vi.useRealTimers();
  for (const fn of [...Object.values(api), shell.invoke, sidecar.micApi.getMicLibrary, sidecar.getCatalogStatus])
    fn.mockReset();
  localStorage.clear();
});

describe("the composed Control Surface", () => {
  it("loads Room B from last-active first, reports it once, and the graph asks for its level 150 ms later", async () => {
    await showHome();
    expect(profileButton().textContent).toContain("Room B");
    expect(reports()).toEqual(pair("room_b", 5));
    expect(api.getProfileResponse).not.toHaveBeenCalled();
    await tick(150);
    expect(api.getProfileResponse.mock.calls).toEqual([["room_b", 5, 200]]);
    expect(screen.getByTestId("response-canvas")).toBeTruthy();

    // A rail click: the graph asks for the new level, the level is reported once with Room B.
    fireEvent.click(screen.getByRole("button", { name: "Intensity 8" }));
    await tick(0);
    expect(reports()).toEqual([...pair("room_b", 5), ...pair("room_b", 8)]);
    await tick(150);
    expect(api.getProfileResponse.mock.calls).toEqual([
      ["room_b", 5, 200],
      ["room_b", 8, 200],
    ]);
    expect(rig.moves()).toEqual([["systemwide_set_intensity", { intensity: 8, for_profile: "room_b" }]]);
  });

  it("+ New Profile from the profile menu: closing its chooser gives the focus back to the menu's button", async () => {
    await showHome();
    profileButton().focus();
    fireEvent.click(profileButton());
    const menu = screen.getByTestId("profile-menu");
    within(menu).getByRole("button", { name: "+ New Profile" }).focus();
    fireEvent.click(within(menu).getByRole("button", { name: "+ New Profile" }));
    await tick(0);
    expect(screen.queryByTestId("profile-menu")).toBeNull();
    const chooser = screen.getByRole("dialog", { name: "Create New Profile" });
    fireEvent.click(within(chooser).getByRole("button", { name: "Close" }));
    await tick(0);
    expect(screen.queryByRole("dialog", { name: "Create New Profile" })).toBeNull();
    expect(document.activeElement).toBe(profileButton());
  });

  it("the loaded profile's row is the current one as a state, its ✓ drawn but not read", async () => {
    await showHome();
    fireEvent.click(profileButton());
    const menu = screen.getByTestId("profile-menu");
    const loaded = within(menu).getByRole("button", { name: /Room B/ });
    expect(loaded.getAttribute("aria-current")).toBe("true");
    expect(loaded.textContent).toContain("✓");
    expect(within(menu).queryByRole("button", { name: /✓/ })).toBeNull();
    expect(within(menu).getByText("Room A").closest("button")?.hasAttribute("aria-current")).toBe(false);
  });

  it("picking Room A in the profile menu loads it and sends the controller's profile selection", async () => {
    await showHome();
    rig.clearSent();
    fireEvent.click(profileButton());
    const menu = screen.getByTestId("profile-menu");
    fireEvent.click(within(menu).getByText("Room A"));
    await tick(0);
    await tick(0);
    expect(screen.queryByTestId("profile-menu")).toBeNull();
    expect(profileButton().textContent).toContain("Room A");
    const select = rig.moves().filter(([name]) => name === "systemwide_select_profile");
    expect(select).toEqual([
      ["systemwide_select_profile", { profile_id: "room_a", available: expect.any(Array), intensity: null }],
    ]);
    expect(reports()).toEqual([...pair("room_b", 5), ...pair("room_a", 5)]);
    await tick(150);
    expect(api.getProfileResponse.mock.calls.at(-1)).toEqual(["room_a", 5, 200]);
  });

  it("a rail drag reports nothing while it runs and exactly one pair at its end", async () => {
    await showHome();
    const rail = screen.getByRole("group", { name: "Intensity" });
    fireEvent.pointerDown(rail, { button: 0, clientY: 0, pointerId: 1 });
    fireEvent.pointerMove(rail, { clientY: 0, pointerId: 1 });
    await tick(200);
    expect(reports()).toEqual(pair("room_b", 5));
    fireEvent.pointerUp(rail, { clientY: 0, pointerId: 1 });
    await tick(0);
    // The rail has no height here, so the pointer sits on the top step.
    expect(reports()).toEqual([...pair("room_b", 5), ...pair("room_b", 10)]);
    await tick(2500);
    expect(reports()).toHaveLength(4);
  });

  it("a drag that ends on the level it started from still reports once", async () => {
    await showHome(
      makeStatus("idle", {
        intensity: 10,
        state: { enabled: false, active_profile: null, current_output: null, intensity: 10 },
      }),
    );
    const before = reports().length;
    expect(reports().slice(-2)).toEqual(pair("room_b", 10));
    const rail = screen.getByRole("group", { name: "Intensity" });
    fireEvent.pointerDown(rail, { button: 0, clientY: 0, pointerId: 1 });
    fireEvent.pointerUp(rail, { clientY: 0, pointerId: 1 });
    await tick(0);
    expect(reports().slice(before)).toEqual(pair("room_b", 10));
  });

  it("a profile engaged from the tray is loaded and reported, not pushed back", async () => {
    const engaged = makeStatus("engaged", {
      state: { enabled: true, active_profile: "room_a", current_output: null, intensity: 5 },
    });
    await showHome(engaged);
    // The page's own first choice (Room B) is pushed to the native side once.
    expect(
      rig
        .moves()
        .filter(([name]) => name === "systemwide_select_profile")
        .map(([, a]) => a.profile_id),
    ).toEqual(["room_b"]);
    expect(rig.status().state.active_profile).toBe("room_b");
    // The next poll confirms it; only then is a different engaged profile a change made elsewhere.
    await tick(2000);
    rig.clearSent();
    rig.patch({}, { active_profile: "room_a" });
    await tick(2000);
    await tick(0);
    expect(profileButton().textContent).toContain("Room A");
    expect(reports().slice(-2)).toEqual(pair("room_a", 5));
    expect(rig.moves().filter(([name]) => name === "systemwide_select_profile")).toEqual([]);
  });

  it("with no last-active profile it loads the one the native side engaged at start and selects nothing", async () => {
    api.getLastActive.mockResolvedValue({});
    const engagedB = makeStatus("engaged", {
      state: { enabled: true, active_profile: "room_b", current_output: null, intensity: 5 },
    });
    // The status answers only after the profile list and the last-active read: the library
    // must wait for it instead of loading the first record of the list.
    await showHome(engagedB, "/", (r) => r.hold("systemwide_status"));
    expect(reports()).toEqual([]);
    rig.release("systemwide_status");
    for (let i = 0; i < 4; i += 1) await tick(0);
    expect(profileButton().textContent).toContain("Room B");
    await tick(6000);
    expect(rig.moves().filter(([name]) => name === "systemwide_select_profile")).toEqual([]);
    expect(rig.status().state.active_profile).toBe("room_b");
    expect(reports()).toEqual(pair("room_b", 5));
  });

  it("the menu refuses to delete the loaded profile and the one playing systemwide, each with its reason", async () => {
    const engaged = makeStatus("engaged", {
      state: { enabled: true, active_profile: "room_a", current_output: null, intensity: 5 },
    });
    await showHome(engaged, "/", (r) => r.hold("systemwide_select_profile"));
    expect(profileButton().textContent).toContain("Room B");
    fireEvent.click(profileButton());
    const menu = screen.getByTestId("profile-menu");
    const deletes = within(menu).getAllByRole("button", { name: /first\.$/ }) as HTMLButtonElement[];
    expect(deletes.map((b) => [b.disabled, b.getAttribute("aria-label")])).toEqual([
      [true, "This profile is playing systemwide right now — switch to another one first."],
      [true, "This profile is loaded right now — switch to another one first."],
    ]);
  });

  it("the gear opens Settings; closing it 50 ms after a dim move sends the amount at once", async () => {
    await showHome();
    rig.clearSent();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    await tick(0);
    const dialog = screen.getByRole("dialog", { name: "Settings" });
    const monitoring = within(dialog).getByRole("heading", { name: "Monitoring" }).closest("section") as HTMLElement;
    fireEvent.change(within(monitoring).getByRole("slider", { name: "Dim amount" }), { target: { value: "35" } });
    await tick(50);
    expect(rig.changes()).toEqual([]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog", { name: "Settings" })).toBeNull();
    expect(rig.changes()).toEqual([["systemwide_set_dim_amount", { amount_db: -35 }]]);
    await tick(500);
    expect(rig.changes()).toEqual([["systemwide_set_dim_amount", { amount_db: -35 }]]);
  });

  it("the presence chip names the plug-ins' profiles from the library's records", async () => {
    api.getPresence.mockResolvedValue({
      dot: "amber",
      app: null,
      plugins: [{ active_profile: "room_a.sonmerith" }, { active_profile: "x.sonmerith" }],
      plugin_count: 2,
      message: "",
    });
    await showHome();
    const chip = screen.getByTestId("presence-chip");
    expect(chip.textContent).toBe("○ Plugin mismatch");
    fireEvent.mouseEnter(chip.closest(".relative") as HTMLElement);
    expect(screen.getByRole("tooltip").textContent).toBe("• Room A\n• x.sonmerith (not in your profiles)");
  });

  it("a remembered profile that is gone shows the restore notice and loads the first; the target chip follows", async () => {
    api.getLastActive.mockResolvedValue({ profile: "gone.sonmerith" });
    await showHome();
    expect(screen.getByText('Last room "gone" is no longer available — showing Room A.')).toBeTruthy();
    expect(profileButton().textContent).toContain("Room A");
    const bottom = document.querySelector(".cs-bottom") as HTMLElement;
    expect(bottom.textContent).toContain("|Harman");
    expect(bottom.textContent?.match(/\|/g)).toHaveLength(1);
  });

  it("the welcome screen's gear opens the same Settings dialog", async () => {
    api.listProfiles.mockResolvedValue({ profiles: [], profile_count: 0 });
    await showHome();
    expect(screen.getByText("Welcome to Sonmerith")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    await tick(0);
    const dialog = screen.getByRole("dialog", { name: "Settings" });
    expect(within(dialog).getByText("No profiles yet.")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog", { name: "Settings" })).toBeNull();
  });
});
