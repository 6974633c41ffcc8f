import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setDocumentVisibility } from "../../testing/visibility";

vi.mock("../../native/bridge", () => ({ IN_SHELL: true, invoke: vi.fn() }));

const { ownBuildNumber, parseManifest } = await import("./manifest");
const { createUpdateChecker, bannerVisible, DAY_MS, TICK_MS } = await import("./updateChecker");
const { UpdateBanner, UpdatesSection } = await import("./UpdateViews");

const manifest = (extra: Record<string, unknown> = {}) =>
  JSON.stringify({ schema: 1, version: "2.1.0", build: 15, page: "https://sonmerith.example/releases/15", ...extra });

const NOW = 1_800_000_000_000;

function checker(fetchManifest: () => Promise<string>, options: { inShell?: boolean; ownBuild?: number | null } = {}) {
  let now = NOW;
  const c = createUpdateChecker({
    fetchManifest,
    now: () => now,
    inShell: options.inShell ?? true,
    ownBuild: options.ownBuild === undefined ? 14 : options.ownBuild,
  });
  return { c, setNow: (n: number) => (now = n) };
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe("manifest", () => {
  it("accepts a well-formed manifest with text notes only", () => {
    expect(parseManifest(manifest({ notes: ["Faster", 3, "Fixes"], released: "2026-12-01" }))).toEqual({
      version: "2.1.0",
      build: 15,
      page: "https://sonmerith.example/releases/15",
      notes: ["Faster", "Fixes"],
      released: "2026-12-01",
    });
    expect(parseManifest(manifest())?.notes).toEqual([]);
  });

  it.each([
    ["another host", manifest({ page: "https://elsewhere.example/releases/15" })],
    ["a longer host", manifest({ page: "https://sonmerith.example.evil.test/x" })],
    ["the host without a slash", manifest({ page: "https://sonmerith.example" })],
    ["plain http", manifest({ page: "http://sonmerith.example/releases/15" })],
    ["schema 2", manifest({ schema: 2 })],
    ["schema as text", manifest({ schema: "1" })],
    ["build 15.5", manifest({ build: 15.5 })],
    ["build 0", manifest({ build: 0 })],
    ["build as text", manifest({ build: "15" })],
    ["no version", manifest({ version: 2 })],
    ["notes not a list", manifest({ notes: "x" })],
    ["a list", "[1]"],
    ["not JSON", "<html>"],
    ["empty", ""],
  ])("refuses %s", (_what, text) => {
    expect(parseManifest(text)).toBeNull();
  });

  it.each([
    ["14", 14],
    ["0", null],
    ["", null],
    ["14a", null],
    ["-3", null],
    ["1.5", null],
  ])("own build %s is %s", (text, n) => {
    expect(ownBuildNumber(text)).toBe(n);
  });
});

describe("checks", () => {
  it.each([
    ["a newer build", async () => manifest(), "Build 15 is available."],
    ["the same build", async () => manifest({ build: 14 }), "You're up to date (build 14)."],
    [
      "an unusable manifest",
      async () => manifest({ schema: 2 }),
      "Couldn't read the update information. Try again later.",
    ],
    [
      "a failed fetch",
      async () => {
        throw "https://sonmerith.example/latest.json: status code 503";
      },
      "Couldn't reach sonmerith.example. Check your connection and try again.",
    ],
  ])("a manual check with %s reads its line", async (_what, fetch, line) => {
    const { c } = checker(fetch);
    let seen: string | null = null;
    c.subscribe(() => {
      if (c.getState().checking) seen = c.getState().line;
    });
    await c.check(true);
    expect(seen).toBe("Checking…");
    expect(c.getState().line).toBe(line);
    expect(c.getState().checking).toBe(false);
  });

  it("an accepted manifest stores the time; a later failure keeps the manifest and the time", async () => {
    const fetch = vi.fn(async () => manifest());
    const { c, setNow } = checker(fetch);
    await c.check(false);
    expect(localStorage.getItem("sonmerith.updates.lastCheckMs")).toBe(String(NOW));
    expect(c.getState().line).toBeNull();
    fetch.mockRejectedValue("down");
    setNow(NOW + 5000);
    await c.check(false);
    await c.check(true);
    fetch.mockResolvedValue("garbage");
    await c.check(true);
    expect(c.getState().manifest?.build).toBe(15);
    expect(localStorage.getItem("sonmerith.updates.lastCheckMs")).toBe(String(NOW));
  });

  it("a check while one runs is ignored; inactive checkers never fetch", async () => {
    let finish: (t: string) => void = () => undefined;
    const fetch = vi.fn(() => new Promise<string>((r) => (finish = r)));
    const { c } = checker(fetch);
    const first = c.check(true);
    await c.check(true);
    finish(manifest());
    await first;
    expect(fetch).toHaveBeenCalledTimes(1);
    for (const options of [{ inShell: false }, { ownBuild: null }]) {
      const idle = checker(fetch, options).c;
      idle.attachView();
      await idle.check(true);
      expect(idle.getState().line).toBeNull();
    }
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it("30 s after the first view one automatic check runs when auto is on", async () => {
    vi.useFakeTimers();
    const fetch = vi.fn(async () => manifest());
    const { c } = checker(fetch);
    c.attachView();
    c.attachView();
    await act(async () => void vi.advanceTimersByTime(29_999));
    expect(fetch).not.toHaveBeenCalled();
    await act(async () => void vi.advanceTimersByTime(1));
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(c.getState().line).toBeNull();
  });

  it("a check that comes due while the page is hidden waits and runs as soon as the page is shown", async () => {
    vi.useFakeTimers();
    const fetch = vi.fn(async () => manifest());
    const { c, setNow } = checker(fetch);
    try {
      c.attachView();
      setDocumentVisibility("hidden");
      await act(async () => void vi.advanceTimersByTime(30_000));
      expect(fetch).not.toHaveBeenCalled();
      setDocumentVisibility("visible");
      await act(async () => undefined);
      expect(fetch).toHaveBeenCalledTimes(1);
      // A day later, hidden across several hourly ticks: one check when shown.
      setNow(NOW + DAY_MS);
      setDocumentVisibility("hidden");
      await act(async () => void vi.advanceTimersByTime(3 * TICK_MS));
      expect(fetch).toHaveBeenCalledTimes(1);
      setDocumentVisibility("visible");
      await act(async () => undefined);
      expect(fetch).toHaveBeenCalledTimes(2);
      setDocumentVisibility("hidden");
      setDocumentVisibility("visible");
      await act(async () => undefined);
      expect(fetch).toHaveBeenCalledTimes(2);
    } finally {
      setDocumentVisibility("visible");
    }
  });

  it("with the daily check off neither timer checks, but a manual check works", async () => {
    vi.useFakeTimers();
    localStorage.setItem("sonmerith.updates.auto", "off");
    const fetch = vi.fn(async () => manifest());
    const { c } = checker(fetch);
    c.attachView();
    expect(c.getState().auto).toBe(false);
    await act(async () => void vi.advanceTimersByTime(3 * TICK_MS));
    expect(fetch).not.toHaveBeenCalled();
    await c.check(true);
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["missing", null, 1],
    ["in the future", NOW + 2 * TICK_MS, 1],
    ["a day old", NOW + TICK_MS - DAY_MS, 1],
    ["not finite", "soon", 1],
    ["an hour old", NOW, 0],
  ])("the hourly tick checks when the last check time is %s", async (_what, last, checks) => {
    vi.useFakeTimers();
    const fetch = vi.fn(async () => "not json");
    const { c, setNow } = checker(fetch);
    c.attachView();
    await act(async () => void vi.advanceTimersByTime(30_000));
    expect(fetch).toHaveBeenCalledTimes(1);
    if (last === null) localStorage.removeItem("sonmerith.updates.lastCheckMs");
    else localStorage.setItem("sonmerith.updates.lastCheckMs", String(last));
    setNow(NOW + TICK_MS);
    await act(async () => void vi.advanceTimersByTime(TICK_MS - 30_000));
    expect(fetch).toHaveBeenCalledTimes(1 + checks);
  });

  it("set auto stores on and off and the running timers follow it", async () => {
    vi.useFakeTimers();
    const fetch = vi.fn(async () => manifest());
    const { c } = checker(fetch);
    c.attachView();
    c.setAuto(false);
    expect(localStorage.getItem("sonmerith.updates.auto")).toBe("off");
    await act(async () => void vi.advanceTimersByTime(30_000));
    expect(fetch).not.toHaveBeenCalled();
    c.setAuto(true);
    expect(localStorage.getItem("sonmerith.updates.auto")).toBe("on");
    await act(async () => void vi.advanceTimersByTime(TICK_MS));
    expect(fetch).toHaveBeenCalledTimes(1);
  });
});

describe("banner and section", () => {
  it("shows a newer build; Later stores it and hides it until a newer one arrives", async () => {
    const fetch = vi.fn(async () => manifest());
    const { c } = checker(fetch);
    render(<UpdateBanner checker={c} />);
    expect(screen.queryByRole("status")).toBeNull();
    await act(async () => c.check(false));
    expect(screen.getByRole("status").firstChild?.textContent).toBe("Sonmerith 2.1.0 build 15 is available.");
    const link = screen.getByRole("link", { name: "What’s new and download" });
    expect(link.getAttribute("href")).toBe("https://sonmerith.example/releases/15");
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(localStorage.getItem("sonmerith.updates.dismissedBuild")).toBe("15");
    expect(screen.queryByRole("status")).toBeNull();
    await act(async () => c.check(false));
    expect(screen.queryByRole("status")).toBeNull();
    fetch.mockResolvedValue(manifest({ build: 16, version: "2.2.0", page: "https://sonmerith.example/releases/16" }));
    await act(async () => c.check(false));
    expect(screen.getByRole("status").firstChild?.textContent).toBe("Sonmerith 2.2.0 build 16 is available.");
  });

  it("a build dismissed in an earlier start stays dismissed; equal builds show nothing", async () => {
    localStorage.setItem("sonmerith.updates.dismissedBuild", "15");
    const { c } = checker(async () => manifest());
    render(<UpdateBanner checker={c} />);
    await act(async () => c.check(false));
    expect(c.getState().dismissedBuild).toBe(15);
    expect(screen.queryByRole("status")).toBeNull();
    const same = checker(async () => manifest({ build: 14 })).c;
    await same.check(false);
    expect(bannerVisible(same.getState())).toBe(false);
  });

  it("outside the shell there is no banner and no section", async () => {
    const { c } = checker(async () => manifest(), { inShell: false });
    const { container } = render(
      <>
        <UpdateBanner checker={c} />
        <UpdatesSection checker={c} />
      </>,
    );
    await act(async () => c.check(true));
    expect(container.childNodes.length).toBe(0);
  });

  it("Check now reads Checking… while it runs, then the line and the link to a newer build", async () => {
    let finish: (t: string) => void = () => undefined;
    const { c } = checker(() => new Promise<string>((r) => (finish = r)));
    render(<UpdatesSection checker={c} />);
    expect(screen.getByRole("switch", { name: "Check for updates automatically" }).getAttribute("aria-checked")).toBe(
      "true",
    );
    fireEvent.click(screen.getByRole("button", { name: "Check now" }));
    const busy = screen.getAllByText("Checking…");
    expect(busy.length).toBe(2);
    expect((screen.getByRole("button", { name: "Checking…" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => finish(manifest()));
    expect(screen.getByTestId("update-line").textContent).toBe("Build 15 is available.");
    expect(screen.getByRole("link", { name: "What’s new and download" }).getAttribute("href")).toBe(
      "https://sonmerith.example/releases/15",
    );
    fireEvent.click(screen.getByRole("switch", { name: "Check for updates automatically" }));
    expect(localStorage.getItem("sonmerith.updates.auto")).toBe("off");
  });
});
