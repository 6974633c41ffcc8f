import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../../testing/deferred";

const sidecar = vi.hoisted(() => ({
  listSessions: vi.fn(),
  getSession: vi.fn(),
  intensitySummary: vi.fn(),
  preview: vi.fn(),
}));
vi.mock("../../api/client", () => ({ api: sidecar }));

const { pickSession, useAuditionResults } = await import("./useAuditionResults");

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));

beforeEach(() => {
  vi.useFakeTimers();
  sidecar.intensitySummary.mockResolvedValue({ levels: [] });
  sidecar.preview.mockResolvedValue({ session_id: "x", freqs: [], room: { avg: [] } });
});
afterEach(() => {
  vi.useRealTimers();
  for (const fn of Object.values(sidecar)) fn.mockReset();
});

describe("choosing the session", () => {
  it.each([
    [
      {
        sessions: [
          { id: "a", status: "created" },
          { id: "b", status: "corrected" },
        ],
      },
      "b",
    ],
    [
      {
        sessions: [
          { id: "a", status: "created" },
          { id: "b", status: "verified" },
          { id: "c", status: "corrected" },
        ],
      },
      "b",
    ],
    [
      {
        sessions: [
          { id: "a", status: "created" },
          { id: "b", status: "analysed" },
        ],
      },
      "a",
    ],
    [{ sessions: [] }, null],
    [null, null],
  ])("%j → %s", (answer, id) => {
    expect(pickSession(answer)).toBe(id);
  });

  it("a failed list counts as no session", async () => {
    sidecar.listSessions.mockRejectedValue(new Error("down"));
    const { result } = renderHook(() => useAuditionResults(null, 5));
    await flush();
    expect(result.current.note).toBe("No session yet — showing example data");
    expect(result.current.sessionId).toBeNull();
  });

  it("drops the record of a session that is no longer the chosen one", async () => {
    const first = deferred<unknown>();
    sidecar.getSession.mockImplementation((id: string) =>
      id === "a" ? first.promise : Promise.resolve({ target: { name: "B_target" } }),
    );
    const { result, rerender } = renderHook(({ id }) => useAuditionResults(id, 5), {
      initialProps: { id: "a" as string | null },
    });
    await flush();
    rerender({ id: "b" });
    await flush();
    first.resolve({ target: { name: "A_target" } });
    await flush();
    expect(result.current.sessionId).toBe("b");
    expect(result.current.session).toEqual({ target: { name: "B_target" } });
  });

  it("sends nothing more once the page is gone", async () => {
    const list = deferred<unknown>();
    sidecar.listSessions.mockReturnValue(list.promise);
    const { unmount } = renderHook(() => useAuditionResults(null, 5));
    unmount();
    list.resolve({ sessions: [{ id: "a", status: "corrected" }] });
    await flush();
    expect(sidecar.getSession).not.toHaveBeenCalled();
    expect(sidecar.preview).not.toHaveBeenCalled();
  });
});
