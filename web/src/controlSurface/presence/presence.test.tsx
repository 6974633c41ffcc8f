import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeProfileRecord } from "../library/profileRecords";
import { deferred } from "../../testing/deferred";
import { setDocumentVisibility } from "../../testing/visibility";

const api = { getPresence: vi.fn() };
vi.mock("../../api/client", () => ({ api }));

const { presenceText, readPresence, DEFAULT_PRESENCE, OFFLINE_TIP } = await import("./presence");
const { usePresence } = await import("./usePresence");
const { PresenceChip } = await import("./PresenceChip");

const RECORDS = [
  makeProfileRecord({ slug: "room_a", filename: "room_a.sonmerith", size_bytes: 1, room_name: "Room A" }),
];
const presence = (extra: Record<string, unknown>) =>
  readPresence({ dot: "green", app: {}, plugins: [], plugin_count: 0, message: "", ...extra });

describe("presence text", () => {
  it.each([
    [{ plugin_count: 0, message: "" }, "No plugin connected."],
    [{ plugin_count: 0, message: "All quiet" }, "All quiet"],
    [
      {
        plugin_count: 3,
        message: "Plugin mismatch",
        plugins: [{ active_profile: "room_a.sonmerith" }, { active_profile: "" }, { active_profile: "x.sonmerith" }],
      },
      "Plugin mismatch\n• Room A\n• (no profile loaded)\n• x.sonmerith (not in your profiles)",
    ],
    [{ plugin_count: 1, message: "", plugins: [{ active_profile: "room_a.sonmerith" }] }, "• Room A"],
  ])("%o reads %s", (extra, text) => {
    expect(presenceText(presence(extra), RECORDS)).toBe(text);
  });
});

describe("presence chip", () => {
  const chip = () => screen.getByTestId("presence-chip");
  const tip = () => {
    fireEvent.mouseEnter(chip().parentElement as HTMLElement);
    return screen.getByRole("tooltip").textContent;
  };

  it.each([
    [true, "green", "●", "presence-chip green"],
    [true, "amber", "○ Plugin mismatch", "presence-chip amber"],
    [true, "grey", "–", "presence-chip other"],
    [false, "green", "● Plugin · 2", "presence-chip green"],
    [false, "amber", "○ Plugin · mismatch", "presence-chip amber"],
    [false, "red", "– No plugin", "presence-chip other"],
  ])("in the shell %s, dot %s reads %s", (inShell, dot, text, className) => {
    render(
      <PresenceChip
        presence={presence({ dot, plugin_count: 2, message: "Two plugins", plugins: [{ active_profile: "" }] })}
        reachable
        records={RECORDS}
        inShell={inShell}
      />,
    );
    expect(chip().textContent).toBe(text);
    expect(chip().className).toBe(className);
    expect(tip()).toBe("Two plugins\n• (no profile loaded)");
  });

  it.each([[true], [false]])("unreachable reads Engine offline with its tip (in the shell %s)", (inShell) => {
    render(<PresenceChip presence={DEFAULT_PRESENCE} reachable={false} records={[]} inShell={inShell} />);
    expect(chip().textContent).toBe("● Engine offline");
    expect(chip().className).toBe("presence-chip offline");
    expect(tip()).toBe(
      "The Sonmerith engine stopped responding. Your correction keeps playing; profiles, graphs and new captures need the engine — quit and reopen Sonmerith to restart it.",
    );
  });
});

describe("presence chip from the keyboard", () => {
  it.each([
    [
      true,
      { dot: "amber", plugin_count: 1, message: "", plugins: [{ active_profile: "x.sonmerith" }] },
      "Plugin · mismatch",
    ],
    [false, { ...DEFAULT_PRESENCE }, "Engine offline"],
  ])("reachable %s: the chip is in the Tab order, named %s, and described by its explanation", (reachable, p, name) => {
    render(
      <PresenceChip
        presence={presence(p as Record<string, unknown>)}
        reachable={reachable}
        records={RECORDS}
        inShell
      />,
    );
    const chip = screen.getByRole("img", { name });
    expect(chip.tabIndex).toBe(0);
    const explanation = document.getElementById(chip.getAttribute("aria-describedby")!)!.textContent;
    expect(explanation).toBe(reachable ? "• x.sonmerith (not in your profiles)" : OFFLINE_TIP);
  });

  it.each([
    ["grey", "No plugin"],
    ["green", "Plugin · 2"],
  ])("dot %s: the chip has nothing to act on and takes no Tab stop, named %s", (dot, name) => {
    render(
      <PresenceChip
        presence={presence({ dot, plugin_count: 2, message: "", plugins: [] })}
        reachable
        records={RECORDS}
        inShell
      />,
    );
    const chip = screen.getByRole("img", { name });
    expect(chip.tabIndex).toBe(-1);
    expect(chip.hasAttribute("tabindex")).toBe(false);
  });
});

describe("presence poll", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    api.getPresence.mockReset();
  });
  afterEach(() => vi.useRealTimers());

  it("reads offline until the first answer, then asks again 1.5 s after each answer, never overlapping", async () => {
    const first = deferred<unknown>();
    api.getPresence.mockReturnValueOnce(first.promise);
    const { result } = renderHook(() => usePresence());
    expect(result.current.reachable).toBe(false);
    act(() => void vi.advanceTimersByTime(5000));
    expect(api.getPresence).toHaveBeenCalledTimes(1);
    api.getPresence.mockResolvedValue({
      dot: "amber",
      plugin_count: 1,
      plugins: [{ active_profile: "x.sonmerith" }],
      message: "m",
    });
    await act(async () => first.resolve({ dot: "green", plugin_count: 0, plugins: [], message: "" }));
    expect(result.current).toEqual({ presence: presence({ dot: "green", app: null }), reachable: true });
    await act(async () => void vi.advanceTimersByTime(1499));
    expect(api.getPresence).toHaveBeenCalledTimes(1);
    await act(async () => void vi.advanceTimersByTime(1));
    expect(api.getPresence).toHaveBeenCalledTimes(2);
    expect(result.current.presence.dot).toBe("amber");
  });

  it("a stopped sidecar turns it unreachable with the default presence; asking goes on", async () => {
    api.getPresence
      .mockResolvedValueOnce({ dot: "green", plugin_count: 2, plugins: [], message: "" })
      .mockRejectedValue(new TypeError("Failed to fetch"));
    const { result } = renderHook(() => usePresence());
    await act(async () => undefined);
    expect(result.current.reachable).toBe(true);
    await act(async () => void vi.advanceTimersByTime(1500));
    expect(result.current).toEqual({ presence: DEFAULT_PRESENCE, reachable: false });
    await act(async () => void vi.advanceTimersByTime(1500));
    expect(api.getPresence).toHaveBeenCalledTimes(3);
  });

  it("asks nothing while the page is hidden and asks at once when it is shown", async () => {
    api.getPresence.mockResolvedValue({ dot: "green", plugin_count: 0, plugins: [], message: "" });
    try {
      const { unmount } = renderHook(() => usePresence());
      await act(async () => undefined);
      expect(api.getPresence).toHaveBeenCalledTimes(1);
      setDocumentVisibility("hidden");
      await act(async () => void vi.advanceTimersByTime(60_000));
      expect(api.getPresence).toHaveBeenCalledTimes(1);
      act(() => setDocumentVisibility("visible"));
      expect(api.getPresence).toHaveBeenCalledTimes(2);
      await act(async () => undefined);
      await act(async () => void vi.advanceTimersByTime(1500));
      expect(api.getPresence).toHaveBeenCalledTimes(3);
      unmount();
      setDocumentVisibility("hidden");
      setDocumentVisibility("visible");
      await act(async () => void vi.advanceTimersByTime(5000));
      expect(api.getPresence).toHaveBeenCalledTimes(3);
    } finally {
      setDocumentVisibility("visible");
    }
  });

  it("answers after the page is left are dropped and no further request goes", async () => {
    const first = deferred<unknown>();
    api.getPresence.mockReturnValueOnce(first.promise);
    const { result, unmount } = renderHook(() => usePresence());
    unmount();
    await act(async () => first.resolve({ dot: "green", plugin_count: 0 }));
    act(() => void vi.advanceTimersByTime(5000));
    expect(result.current.reachable).toBe(false);
    expect(api.getPresence).toHaveBeenCalledTimes(1);
  });
});
