// The update checker: one per page load, shared by the Control Surface's banner and the
// Settings dialog's "Updates" section. It only reads the manifest and never downloads anything.

import { IN_SHELL } from "../../native/bridge";
import { fetchUpdateManifest } from "../../native/commands";
import { documentVisibility, type PageVisibility } from "../../shared/pageVisibility";
import { readStored, STORAGE_KEYS, writeStored } from "../../shared/storage";
import {
  availableLine,
  CHECKING_LINE,
  isNewer,
  OWN_BUILD_TEXT,
  ownBuildNumber,
  parseManifest,
  UNREADABLE_LINE,
  unreachableLine,
  upToDateLine,
  UPDATE_HOST,
  type Manifest,
} from "./manifest";

export const FIRST_CHECK_MS = 30_000;
export const TICK_MS = 3_600_000;
export const DAY_MS = 86_400_000;

export interface CheckerState {
  /** Inside the shell with a build number; otherwise nothing shows and nothing is checked. */
  active: boolean;
  ownBuild: number | null;
  manifest: Manifest | null;
  checking: boolean;
  line: string | null;
  auto: boolean;
  dismissedBuild: number | null;
}

export interface UpdateChecker {
  getState(): CheckerState;
  subscribe(listener: () => void): () => void;
  /** Called by each view when it is shown: the first reads storage and starts the timers. */
  attachView(): void;
  check(manual: boolean): Promise<void>;
  setAuto(on: boolean): void;
  dismiss(): void;
}

export interface CheckerDeps {
  fetchManifest(): Promise<string>;
  now(): number;
  inShell: boolean;
  ownBuild: number | null;
  host?: string;
  /** Whether the page is shown (the document's own when not given): a hidden page's timers wait. */
  visibility?: PageVisibility;
}

const storedNumber = (key: string): number | null => {
  const text = readStored(key);
  if (text === null || text.trim() === "") return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
};

export function createUpdateChecker(deps: CheckerDeps): UpdateChecker {
  const host = deps.host ?? UPDATE_HOST;
  const active = deps.inShell && deps.ownBuild !== null;
  let state: CheckerState = {
    active,
    ownBuild: deps.ownBuild,
    manifest: null,
    checking: false,
    line: null,
    auto: true,
    dismissedBuild: null,
  };
  const listeners = new Set<() => void>();
  let viewsSeen = false;
  let timersStarted = false;

  const set = (patch: Partial<CheckerState>) => {
    state = { ...state, ...patch };
    for (const l of [...listeners]) l();
  };

  const check = async (manual: boolean): Promise<void> => {
    if (!active || state.checking) return;
    set(manual ? { checking: true, line: CHECKING_LINE } : { checking: true });
    let text: string | null = null;
    try {
      text = await deps.fetchManifest();
    } catch {
      text = null;
    }
    const fresh = text === null ? null : parseManifest(String(text), host);
    if (fresh) writeStored(STORAGE_KEYS.updatesLastCheckMs, String(deps.now()));
    const manifest = fresh ?? state.manifest;
    let line = state.line;
    if (manual) {
      if (text === null) line = unreachableLine(host);
      else if (!fresh) line = UNREADABLE_LINE;
      else if (isNewer(fresh, deps.ownBuild)) line = availableLine(fresh.build);
      else line = upToDateLine(deps.ownBuild as number);
    }
    set({ checking: false, manifest, line });
  };

  const due = (): boolean => {
    const last = storedNumber(STORAGE_KEYS.updatesLastCheckMs);
    const now = deps.now();
    return last === null || last > now || now - last >= DAY_MS;
  };

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    attachView() {
      if (!viewsSeen) {
        viewsSeen = true;
        const dismissed = storedNumber(STORAGE_KEYS.updatesDismissedBuild);
        set({ auto: readStored(STORAGE_KEYS.updatesAuto) !== "off", dismissedBuild: dismissed });
      }
      if (active && !timersStarted) {
        timersStarted = true;
        // Both live as long as the page: the checker is not torn down with a view. While the
        // page is hidden a timer that comes due waits and runs as soon as the page is shown.
        const visibility = deps.visibility ?? documentVisibility;
        let waiting: (() => void) | null = null;
        const whenShown = (run: () => void) => {
          if (visibility.visible()) run();
          else waiting ??= run;
        };
        visibility.subscribe((visible) => {
          const run = waiting;
          waiting = null;
          if (visible && run) run();
        });
        setTimeout(() => {
          whenShown(() => {
            if (state.auto) void check(false);
          });
        }, FIRST_CHECK_MS);
        setInterval(() => {
          whenShown(() => {
            if (state.auto && due()) void check(false);
          });
        }, TICK_MS);
      }
    },
    check,
    setAuto(on) {
      writeStored(STORAGE_KEYS.updatesAuto, on ? "on" : "off");
      set({ auto: on });
    },
    dismiss() {
      if (!state.manifest) return;
      writeStored(STORAGE_KEYS.updatesDismissedBuild, String(state.manifest.build));
      set({ dismissedBuild: state.manifest.build });
    },
  };
}

/** Whether the banner shows: a newer build that was not dismissed (or is newer than the dismissed one). */
export function bannerVisible(s: CheckerState): boolean {
  if (!s.active || !s.manifest || !isNewer(s.manifest, s.ownBuild)) return false;
  return s.dismissedBuild === null || s.manifest.build > s.dismissedBuild;
}

let shared: UpdateChecker | null = null;

/** The page load's one checker. */
export function sharedUpdateChecker(): UpdateChecker {
  shared ??= createUpdateChecker({
    fetchManifest: () => fetchUpdateManifest(),
    now: () => Date.now(),
    inShell: IN_SHELL,
    ownBuild: ownBuildNumber(OWN_BUILD_TEXT),
  });
  return shared;
}
