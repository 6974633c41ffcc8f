// The sidecar boot: learns the analysis sidecar's base address from the shell, once per
// document, and keeps every page behind the gate until it is known.

import { IN_SHELL, listenEvent } from "../native/bridge";
import { engineReady, getEngineUrl } from "../native/commands";

export type EngineBoot = { phase: "starting" } | { phase: "ready"; base: string } | { phase: "error"; message: string };

export const TICK_MS = 2000;
export const GIVE_UP_MS = 360_000;
export const GIVE_UP_MESSAGE = "The audio engine did not report in. Quit Sonmerith fully and open it again.";
export const WATCH_FAILED_PREFIX = "Could not watch the engine startup: ";

export interface BootEnvironment {
  inShell: boolean;
  protocol: string;
  hostname: string;
  /** Whether the sidecar has passed its health check (`engine_ready`). */
  engineReady(): Promise<boolean>;
  /** The sidecar's base address (`get_engine_url`). */
  engineUrl(): Promise<string>;
  listen<T>(event: string, handler: (payload: T) => void): Promise<unknown>;
  now(): number;
}

export interface EngineBootMachine {
  apiBase(): string;
  current(): EngineBoot;
  subscribe(callback: (boot: EngineBoot) => void): () => void;
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

export function defaultBase(protocol: string, hostname: string): string {
  return protocol.startsWith("http") ? `http://${hostname}:8002` : "http://127.0.0.1:8002";
}

export function createEngineBoot(env: BootEnvironment): EngineBootMachine {
  const fallbackBase = defaultBase(env.protocol, env.hostname);
  let record: EngineBoot = env.inShell ? { phase: "starting" } : { phase: "ready", base: fallbackBase };
  let readyBase: string | undefined = env.inShell ? undefined : fallbackBase;
  const subscribers = new Set<(boot: EngineBoot) => void>();
  let watching = false;

  const change = (next: EngineBoot): void => {
    if (record.phase === "ready") return; // ready is final for this document
    record = next;
    if (next.phase === "ready") readyBase = next.base;
    for (const callback of [...subscribers]) callback(next);
  };

  const askReady = async (): Promise<void> => {
    try {
      if (await env.engineReady()) {
        const base = await env.engineUrl();
        change({ phase: "ready", base });
      }
    } catch {
      // not yet: the next tick asks again
    }
  };

  const watch = async (): Promise<void> => {
    try {
      await env.listen<string>("engine-ready", (base) => change({ phase: "ready", base: String(base) }));
      await env.listen<string>("engine-error", (message) => change({ phase: "error", message: String(message) }));
    } catch (error) {
      change({ phase: "error", message: WATCH_FAILED_PREFIX + errorText(error) });
      return;
    }
    // Not awaited either: a first query the shell never answers must not keep the timer off.
    await Promise.race([askReady(), Promise.resolve()]);
    if (record.phase !== "starting") return;
    const started = env.now();
    const timer = setInterval(() => {
      if (record.phase !== "starting") {
        clearInterval(timer);
        return;
      }
      // The query is not awaited: a shell that never answers must not hold off the give-up.
      void askReady();
      if (record.phase === "starting" && env.now() - started > GIVE_UP_MS) {
        clearInterval(timer);
        change({ phase: "error", message: GIVE_UP_MESSAGE });
      }
    }, TICK_MS);
  };

  return {
    apiBase: () => readyBase ?? fallbackBase,
    current: () => record,
    subscribe(callback) {
      if (env.inShell && !watching) {
        watching = true;
        void watch();
      }
      subscribers.add(callback);
      callback(record);
      return () => {
        subscribers.delete(callback);
      };
    },
  };
}

const boot = createEngineBoot({
  inShell: IN_SHELL,
  protocol: typeof location === "undefined" ? "" : location.protocol,
  hostname: typeof location === "undefined" ? "" : location.hostname,
  engineReady: () => engineReady(),
  engineUrl: () => getEngineUrl(),
  listen: (event, handler) => listenEvent(event, handler),
  now: () => Date.now(),
});

/** The sidecar's base address for a request made now. */
export const apiBase = (): string => boot.apiBase();
export const currentEngineBoot = (): EngineBoot => boot.current();
export const subscribeEngineBoot = (callback: (boot: EngineBoot) => void): (() => void) => boot.subscribe(callback);
