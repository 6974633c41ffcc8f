// The mechanics every page that runs the monitoring controls shares: the request clock that
// stamps changes and requests (changeStamps), the status poll whose every answer comes with its
// request's mark, the held live controls that send the latest value of a burst, and the
// profile's stored bypass trim (read, and saved after the last change). A page's own changes go
// through ../ownChange.ts; what a page does when a command fails stays the page's own: the
// Control Surface shows a notice and re-reads the status, the audition page flips the switch
// back and shows its error line.

import { createStatusPoller, type PollState, type StatusPoller } from "../statusPoll";
import type {
  DriverStatus,
  OutputOption,
  OutputSel,
  SelectProfileOutcome,
  SystemwideMeters,
  SystemwideStatus,
} from "../types";
import { createChangeStamps, type StampedValue } from "./changeStamps";

export type { StampedValue } from "./changeStamps";
// The trim's value rules (limits, rounding) are the Control Surface controls' own module; every
// page running the monitoring controls takes them from here.
export { BYPASS_TRIM_MAX_DB, clampBypassTrim, trimLoadPaintDb } from "./monitorRules";

/** A live control sends the latest value of a burst this long after the burst's first change. */
export const LIVE_SEND_MS = 120;
/** A profile's stored bypass trim is saved this long after the last change. */
export const TRIM_SAVE_MS = 400;

/** The system-wide commands a page sends (the wrappers of the client layer). */
export interface SystemwideCommands {
  systemwideStatus(): Promise<SystemwideStatus>;
  systemwideDriverStatus(): Promise<DriverStatus>;
  systemwideListOutputs(): Promise<OutputOption[]>;
  systemwideGetCurrentDefaultOutput(): Promise<string | null>;
  systemwideEnable(
    profile: string,
    output: OutputSel,
    intensity: number | null,
    currentDefault: string | null,
  ): Promise<SystemwideStatus>;
  systemwideDisable(): Promise<SystemwideStatus>;
  systemwideSelectOutput(output: OutputSel): Promise<SystemwideStatus>;
  systemwideSelectProfile(
    profileId: string,
    available: OutputSel[],
    intensity: number | null,
  ): Promise<SelectProfileOutcome>;
  systemwideSetIntensity(intensity: number, forProfile: string | null): Promise<SystemwideStatus>;
  systemwideSetBypass(bypass: boolean): Promise<SystemwideStatus>;
  systemwideSetMono(mono: boolean): Promise<SystemwideStatus>;
  systemwideSetDim(dim: boolean): Promise<SystemwideStatus>;
  systemwideSetOutputGain(gainDb: number): Promise<SystemwideStatus>;
  systemwideSetBypassTrim(trimDb: number): Promise<SystemwideStatus>;
  systemwideSetMute(mute: boolean): Promise<SystemwideStatus>;
  systemwideMeters?(): Promise<SystemwideMeters>;
}

/** The per-profile settings the sidecar stores (the bypass trim). */
export interface ProfileSettingsStore {
  get(slug: string): Promise<unknown>;
  put(slug: string, body: { bypass_trim_db: number }): Promise<unknown>;
}

type Timer = ReturnType<typeof setTimeout>;

export const clearTimer = (t: Timer | null): void => {
  if (t !== null) clearTimeout(t);
};

// ---- requests and changes ----

export interface RequestClock {
  /** The value changes now: the user moved it, or a command that sets it is going out. */
  touch(value: StampedValue): void;
  /** Whether an answer to a request marked `issuedAt` went out before `value` last changed. */
  predates(value: StampedValue, issuedAt: number): boolean;
  /** Sends a command now and hands back its answer with the request's mark. */
  issue<T>(send: () => Promise<T>): { answer: Promise<T>; issuedAt: number };
}

export function createRequestClock(): RequestClock {
  const stamps = createChangeStamps();
  return {
    touch: (value) => stamps.touch(value),
    predates: (value, issuedAt) => stamps.predates(value, issuedAt),
    issue(send) {
      // Marked after the send starts: a command that touches its own value as it goes out is
      // not older than that change.
      const answer = send();
      return { answer, issuedAt: stamps.mark() };
    },
  };
}

export interface MarkedPollOptions {
  clock: RequestClock;
  commands: Pick<SystemwideCommands, "systemwideStatus" | "systemwideDriverStatus">;
  /** A poll's outcome, with the mark of the status request it answers. */
  onState(state: PollState, issuedAt: number): void;
  onDriver(driver: DriverStatus): void;
}

/** Starts the status poll; polls never overlap, so the one request out carries the mark. */
export function startMarkedPoller(options: MarkedPollOptions): StatusPoller {
  const { clock, commands } = options;
  let issuedAt = 0;
  const poller = createStatusPoller({
    status: () => {
      const request = clock.issue(() => commands.systemwideStatus());
      issuedAt = request.issuedAt;
      return request.answer;
    },
    driverStatus: () => commands.systemwideDriverStatus(),
    onState: (state) => options.onState(state, issuedAt),
    onDriver: options.onDriver,
  });
  poller.start();
  return poller;
}

// ---- held live controls ----

export interface HeldControl<T> {
  /** Keeps `value` as the one to send; the burst's first change starts the send timer. */
  push(value: T): void;
  /** A drag is on, or a send is waiting: statuses must not move the control. */
  held(): boolean;
  setDragging(dragging: boolean): void;
  /** Stops the waiting send and hands back its value, or null when none was waiting. */
  take(): T | null;
  /** Drops the waiting send and ends any drag (the page is going). */
  cancel(): void;
}

/** A control sent live: `send` gets the latest value `delayMs` after a burst's first change. */
export function createHeldControl<T>(delayMs: number, send: (value: T) => void): HeldControl<T> {
  const state: { dragging: boolean; timer: Timer | null; pending: { value: T } | null } = {
    dragging: false,
    timer: null,
    pending: null,
  };
  return {
    push(value) {
      state.pending = { value };
      if (state.timer !== null) return;
      state.timer = setTimeout(() => {
        state.timer = null;
        const pending = state.pending;
        state.pending = null;
        if (pending) send(pending.value);
      }, delayMs);
    },
    held: () => state.dragging || state.timer !== null,
    setDragging(dragging) {
      state.dragging = dragging;
    },
    take() {
      if (state.timer === null) return null;
      clearTimer(state.timer);
      state.timer = null;
      const pending = state.pending;
      state.pending = null;
      return pending ? pending.value : null;
    },
    cancel() {
      clearTimer(state.timer);
      state.timer = null;
      state.pending = null;
      state.dragging = false;
    },
  };
}

// ---- the stored bypass trim ----

/** The stored trim in a settings answer; anything else reads as 0. */
export function storedTrimDb(answer: unknown): number {
  const raw =
    typeof answer === "object" && answer !== null ? (answer as { bypass_trim_db?: unknown }).bypass_trim_db : undefined;
  return typeof raw === "number" && Number.isFinite(raw) ? raw : 0;
}

export interface TrimStore {
  /** Reads the profile's stored trim (0 when none) into `got`; a failed read goes to `failed`. */
  read(slug: string, got: (db: number) => void, failed: () => void): void;
  /** Saves `db` for `slug` once no change followed for TRIM_SAVE_MS; a newer save replaces it. */
  save(slug: string, db: number): void;
  /** Sends the waiting save now (the page is going: the user's trim must not be lost). */
  flush(): void;
}

export function createTrimStore(settings: ProfileSettingsStore, saveMs: number = TRIM_SAVE_MS): TrimStore {
  const state: { timer: Timer | null; pending: { slug: string; db: number } | null } = { timer: null, pending: null };
  const flush = () => {
    clearTimer(state.timer);
    state.timer = null;
    const save = state.pending;
    state.pending = null;
    // A lost save is not shown: the control keeps the value, and the next change saves again.
    if (save) settings.put(save.slug, { bypass_trim_db: save.db }).catch(() => undefined);
  };
  return {
    read(slug, got, failed) {
      settings.get(slug).then((answer) => got(storedTrimDb(answer)), failed);
    },
    save(slug, db) {
      state.pending = { slug, db };
      clearTimer(state.timer);
      state.timer = setTimeout(flush, saveMs);
    },
    flush,
  };
}

/** A profile's stored trim as read. */
export interface StoredTrim {
  slug: string;
  db: number;
}

/**
 * Which profile's stored trim was asked, which is known, and which was sent to the engine. A
 * profile is asked once while its read is out or answered; a failed read is forgotten, so the
 * next occasion asks again.
 */
export interface TrimLoader {
  /** Asks `slug`'s stored trim unless it is asked already; `got` decides whether it is taken. */
  load(slug: string, got: (db: number) => void): void;
  /** The page takes the trim it read (or the user's edit of it, via `edited`). */
  settle(trim: StoredTrim): void;
  /** The user edited the trim of `slug`: a known trim of that profile follows the edit. */
  edited(slug: string, db: number): void;
  known(): StoredTrim | null;
  /** The known trim, when it belongs to `activeProfile` and was not sent for it yet; marks it sent. */
  takeForPush(activeProfile: string | null | undefined): StoredTrim | null;
  /** Marks the known trim as sent without asking (a command that sends it anyway). */
  markPushed(slug: string): void;
  /** No profile: nothing asked, known or sent. */
  reset(): void;
}

export function createTrimLoader(store: TrimStore): TrimLoader {
  const state: { asked: string | null; known: StoredTrim | null; pushedFor: string | null } = {
    asked: null,
    known: null,
    pushedFor: null,
  };
  return {
    load(slug, got) {
      if (state.asked === slug) return;
      state.asked = slug;
      store.read(slug, got, () => {
        if (state.asked === slug) state.asked = null;
      });
    },
    settle(trim) {
      state.known = trim;
    },
    edited(slug, db) {
      if (state.known && state.known.slug === slug) state.known = { slug, db };
    },
    known: () => state.known,
    takeForPush(activeProfile) {
      const known = state.known;
      if (!known || activeProfile !== known.slug || state.pushedFor === known.slug) return null;
      state.pushedFor = known.slug;
      return known;
    },
    markPushed(slug) {
      state.pushedFor = slug;
    },
    reset() {
      state.asked = null;
      state.known = null;
      state.pushedFor = null;
    },
  };
}
