import { act, configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SystemwideStatus } from "../../systemwide/types";

// waitFor and the findBy queries end on the DOM change they wait for; Testing Library's own 1 s
// budget judged the machine's speed. Just inside the case's own limit, so a wait that never ends
// still fails with its own account of the page.
configure({ asyncUtilTimeout: 55_000 });

type Handler = (args: Record<string, unknown>) => unknown;
const handlers = new Map<string, Handler>();
const invoke = vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
  const handler = handlers.get(command);
  if (!handler) throw new Error(`unexpected command ${command}`);
  return handler(args);
});
const launchAtLogin = { enable: vi.fn(), disable: vi.fn(), isEnabled: vi.fn() };
vi.mock("../../native/bridge", () => ({
  IN_SHELL: true,
  invoke,
  launchAtLogin,
  appVersion: () => invoke("app.version"),
}));

const api = { listProfiles: vi.fn() };
const micApi = { getMicLibrary: vi.fn(), deleteMicLibrary: vi.fn() };
const getCatalogStatus = vi.fn();
vi.mock("../../api/client", () => ({ api, micApi, getCatalogStatus }));

const { SettingsDialog } = await import("./SettingsDialog");
const { DriverSection } = await import("./DriverSection");
const { HeadphoneDatabaseSection } = await import("./HeadphoneDatabaseSection");
const { ProfilesSection } = await import("./ProfilesSection");
const { MicSection } = await import("./MicSection");
const { AboutSection } = await import("./AboutSection");
const { TooltipProvider } = await import("../../shared/tooltips");
const rules = await import("./settingsRules");
const catalog = await import("./catalog");
const { createUpdateChecker } = await import("../updates/updateChecker");

function status(state: Record<string, unknown> = {}, extra: Partial<SystemwideStatus> = {}): SystemwideStatus {
  return {
    flag_enabled: true,
    is_engaged: false,
    routing: { state: "idle" },
    intensity: 5,
    bypass: false,
    mono: false,
    output_gain_db: 0,
    dim: false,
    dim_amount_db: -20,
    bypass_trim_db: 0,
    bypass_trim_max_db: 3,
    mute: false,
    state: { enabled: false, active_profile: null, current_output: null, intensity: 5, ...state },
    profile_outputs: {},
    ...extra,
  };
}

const sent = (command: string) => invoke.mock.calls.filter((c) => c[0] === command).map((c) => c[1]);

beforeEach(() => {
  handlers.clear();
  invoke.mockClear();
  for (const fn of [
    ...Object.values(launchAtLogin),
    api.listProfiles,
    micApi.getMicLibrary,
    micApi.deleteMicLibrary,
    getCatalogStatus,
  ]) {
    fn.mockReset();
  }
  handlers.set("systemwide_status", () => status());
  handlers.set("systemwide_driver_status", () => ({ installed: true, healthy: true }));
  handlers.set("systemwide_set_auto_prefs", () => status());
  handlers.set("systemwide_set_dim_amount", () => status());
  handlers.set("app.version", () => "1.2.3");
  launchAtLogin.isEnabled.mockResolvedValue(true);
  launchAtLogin.enable.mockResolvedValue(undefined);
  launchAtLogin.disable.mockResolvedValue(undefined);
  api.listProfiles.mockResolvedValue({ profiles: [], profile_count: 0 });
  micApi.getMicLibrary.mockResolvedValue({ empty: true });
  getCatalogStatus.mockResolvedValue(null);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  localStorage.clear();
});

describe("driver and automation", () => {
  it.each([
    [null, "Checking driver…", null],
    [{ installed: true, healthy: true, detail: "fine" }, "Installed ✓", null],
    [{ installed: true, healthy: false, detail: "stale plug-in" }, "Driver error", "stale plug-in"],
    [{ installed: false, healthy: false, detail: "driver probe failed" }, "Not installed", "driver probe failed"],
  ])("driver %o reads %s", async (driver, line, detail) => {
    if (driver === null) handlers.set("systemwide_driver_status", () => new Promise(() => undefined));
    else handlers.set("systemwide_driver_status", () => driver);
    const { container } = render(<DriverSection inShell />);
    await screen.findByText(line);
    expect(container.querySelector(".settings-warn")?.textContent ?? null).toBe(detail);
    expect(screen.getByText("Installed with the app")).toBeTruthy();
  });

  it("with no saved preferences both switches show on", async () => {
    render(<DriverSection inShell />);
    await screen.findByText("Installed ✓");
    for (const name of ["Auto-activate on launch", "Auto-revert on close"]) {
      expect(screen.getByRole("switch", { name }).getAttribute("aria-checked")).toBe("true");
    }
    expect(screen.getByText("Hand the audio back to your normal output when Sonmerith quits.")).toBeTruthy();
  });

  it.each([
    [
      "Auto-activate on launch",
      { auto_activate: false, auto_revert: null },
      { auto_activate: false, auto_revert: true },
    ],
    ["Auto-revert on close", { auto_activate: null, auto_revert: false }, { auto_activate: true, auto_revert: false }],
  ])("a click on %s sends %o and shows what the native side then holds", async (name, args, held) => {
    let saved: Record<string, unknown> = { auto_activate: true, auto_revert: true };
    handlers.set("systemwide_status", () => status(saved));
    handlers.set("systemwide_set_auto_prefs", () => {
      saved = held;
      return status(saved);
    });
    render(<DriverSection inShell />);
    await screen.findByText("Installed ✓");
    const polls = sent("systemwide_status").length;
    fireEvent.click(screen.getByRole("switch", { name }));
    expect(screen.getByRole("switch", { name }).getAttribute("aria-checked")).toBe("false");
    await waitFor(() => expect(sent("systemwide_status").length).toBe(polls + 1));
    expect(sent("systemwide_set_auto_prefs")).toEqual([args]);
    expect(screen.getByRole("switch", { name }).getAttribute("aria-checked")).toBe("false");
    if (name === "Auto-revert on close") {
      expect(
        screen.getByText("Off: your Mac stays on Sonmerith Audio — silent — until Sonmerith runs again."),
      ).toBeTruthy();
    }
  });

  it("a failed change falls back to the native value after the refresh", async () => {
    handlers.set("systemwide_set_auto_prefs", () => {
      throw "systemwide state lock poisoned";
    });
    render(<DriverSection inShell />);
    await screen.findByText("Installed ✓");
    fireEvent.click(screen.getByRole("switch", { name: "Auto-activate on launch" }));
    await waitFor(() =>
      expect(screen.getByRole("switch", { name: "Auto-activate on launch" }).getAttribute("aria-checked")).toBe("true"),
    );
  });

  it("the login switch waits for the known state, then a click switches it and stores user", async () => {
    let answer: (on: boolean) => void = () => undefined;
    launchAtLogin.isEnabled.mockReturnValue(new Promise((r) => (answer = r)));
    render(<DriverSection inShell />);
    const login = screen.getByRole("switch", { name: "Start Sonmerith at login" });
    expect([login.getAttribute("aria-checked"), (login as HTMLButtonElement).disabled]).toEqual(["false", true]);
    await act(async () => answer(true));
    expect([login.getAttribute("aria-checked"), (login as HTMLButtonElement).disabled]).toEqual(["true", false]);
    fireEvent.click(login);
    await waitFor(() => expect(localStorage.getItem("sonmerith.autostart.initialized")).toBe("user"));
    expect(launchAtLogin.disable).toHaveBeenCalledTimes(1);
    expect(login.getAttribute("aria-checked")).toBe("false");
  });

  it("a failed login change falls back to the known state and stores nothing", async () => {
    launchAtLogin.isEnabled.mockRejectedValue(new Error("no"));
    launchAtLogin.enable.mockRejectedValue(new Error("denied"));
    render(<DriverSection inShell />);
    const login = screen.getByRole("switch", { name: "Start Sonmerith at login" });
    await waitFor(() => expect((login as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(login);
    expect(login.getAttribute("aria-checked")).toBe("true");
    await waitFor(() => expect(login.getAttribute("aria-checked")).toBe("false"));
    expect(localStorage.getItem("sonmerith.autostart.initialized")).toBeNull();
  });

  it("outside the shell: the fixed panel and no command", () => {
    render(<DriverSection inShell={false} />);
    expect(screen.getByText("Ships with the macOS app")).toBeTruthy();
    expect(
      screen.getByText(
        "Systemwide correction routes all audio through Sonmerith. Auto-activates on launch, auto-reverts on close. Not part of this pre-release build.",
      ),
    ).toBeTruthy();
    expect(screen.queryByRole("switch")).toBeNull();
    expect(launchAtLogin.isEnabled).not.toHaveBeenCalled();
  });
});

describe("profiles, mic and about", () => {
  it.each([
    [
      [
        { filename: "a.sonmerith", size_bytes: 1_536_000 },
        { filename: "b.sonmerith", size_bytes: 10, file_path: "/home/u/profiles/b.sonmerith" },
      ],
      "/home/u/profiles/",
    ],
    [
      [{ filename: "c.sonmerith", size_bytes: 1, file_path: "C:\\Users\\u\\Profiles\\c.sonmerith" }],
      "C:\\Users\\u\\Profiles\\",
    ],
    [[{ filename: "d.sonmerith", size_bytes: 1 }], null],
  ])("the storage folder of %o is %s", (entries, folder) => {
    expect(rules.storageFolder(entries as Array<{ file_path?: unknown }>)).toBe(folder);
  });

  it("lists every entry with its size, copies the folder and reads Copied! for 1.5 s", async () => {
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    api.listProfiles.mockResolvedValue({
      profiles: [
        { slug: "a", filename: "a.sonmerith", size_bytes: 1_536_000, file_path: "/data/profiles/a.sonmerith" },
        { slug: "bad", filename: "bad.sonmerith", size_bytes: 512, parse_error: "x" },
      ],
    });
    render(<ProfilesSection />);
    expect(screen.getByText("Loading…")).toBeTruthy();
    expect(await screen.findByText("1500 KB")).toBeTruthy();
    expect(screen.getByText("bad.sonmerith").nextElementSibling?.textContent).toBe("1 KB");
    expect(screen.getByText("/data/profiles/")).toBeTruthy();
    vi.useFakeTimers();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy path" })));
    expect(writeText).toHaveBeenCalledWith("/data/profiles/");
    expect(screen.getByRole("button", { name: "Copied!" })).toBeTruthy();
    act(() => void vi.advanceTimersByTime(1499));
    expect(screen.getByRole("button", { name: "Copied!" })).toBeTruthy();
    act(() => void vi.advanceTimersByTime(1));
    expect(screen.getByRole("button", { name: "Copy path" })).toBeTruthy();
  });

  it("a failing list shows no profiles and a disabled copy", async () => {
    api.listProfiles.mockRejectedValue(new Error("down"));
    render(<ProfilesSection />);
    expect(await screen.findByText("No profiles yet.")).toBeTruthy();
    expect(screen.getByText("Your Sonmerith profiles folder")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Copy path" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    [1_700_000_000, new Date(1_700_000_000_000).toLocaleDateString()],
    ["1700000000", new Date(1_700_000_000_000).toLocaleDateString()],
    ["2024-03-05T10:00:00Z", new Date("2024-03-05T10:00:00Z").toLocaleDateString()],
    ["yesterday", null],
    [null, null],
  ])("imported_at %o reads %s", (value, date) => {
    expect(rules.importedDate(value)).toBe(date);
  });

  it("a saved mic shows its label, serial and date; Remove asks, then removes", async () => {
    micApi.getMicLibrary.mockResolvedValue({
      entry: { model_label: "UMIK-1", serial: "700-1234", imported_at: "2024-03-05T10:00:00Z" },
    });
    micApi.deleteMicLibrary.mockResolvedValue({});
    render(<MicSection />);
    expect((await screen.findByTestId("mic-label")).textContent).toBe("UMIK-1 · SN 700-1234");
    expect(screen.getByText(`cal imported ${new Date("2024-03-05T10:00:00Z").toLocaleDateString()}`)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    expect(screen.getByText(rules.REMOVE_MIC_QUESTION)).toBeTruthy();
    // The question opens on the safe answer.
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Keep" }));
    fireEvent.click(screen.getByRole("button", { name: "Keep" }));
    expect(micApi.deleteMicLibrary).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    expect(await screen.findByText("No mic saved")).toBeTruthy();
    expect(screen.getByText("Set during your next capture")).toBeTruthy();
    expect(micApi.deleteMicLibrary).toHaveBeenCalledTimes(1);
  });

  it("a failed removal keeps the mic and closes the confirmation; a failed read shows none", async () => {
    micApi.getMicLibrary.mockResolvedValueOnce({ entry: { model_label: "Mic", imported_at: 0 } });
    micApi.deleteMicLibrary.mockRejectedValue(new Error("HTTP 500"));
    const view = render(<MicSection />);
    expect((await screen.findByTestId("mic-label")).textContent).toBe("Mic");
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(screen.queryByText(rules.REMOVE_MIC_QUESTION)).toBeNull());
    expect(screen.getByTestId("mic-label").textContent).toBe("Mic");
    view.unmount();
    micApi.getMicLibrary.mockRejectedValue(new Error("HTTP 500"));
    render(<MicSection />);
    expect(await screen.findByText("No mic saved")).toBeTruthy();
  });

  it.each([
    [true, "Sonmerith v1.2.3 · build 14"],
    [false, "Sonmerith "],
  ])("about in the shell %s reads %s", async (inShell, text) => {
    render(<AboutSection inShell={inShell} />);
    await waitFor(() => expect(screen.getByTestId("about-version").textContent).toBe(text));
    expect(screen.getByText("Setup guide").closest("a")?.getAttribute("href")).toBe("https://sonmerith.example/guide");
    expect(screen.getByText("Contact support").closest("a")?.getAttribute("href")).toBe(
      "mailto:support@sonmerith.example",
    );
  });
});

describe("dim amount in the dialog", () => {
  const slider = () => screen.getByRole("slider", { name: "Dim amount" }) as HTMLInputElement;

  it("sits under Monitoring; closing the dialog 50 ms after a move sends at once, and only once", async () => {
    vi.useFakeTimers();
    const view = render(
      <TooltipProvider>
        <SettingsDialog open onClose={() => undefined} inShell updateChecker={inactiveChecker()} />
      </TooltipProvider>,
    );
    await act(async () => undefined);
    const monitoring = screen.getByRole("heading", { name: "Monitoring" }).closest("section") as HTMLElement;
    expect(within(monitoring).getByRole("slider", { name: "Dim amount" })).toBe(slider());
    expect(sent("systemwide_status").length).toBeGreaterThan(0);
    fireEvent.change(slider(), { target: { value: "42" } });
    act(() => void vi.advanceTimersByTime(50));
    expect(sent("systemwide_set_dim_amount")).toEqual([]);
    view.rerender(
      <TooltipProvider>
        <SettingsDialog open={false} onClose={() => undefined} inShell updateChecker={inactiveChecker()} />
      </TooltipProvider>,
    );
    expect(sent("systemwide_set_dim_amount")).toEqual([{ amount_db: -42 }]);
    act(() => void vi.advanceTimersByTime(500));
    expect(sent("systemwide_set_dim_amount")).toEqual([{ amount_db: -42 }]);
  });

  it("outside the shell the dialog's slider neither reads nor sends", async () => {
    vi.useFakeTimers();
    render(
      <TooltipProvider>
        <SettingsDialog open onClose={() => undefined} inShell={false} updateChecker={inactiveChecker()} />
      </TooltipProvider>,
    );
    await act(async () => undefined);
    invoke.mockClear();
    fireEvent.change(slider(), { target: { value: "12" } });
    // Past the 120 ms a move waits before it is sent inside the shell.
    act(() => void vi.advanceTimersByTime(150));
    expect(sent("systemwide_set_dim_amount")).toEqual([]);
    expect(sent("systemwide_status")).toEqual([]);
    expect(screen.getByTestId("dim-amount-value").textContent).toBe("−12 dB");
  });
});

describe("headphone database", () => {
  const st = (extra: Record<string, unknown>) =>
    catalog.readCatalogStatus({ active_source: "bundled", entry_count: 780, ...extra });

  it.each([
    [undefined, "Loading…"],
    [null, "Database details are unavailable."],
    [st({ entry_count: 0 }), "No headphone database loaded."],
    [st({ active_version: "2024.01" }), "780 models · built-in database (2024.01)"],
    [st({ active_source: "refreshed", active_version: "2024.05" }), "780 models · updated database (2024.05)"],
    [st({ active_source: "mirror", active_version: "9" }), "780 models"],
    [st({}), "780 models · built-in database"],
  ])("status %o reads %s", (status, line) => {
    expect(catalog.catalogStatusLine(status)).toBe(line);
  });

  it.each([
    [[]],
    ["x"],
    [{ entry_count: 3 }],
    [{ active_source: "", entry_count: 3 }],
    [{ active_source: "bundled", entry_count: "3" }],
  ])("%o is no status", (answer) => {
    expect(catalog.readCatalogStatus(answer)).toBeNull();
  });

  it.each([
    [
      { status: "updated", version: "2024.05", assets_failed: 0 },
      st({ entry_count: 812 }),
      { tone: "ok", text: "Updated to 2024.05 — 812 models." },
    ],
    [
      { status: "updated", version: "v2", assets_failed: 2 },
      st({ entry_count: 0 }),
      {
        tone: "ok",
        text: "Updated to v2.",
        note: "Some artwork did not download; those models show generic art until the next update.",
      },
    ],
    [{ status: "up_to_date", version: "2024.05" }, st({}), { tone: "quiet", text: "Already up to date (2024.05)." }],
    [
      { status: "updated", version: "v3" },
      st({ runtime_rejection: "signature mismatch" }),
      {
        tone: "warn",
        text: "Still using the built-in database: signature mismatch.",
      },
    ],
    [
      { status: "updated", version: "v3" },
      st({ runtime_rejection: "Too old!" }),
      { tone: "warn", text: "Still using the built-in database: Too old!" },
    ],
  ])("result %o with %o gives %o", (result, status, notice) => {
    expect(catalog.refreshNotice(result, status)).toEqual(notice);
  });

  it.each([
    [
      { kind: "transport", message: "connection refused" },
      "Could not reach the update server. Check your connection and try again.",
      "connection refused",
    ],
    [
      { kind: "verify", message: "sha mismatch" },
      "The download did not match what the server promised, so nothing was changed.",
      "sha mismatch",
    ],
    [{ kind: "io", message: "disk full" }, "The update could not be saved to this Mac.", "disk full"],
    [{ kind: "busy", message: "Another refresh is running" }, "Another refresh is running", undefined],
    [new Error("panicked"), "panicked", undefined],
    [{ kind: "transport" }, "[object Object]", undefined],
  ])("failure %o shows %s", (error, text, detail) => {
    expect(catalog.failureNotice(error)).toEqual(
      detail === undefined ? { tone: "warn", text } : { tone: "warn", text, detail },
    );
  });

  it("a refresh sends the built-in version as hint, then reads the status again and shows both", async () => {
    getCatalogStatus
      .mockResolvedValueOnce({
        active_source: "bundled",
        active_version: "2024.01",
        bundled_version: "2024.01",
        entry_count: 780,
      })
      .mockResolvedValueOnce({
        active_source: "refreshed",
        active_version: "2024.05",
        bundled_version: "2024.01",
        entry_count: 812,
      });
    let finish: (v: unknown) => void = () => undefined;
    handlers.set("catalog_refresh", () => new Promise((r) => (finish = r)));
    render(<HeadphoneDatabaseSection inShell />);
    expect(await screen.findByText("780 models · built-in database (2024.01)")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Update headphone database" }));
    const busy = screen.getByRole("button", { name: "Checking…" }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    await act(async () => finish({ status: "updated", version: "2024.05", assets_failed: 0 }));
    expect(sent("catalog_refresh")).toEqual([{ installed_hint: "2024.01" }]);
    expect(screen.getByTestId("catalog-line").textContent).toBe("812 models · updated database (2024.05)");
    expect(screen.getByTestId("catalog-notice").textContent).toBe("Updated to 2024.05 — 812 models.");
    expect(screen.getByTestId("catalog-notice").className).toBe("settings-notice ok");
    expect(screen.getByRole("button", { name: "Update headphone database" })).toBeTruthy();
  });

  it("a transport failure shows the fixed sentence and the message; no status sends a null hint", async () => {
    handlers.set("catalog_refresh", () => {
      throw { kind: "transport", message: "https://mirror/x: status code 503" };
    });
    render(<HeadphoneDatabaseSection inShell />);
    await screen.findByText("Database details are unavailable.");
    fireEvent.click(screen.getByRole("button", { name: "Update headphone database" }));
    await screen.findByText("Could not reach the update server. Check your connection and try again.");
    expect(screen.getByText("https://mirror/x: status code 503")).toBeTruthy();
    expect(sent("catalog_refresh")).toEqual([{ installed_hint: null }]);
  });

  it("outside the shell: the status but no button", async () => {
    getCatalogStatus.mockResolvedValue({ active_source: "bundled", entry_count: 5 });
    render(<HeadphoneDatabaseSection inShell={false} />);
    expect(await screen.findByText("5 models · built-in database")).toBeTruthy();
    expect(screen.queryByRole("button")).toBeNull();
  });
});

function inactiveChecker() {
  return createUpdateChecker({ fetchManifest: async () => "", now: () => 0, inShell: false, ownBuild: 14 });
}

describe("the dialog", () => {
  it("shows its sections in order, reads them on opening and closes by ✕ and the overlay", async () => {
    const onClose = vi.fn();
    render(
      <TooltipProvider>
        <SettingsDialog open onClose={onClose} inShell updateChecker={inactiveChecker()} />
      </TooltipProvider>,
    );
    const dialog = screen.getByRole("dialog", { name: "Settings" });
    expect([...dialog.querySelectorAll("h3")].map((h) => h.textContent)).toEqual([
      "Sonmerith Audio Driver",
      "Profiles",
      "Measurement mic",
      "Monitoring",
      "Interface",
      "Headphone database",
      "Headphone data",
      "About",
    ]);
    await waitFor(() => expect(getCatalogStatus).toHaveBeenCalledTimes(1));
    expect(api.listProfiles).toHaveBeenCalledTimes(1);
    expect(micApi.getMicLibrary).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(dialog);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(screen.getByTestId("settings-overlay"));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onClose).toHaveBeenCalledTimes(2);
    const licence = within(dialog).getByTestId("autoeq-notice").textContent ?? "";
    expect(licence.startsWith("MIT License")).toBe(true);
  });

  it("the tooltips switch stores the preference", async () => {
    render(
      <TooltipProvider>
        <SettingsDialog open onClose={() => undefined} inShell={false} updateChecker={inactiveChecker()} />
      </TooltipProvider>,
    );
    const tips = screen.getByRole("switch", { name: "Show tooltips" });
    expect(tips.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(tips);
    expect(localStorage.getItem("sonmerith.tooltipsEnabled")).toBe("0");
    expect(tips.getAttribute("aria-checked")).toBe("false");
    await act(async () => undefined);
  });

  it("renders nothing when closed", () => {
    const { container } = render(<SettingsDialog open={false} onClose={() => undefined} />);
    expect(container.childNodes.length).toBe(0);
  });
});
