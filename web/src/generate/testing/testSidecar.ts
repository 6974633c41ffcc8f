// A stand-in sidecar and native side for the page's tests: fetch answers from a route table and
// records every request (method, path with its query, body text); the native side answers the
// system-wide status from one record and records every command.

import { vi } from "vitest";
import { makeStatus as rigStatus } from "../../systemwide/testing/nativeRig";
import type { SystemwideStatus } from "../../systemwide/types";

export const BASE = "http://127.0.0.1:8002";

export interface Sent {
  method: string;
  path: string;
  body: string | null;
}

export interface Answer {
  status?: number;
  json?: unknown;
  /** The answer waits until the test calls release(). */
  held?: boolean;
}

type Route = Answer | ((sent: Sent) => Answer);

export function fakeSidecar() {
  const sent: Sent[] = [];
  const routes = new Map<string, Route>();
  const releases: Array<() => void> = [];

  const fetchStub = vi.fn(async (input: string | URL | Request, init?: RequestInit) => {
    const url = new URL(String(input));
    const entry: Sent = {
      method: init?.method ?? "GET",
      path: url.pathname + url.search,
      body: typeof init?.body === "string" ? init.body : null,
    };
    sent.push(entry);
    const route = routes.get(`${entry.method} ${url.pathname}`);
    const answer =
      typeof route === "function" ? route(entry) : (route ?? { status: 404, json: { detail: "Not Found" } });
    if (answer.held) await new Promise<void>((resolve) => releases.push(resolve));
    const status = answer.status ?? 200;
    const text = answer.json === undefined ? "" : JSON.stringify(answer.json);
    // A plain stand-in for Response: what the client reads of it, without stream machinery.
    return {
      ok: status >= 200 && status < 300,
      status,
      statusText: "",
      headers: new Headers(text === "" ? { "Content-Length": "0" } : {}),
      json: async () => JSON.parse(text) as unknown,
      text: async () => text,
    } as unknown as Response;
  });

  return {
    fetch: fetchStub,
    sent,
    on(method: string, path: string, route: Route) {
      routes.set(`${method} ${path}`, route);
    },
    /** Lets the oldest held answer go. */
    release() {
      releases.shift()?.();
    },
    calls: () => sent.map((s) => `${s.method} ${s.path}`),
    clear() {
      sent.length = 0;
    },
  };
}

export type FakeSidecar = ReturnType<typeof fakeSidecar>;

/** The rig's status record, with no output chosen yet. */
export function makeStatus(routing: "idle" | "engaged", extra: Partial<SystemwideStatus> = {}): SystemwideStatus {
  const base = rigStatus(routing);
  return { ...base, state: { ...base.state, current_output: null }, ...extra };
}

export function fakeNative(initial: SystemwideStatus) {
  let status = initial;
  let statusFails = false;
  const sent: Array<[string, Record<string, unknown>]> = [];
  const invoke = vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
    sent.push([command, args]);
    if (command === "systemwide_status") {
      if (statusFails) throw new Error("systemwide state lock poisoned");
      return status;
    }
    if (command === "systemwide_driver_status") return { installed: true, healthy: true };
    if (command === "systemwide_set_mute") {
      status = { ...status, mute: args.mute === true };
      return status;
    }
    throw new Error(`unexpected command ${command}`);
  });
  return {
    invoke,
    failStatus(on: boolean) {
      statusFails = on;
    },
    /** The commands that change something, in order. */
    changes: () => sent.filter(([name]) => name !== "systemwide_status" && name !== "systemwide_driver_status"),
  };
}
