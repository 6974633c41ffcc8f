import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  createHeldControl,
  createRequestClock,
  createTrimLoader,
  createTrimStore,
  LIVE_SEND_MS,
  storedTrimDb,
  TRIM_SAVE_MS,
} from "./monitoring";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("held live control", () => {
  it("sends the latest value of a burst 120 ms after its first change, once", () => {
    const sent: number[] = [];
    const control = createHeldControl<number>(LIVE_SEND_MS, (v) => sent.push(v));
    control.push(1);
    vi.advanceTimersByTime(60);
    control.push(2);
    control.push(3);
    expect(control.held()).toBe(true);
    vi.advanceTimersByTime(59);
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(sent).toEqual([3]);
    expect(control.held()).toBe(false);
    vi.advanceTimersByTime(1000);
    expect(sent).toEqual([3]);
  });

  it("is held while dragged, without a send waiting", () => {
    const control = createHeldControl<number>(LIVE_SEND_MS, () => undefined);
    control.setDragging(true);
    expect(control.held()).toBe(true);
    control.setDragging(false);
    expect(control.held()).toBe(false);
  });

  it("take hands back the waiting value and stops its send; cancel drops it and ends the drag", () => {
    const sent: number[] = [];
    const control = createHeldControl<number>(LIVE_SEND_MS, (v) => sent.push(v));
    expect(control.take()).toBeNull();
    control.push(7);
    expect(control.take()).toBe(7);
    control.push(8);
    control.setDragging(true);
    control.cancel();
    expect(control.held()).toBe(false);
    vi.advanceTimersByTime(1000);
    expect(sent).toEqual([]);
  });
});

describe("stored trim", () => {
  const settings = () => ({
    get: vi.fn<(slug: string) => Promise<unknown>>(async () => ({ bypass_trim_db: -2.5 })),
    put: vi.fn<(slug: string, body: { bypass_trim_db: number }) => Promise<unknown>>(async () => undefined),
  });

  it("saves the last value 400 ms after the last change, and a flush sends a waiting save at once", () => {
    const s = settings();
    const store = createTrimStore(s);
    store.save("room_a", -1);
    vi.advanceTimersByTime(TRIM_SAVE_MS - 1);
    store.save("room_a", -1.5);
    vi.advanceTimersByTime(TRIM_SAVE_MS - 1);
    expect(s.put).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(s.put.mock.calls).toEqual([["room_a", { bypass_trim_db: -1.5 }]]);
    store.save("room_b", 2);
    store.flush();
    store.flush();
    vi.advanceTimersByTime(TRIM_SAVE_MS);
    expect(s.put.mock.calls).toEqual([
      ["room_a", { bypass_trim_db: -1.5 }],
      ["room_b", { bypass_trim_db: 2 }],
    ]);
  });

  it("reads a stored trim, anything but a finite number as 0, and hands a failed read on", async () => {
    expect(storedTrimDb({ bypass_trim_db: 1.2 })).toBe(1.2);
    expect(storedTrimDb({ bypass_trim_db: "1" })).toBe(0);
    expect(storedTrimDb({ bypass_trim_db: Number.NaN })).toBe(0);
    expect(storedTrimDb(null)).toBe(0);
    const s = settings();
    const got = vi.fn();
    const failed = vi.fn();
    createTrimStore(s).read("room_a", got, failed);
    await vi.waitFor(() => expect(got).toHaveBeenCalledWith(-2.5));
    s.get.mockRejectedValueOnce(new Error("down"));
    createTrimStore(s).read("room_b", got, failed);
    await vi.waitFor(() => expect(failed).toHaveBeenCalledTimes(1));
    expect(got).toHaveBeenCalledTimes(1);
  });
});

describe("stored trim loader", () => {
  it("asks a profile once while its read is out or answered, and again after a failed read", async () => {
    const get = vi.fn<(slug: string) => Promise<unknown>>();
    const loader = createTrimLoader(createTrimStore({ get, put: async () => undefined }));
    const got = vi.fn();
    get.mockRejectedValueOnce(new Error("down"));
    loader.load("room_a", got);
    loader.load("room_a", got);
    expect(get).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(get).toHaveBeenCalledTimes(1));
    await Promise.resolve();
    await Promise.resolve();
    get.mockResolvedValueOnce({ bypass_trim_db: -1 });
    loader.load("room_a", got);
    expect(get).toHaveBeenCalledTimes(2);
    await vi.waitFor(() => expect(got).toHaveBeenCalledWith(-1));
    loader.load("room_a", got);
    expect(get).toHaveBeenCalledTimes(2);
    loader.reset();
    get.mockResolvedValueOnce({});
    loader.load("room_a", got);
    expect(get).toHaveBeenCalledTimes(3);
  });

  it("hands a known trim out for the engine once per profile, and follows the user's edits of it", () => {
    const loader = createTrimLoader(createTrimStore({ get: async () => ({}), put: async () => undefined }));
    expect(loader.takeForPush("room_a")).toBeNull();
    loader.settle({ slug: "room_a", db: -2 });
    expect(loader.takeForPush("room_b")).toBeNull();
    loader.edited("room_b", 1);
    loader.edited("room_a", -1.5);
    expect(loader.takeForPush("room_a")).toEqual({ slug: "room_a", db: -1.5 });
    expect(loader.takeForPush("room_a")).toBeNull();
    loader.settle({ slug: "room_b", db: 0.5 });
    loader.markPushed("room_b");
    expect(loader.takeForPush("room_b")).toBeNull();
    loader.reset();
    expect(loader.known()).toBeNull();
  });
});

describe("request clock", () => {
  it("an answer to a request issued before a value's latest change never moves that value", async () => {
    const clock = createRequestClock();
    const before = clock.issue(async () => "old");
    clock.touch("mono");
    const after = clock.issue(async () => "new");
    expect(clock.predates("mono", before.issuedAt)).toBe(true);
    expect(clock.predates("mono", after.issuedAt)).toBe(false);
    expect(clock.predates("dim", before.issuedAt)).toBe(false);
    expect(await before.answer).toBe("old");
  });

  it("a command that stamps its own value as it goes out is not older than that change", () => {
    const clock = createRequestClock();
    const own = clock.issue(async () => {
      clock.touch("bypassTrim");
      return 0;
    });
    expect(clock.predates("bypassTrim", own.issuedAt)).toBe(false);
  });
});
