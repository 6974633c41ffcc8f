// The status poll: a chain of one-shot 2 s timers (polls never overlap; a slow answer delays
// the next), the driver probe on the first and every tenth poll, and the engine-death rule.
// The chain pauses while the document is hidden (the tray watches the correction then) and
// polls at once when it is shown again.

import { documentVisibility, type PageVisibility } from "../shared/pageVisibility";
import type { DriverStatus, SystemwideStatus } from "./types";
import { routingOf } from "./rules";

export const POLL_INTERVAL_MS = 2000;
export const DRIVER_EVERY = 10;
export const REFRESH_WAIT_MS = 25;

export interface PollState {
  status: SystemwideStatus | null;
  reachable: boolean;
  engineDied: boolean;
}

export const INITIAL_POLL_STATE: PollState = { status: null, reachable: false, engineDied: false };
export const DRIVER_PROBE_FAILED: DriverStatus = { installed: false, healthy: false, detail: "driver probe failed" };

export function nextStatusState(prev: PollState, answer: SystemwideStatus, expected: boolean): PollState {
  const died =
    !expected && prev.status !== null && routingOf(prev.status) === "engaged" && routingOf(answer) === "idle";
  return { status: answer, reachable: true, engineDied: died };
}

export interface RefreshOptions {
  driver?: boolean;
  expected?: boolean;
}

export interface PollerDeps {
  status(): Promise<SystemwideStatus>;
  driverStatus(): Promise<DriverStatus>;
  onState(state: PollState): void;
  onDriver(driver: DriverStatus): void;
  /** Whether the page is shown; the document's own when not given. */
  visibility?: PageVisibility;
}

export interface StatusPoller {
  start(): void;
  stop(): void;
  refresh(options?: RefreshOptions): Promise<void>;
  suppressEngineDeath(on: boolean): void;
}

export function createStatusPoller(deps: PollerDeps): StatusPoller {
  let state = INITIAL_POLL_STATE;
  let alive = false;
  let running = false;
  let counter = 0;
  let holds = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  // A step of the chain is polling; it arms the next timer itself when it ends.
  let stepping = false;
  let unsubscribe: (() => void) | undefined;
  const visibility = deps.visibility ?? documentVisibility;

  const poll = async (options: RefreshOptions = {}): Promise<void> => {
    if (!alive || running) return;
    running = true;
    try {
      const probe = options.driver === true || counter % DRIVER_EVERY === 0;
      counter += 1;
      if (probe) {
        deps.driverStatus().then(
          (driver) => alive && deps.onDriver(driver),
          () => alive && deps.onDriver(DRIVER_PROBE_FAILED),
        );
      }
      const expected = options.expected === true || holds > 0;
      try {
        const answer = await deps.status();
        if (!alive) return;
        state = nextStatusState(state, answer, expected);
      } catch {
        if (!alive) return;
        state = INITIAL_POLL_STATE;
      }
      deps.onState(state);
    } finally {
      running = false;
    }
  };

  const chain = async (): Promise<void> => {
    timer = undefined;
    stepping = true;
    try {
      await poll();
    } finally {
      stepping = false;
    }
    if (alive && visibility.visible()) timer = setTimeout(() => void chain(), POLL_INTERVAL_MS);
  };

  const disarm = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };

  const onVisibility = (visible: boolean) => {
    if (!alive) return;
    if (!visible) disarm();
    else if (timer === undefined && !stepping) void chain();
  };

  return {
    start() {
      if (alive) return;
      alive = true;
      unsubscribe = visibility.subscribe(onVisibility);
      if (visibility.visible()) void chain();
    },
    stop() {
      alive = false;
      unsubscribe?.();
      unsubscribe = undefined;
      disarm();
    },
    async refresh(options = {}) {
      while (alive && running) await new Promise((r) => setTimeout(r, REFRESH_WAIT_MS));
      await poll(options);
    },
    suppressEngineDeath(on) {
      holds = on ? holds + 1 : Math.max(0, holds - 1);
    },
  };
}
