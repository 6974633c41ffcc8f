import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../testing/deferred";
import { setDocumentVisibility } from "../testing/visibility";
import { createStatusPoller, DRIVER_PROBE_FAILED, type PollState } from "./statusPoll";
import type { DriverStatus, RoutingState, SystemwideStatus } from "./types";

const status = (routing: RoutingState) => ({ flag_enabled: true, routing: { state: routing } }) as SystemwideStatus;

function rig(answers: Array<RoutingState | "fail">) {
  const states: PollState[] = [];
  const drivers: DriverStatus[] = [];
  let statusCalls = 0;
  const driverAt: number[] = [];
  let driverFails = false;
  const poller = createStatusPoller({
    status: async () => {
      const answer = answers[Math.min(statusCalls, answers.length - 1)];
      statusCalls += 1;
      if (answer === "fail" || answer === undefined) throw "systemwide state lock poisoned";
      return status(answer);
    },
    driverStatus: async () => {
      driverAt.push(statusCalls + 1);
      if (driverFails) throw "probe crashed";
      return { installed: true, healthy: true };
    },
    onState: (s) => states.push(s),
    onDriver: (d) => drivers.push(d),
  });
  return {
    poller,
    states,
    drivers,
    driverAt,
    calls: () => statusCalls,
    failDriver: () => {
      driverFails = true;
    },
  };
}

describe("status poll", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("polls at once and then every 2 s, probing the driver on polls 1, 11, 21", async () => {
    const r = rig(["idle"]);
    r.poller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.calls()).toBe(1);
    await vi.advanceTimersByTimeAsync(1999);
    expect(r.calls()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(r.calls()).toBe(2);
    await vi.advanceTimersByTimeAsync(2000 * 19);
    expect(r.calls()).toBe(21);
    expect(r.driverAt).toEqual([1, 11, 21]);
    r.poller.stop();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(r.calls()).toBe(21);
  });

  it("a slow answer delays the next poll instead of overlapping it", async () => {
    let release: () => void = () => undefined;
    let calls = 0;
    const poller = createStatusPoller({
      status: () => {
        calls += 1;
        return new Promise((resolve) => (release = () => resolve(status("idle"))));
      },
      driverStatus: async () => ({ installed: true, healthy: true }),
      onState: () => undefined,
      onDriver: () => undefined,
    });
    poller.start();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls).toBe(1);
    release();
    await vi.advanceTimersByTimeAsync(2000);
    expect(calls).toBe(2);
    poller.stop();
  });

  it("reports an engine death for engaged followed by idle", async () => {
    const r = rig(["engaged", "idle"]);
    r.poller.start();
    await vi.advanceTimersByTimeAsync(2000);
    expect(r.states.map((s) => [s.status?.routing.state, s.reachable, s.engineDied])).toEqual([
      ["engaged", true, false],
      ["idle", true, true],
    ]);
    r.poller.stop();
  });

  it("an expected change or a suppressed death is not a death; holds count down to zero only", async () => {
    const r = rig(["engaged", "idle", "engaged", "idle", "engaged", "idle"]);
    r.poller.start();
    await vi.advanceTimersByTimeAsync(0);
    await r.poller.refresh({ expected: true });
    expect(r.states.at(-1)?.engineDied).toBe(false);
    await r.poller.refresh();
    r.poller.suppressEngineDeath(true);
    await r.poller.refresh();
    expect(r.states.at(-1)?.engineDied).toBe(false);
    r.poller.suppressEngineDeath(false);
    r.poller.suppressEngineDeath(false);
    await r.poller.refresh();
    await r.poller.refresh();
    expect(r.states.at(-1)?.engineDied).toBe(true);
    r.poller.stop();
  });

  it("a failed query clears the state, and the next success cannot report a death", async () => {
    const r = rig(["engaged", "fail", "idle"]);
    r.poller.start();
    await vi.advanceTimersByTimeAsync(4000);
    expect(r.states).toEqual([
      expect.objectContaining({ reachable: true, engineDied: false }),
      { status: null, reachable: false, engineDied: false },
      expect.objectContaining({ reachable: true, engineDied: false }),
    ]);
    r.poller.stop();
  });

  it("refresh waits for a running poll, probes the driver on request and does not move the chain", async () => {
    const r = rig(["idle"]);
    r.failDriver();
    r.poller.start();
    await vi.advanceTimersByTimeAsync(500);
    await r.poller.refresh({ driver: true });
    expect(r.driverAt).toEqual([1, 2]);
    expect(r.drivers).toEqual([DRIVER_PROBE_FAILED, DRIVER_PROBE_FAILED]);
    await vi.advanceTimersByTimeAsync(1500);
    expect(r.calls()).toBe(3);
    r.poller.stop();
  });

  it("drops answers that arrive after the page has gone", async () => {
    let release: () => void = () => undefined;
    const states: PollState[] = [];
    const poller = createStatusPoller({
      status: () => new Promise((resolve) => (release = () => resolve(status("idle")))),
      driverStatus: async () => ({ installed: true, healthy: true }),
      onState: (s) => states.push(s),
      onDriver: () => undefined,
    });
    poller.start();
    poller.stop();
    release();
    await vi.advanceTimersByTimeAsync(5000);
    expect(states).toEqual([]);
  });
});

describe("status poll while the page is hidden", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    setDocumentVisibility("visible");
  });

  it("pauses while hidden and polls at once when shown, then every 2 s again", async () => {
    const r = rig(["engaged"]);
    r.poller.start();
    await vi.advanceTimersByTimeAsync(2000);
    expect(r.calls()).toBe(2);
    setDocumentVisibility("hidden");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(r.calls()).toBe(2);
    setDocumentVisibility("visible");
    await vi.advanceTimersByTimeAsync(0);
    expect(r.calls()).toBe(3);
    await vi.advanceTimersByTimeAsync(1999);
    expect(r.calls()).toBe(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(r.calls()).toBe(4);
    r.poller.stop();
  });

  it("a page that starts hidden asks nothing until it is shown", async () => {
    setDocumentVisibility("hidden");
    const r = rig(["idle"]);
    r.poller.start();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(r.calls()).toBe(0);
    setDocumentVisibility("visible");
    await vi.advanceTimersByTimeAsync(0);
    expect(r.calls()).toBe(1);
    expect(r.driverAt).toEqual([1]);
    r.poller.stop();
  });

  it("a poll under way when the page is hidden arms no next one; shown again mid-poll, the chain goes on once", async () => {
    const answers = [deferred<SystemwideStatus>(), deferred<SystemwideStatus>()];
    let calls = 0;
    const poller = createStatusPoller({
      status: () => (answers[calls++] ?? answers[1]!).promise,
      driverStatus: async () => ({ installed: true, healthy: true }),
      onState: () => undefined,
      onDriver: () => undefined,
    });
    poller.start();
    setDocumentVisibility("hidden");
    answers[0]!.resolve(status("idle"));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls).toBe(1);
    setDocumentVisibility("visible");
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toBe(2);
    // Hidden and shown again while that poll is out: it alone arms the next one.
    setDocumentVisibility("hidden");
    setDocumentVisibility("visible");
    answers[1]!.resolve(status("idle"));
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toBe(2);
    await vi.advanceTimersByTimeAsync(2000);
    expect(calls).toBe(3);
    poller.stop();
  });

  it("a stopped poller does not wake when the page is shown", async () => {
    const r = rig(["idle"]);
    r.poller.start();
    await vi.advanceTimersByTimeAsync(0);
    r.poller.stop();
    setDocumentVisibility("hidden");
    setDocumentVisibility("visible");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(r.calls()).toBe(1);
  });
});
