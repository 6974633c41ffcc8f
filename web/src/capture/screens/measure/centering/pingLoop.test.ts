import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CenteringPingLoop, type PingLoopDeps } from "./pingLoop";
import { deferred } from "../../../../testing/deferred";

function rig(ping: () => Promise<number>, canPing = () => true) {
  const log: string[] = [];
  const starts: number[] = [];
  const deps: PingLoopDeps = {
    canPing,
    ping: () => {
      starts.push(Date.now());
      return ping();
    },
    onResult: (o) => log.push(`result ${o}`),
    onError: (t) => log.push(`error ${t}`),
    release: () => log.push("release"),
  };
  return { loop: new CenteringPingLoop(deps), log, starts };
}

describe("centering ping loop", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(0);
  });
  afterEach(() => vi.useRealTimers());

  it("starts the next ping 400 ms after the last one ended", async () => {
    const { loop, starts, log } = rig(() => new Promise((r) => setTimeout(() => r(0.5), 300)));
    loop.resume();
    await vi.advanceTimersByTimeAsync(2100);
    expect(starts).toEqual([0, 700, 1400, 2100]);
    expect(log).toEqual(["result 0.5", "result 0.5", "result 0.5"]);
    loop.leave();
  });

  it("goes on after a failed ping, which reports its text", async () => {
    let n = 0;
    const { loop, log } = rig(async () => {
      n += 1;
      if (n === 1) throw new Error("no ping found in the recording");
      if (n === 2) throw { kind: "device" };
      return 1.25;
    });
    loop.resume();
    await vi.advanceTimersByTimeAsync(800);
    expect(log).toEqual(["error no ping found in the recording", "error centering ping failed", "result 1.25"]);
    loop.leave();
  });

  it("waits without pinging while it cannot ping, and pings once it can", async () => {
    let ready = false;
    const { loop, starts } = rig(
      async () => 0,
      () => ready,
    );
    loop.resume();
    await vi.advanceTimersByTimeAsync(1000);
    expect(starts).toEqual([]);
    ready = true;
    await vi.advanceTimersByTimeAsync(400);
    expect(starts).toEqual([1200]);
    loop.leave();
  });

  it("pausing lets the ping in flight count but starts no further ping; resuming pings at once", async () => {
    const d = deferred<number>();
    const { loop, starts, log } = rig(() => (starts.length === 1 ? d.promise : Promise.resolve(2)));
    loop.resume();
    loop.pause();
    expect(loop.isActive).toBe(false);
    d.resolve(0.3);
    await vi.advanceTimersByTimeAsync(5000);
    expect(log).toEqual(["result 0.3"]);
    expect(starts).toEqual([0]);
    loop.resume();
    await vi.advanceTimersByTimeAsync(0);
    expect(starts).toEqual([0, 5000]);
    loop.leave();
  });

  it("resuming while a ping is still in flight keeps one chain", async () => {
    const d = deferred<number>();
    const { loop, starts } = rig(() => (starts.length === 1 ? d.promise : Promise.resolve(1)));
    loop.resume();
    loop.pause();
    loop.resume();
    await vi.advanceTimersByTimeAsync(100);
    d.resolve(0);
    await vi.advanceTimersByTimeAsync(1150);
    // The resumed chain's first ping was skipped (one in flight); it then pings every 400 ms.
    expect(starts).toEqual([0, 400, 800, 1200]);
    loop.leave();
  });

  it("stop waits for the ping in flight, drops its answer and then releases", async () => {
    const d = deferred<number>();
    const { loop, log } = rig(() => d.promise);
    loop.resume();
    let done = false;
    void loop.stop().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(1000);
    expect(done).toBe(false);
    expect(log).toEqual([]);
    d.resolve(0.1);
    await vi.advanceTimersByTimeAsync(50);
    expect(done).toBe(true);
    expect(log).toEqual(["release"]);
  });

  it("stop releases after 3000 ms when the ping in flight never ends", async () => {
    const { loop, log } = rig(() => new Promise<number>(() => undefined));
    loop.resume();
    let doneAt = -1;
    void loop.stop().then(() => (doneAt = Date.now()));
    await vi.advanceTimersByTimeAsync(2950);
    expect(doneAt).toBe(-1);
    await vi.advanceTimersByTimeAsync(50);
    expect(doneAt).toBe(3000);
    expect(log).toEqual(["release"]);
  });

  it("a paused loop stops at once and pings no more", async () => {
    const { loop, starts, log } = rig(async () => 0);
    loop.resume();
    await vi.advanceTimersByTimeAsync(0);
    loop.pause();
    await loop.stop();
    await vi.advanceTimersByTimeAsync(2000);
    expect(starts).toEqual([0]);
    expect(log).toEqual(["result 0", "release"]);
  });

  it("leaving drops a later answer and releases at once", async () => {
    const d = deferred<number>();
    const { loop, log } = rig(() => d.promise);
    loop.resume();
    loop.leave();
    d.reject(new Error("late"));
    await vi.advanceTimersByTimeAsync(1000);
    expect(log).toEqual(["release"]);
  });
});
