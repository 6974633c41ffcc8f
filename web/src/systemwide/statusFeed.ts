// The status a system-wide page follows while it is shown: the status poll started with the
// page and stopped with it, each answer with its request's mark on the page's change stamps, and
// the newest one kept for a page that must re-read and show it. Whether the page is shown at all
// (started and not stopped) is the feed's too: an answer that arrives after the page went is
// dropped by every part that asks it.

import { startMarkedPoller, type RequestClock, type SystemwideCommands } from "./monitoring/monitoring";
import type { PollState, RefreshOptions, StatusPoller } from "./statusPoll";
import type { DriverStatus } from "./types";

/** A poll's outcome with the mark of the status request it answers. */
export interface MarkedPoll {
  state: PollState;
  issuedAt: number;
}

export interface StatusFeedDeps {
  /** System-wide control is active; otherwise the page is shown but nothing is polled. */
  active: boolean;
  clock: RequestClock;
  commands: Pick<SystemwideCommands, "systemwideStatus" | "systemwideDriverStatus">;
  onState(poll: PollState, issuedAt: number): void;
  onDriver(driver: DriverStatus): void;
}

export interface StatusFeed {
  /** The page is shown: started and not stopped since. */
  alive(): boolean;
  /** The page is shown: polls from now on (when active). */
  start(): void;
  /** The page went: no poll and no answer from now on. False when it was not shown. */
  stop(): boolean;
  /** Polls now (after a poll already out), unless the page went. */
  refresh(options?: RefreshOptions): Promise<void>;
  /** While on, an engaged status turning idle is the page's own doing, not the engine dying. */
  suppressEngineDeath(on: boolean): void;
  /** The newest poll answered, null before the first. */
  latest(): MarkedPoll | null;
}

export function createStatusFeed(deps: StatusFeedDeps): StatusFeed {
  const feed: { alive: boolean; poller: StatusPoller | null; latest: MarkedPoll | null } = {
    alive: false,
    poller: null,
    latest: null,
  };
  return {
    alive: () => feed.alive,
    start() {
      if (feed.alive) return;
      feed.alive = true;
      if (!deps.active) return;
      feed.poller = startMarkedPoller({
        clock: deps.clock,
        commands: deps.commands,
        onState: (state, issuedAt) => {
          if (!feed.alive) return;
          feed.latest = { state, issuedAt };
          deps.onState(state, issuedAt);
        },
        onDriver: (driver) => {
          if (feed.alive) deps.onDriver(driver);
        },
      });
    },
    stop() {
      const was = feed.alive;
      feed.alive = false;
      feed.poller?.stop();
      feed.poller = null;
      return was;
    },
    async refresh(options = {}) {
      if (feed.poller && feed.alive) await feed.poller.refresh(options);
    },
    suppressEngineDeath(on) {
      feed.poller?.suppressEngineDeath(on);
    },
    latest: () => feed.latest,
  };
}
