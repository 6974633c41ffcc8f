import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createEngineBoot, defaultBase, GIVE_UP_MESSAGE, type BootEnvironment, type EngineBoot } from "./boot";

interface FakeShell {
  env: BootEnvironment;
  emit(event: string, payload: string): void;
  ready: boolean;
  url: string;
  calls: string[];
}

function fakeShell(overrides: Partial<BootEnvironment> = {}): FakeShell {
  const handlers = new Map<string, (payload: unknown) => void>();
  const shell: FakeShell = {
    ready: false,
    url: "http://127.0.0.1:8004",
    calls: [],
    emit: (event, payload) => handlers.get(event)?.(payload),
    env: {
      inShell: true,
      protocol: "sonmerith:",
      hostname: "localhost",
      now: () => Date.now(),
      listen: async (event, handler) => {
        shell.calls.push(`listen ${event}`);
        handlers.set(event, handler as (payload: unknown) => void);
      },
      engineReady: async () => {
        shell.calls.push("engine_ready");
        return shell.ready;
      },
      engineUrl: async () => {
        shell.calls.push("get_engine_url");
        return shell.url;
      },
      ...overrides,
    },
  };
  return shell;
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe("engine boot", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each([
    ["http:", "example.test", "http://example.test:8002"],
    ["https:", "host.test", "http://host.test:8002"],
    ["sonmerith:", "localhost", "http://127.0.0.1:8002"],
    ["file:", "", "http://127.0.0.1:8002"],
  ])("default base for %s //%s is %s", (protocol, hostname, base) => {
    expect(defaultBase(protocol, hostname)).toBe(base);
  });

  it("outside the shell is ready at once with the default base and never asks the shell", () => {
    const shell = fakeShell({ inShell: false, protocol: "http:", hostname: "devbox" });
    const boot = createEngineBoot(shell.env);
    const seen: EngineBoot[] = [];
    boot.subscribe((b) => seen.push(b));
    expect(seen).toEqual([{ phase: "ready", base: "http://devbox:8002" }]);
    expect(boot.apiBase()).toBe("http://devbox:8002");
    expect(shell.calls).toEqual([]);
  });

  it("subscribes to both events before the first query, then opens on the query's answer", async () => {
    const shell = fakeShell();
    shell.ready = true;
    const boot = createEngineBoot(shell.env);
    expect(boot.apiBase()).toBe("http://127.0.0.1:8002");
    const seen: EngineBoot[] = [];
    boot.subscribe((b) => seen.push(b));
    await flush();
    expect(shell.calls).toEqual(["listen engine-ready", "listen engine-error", "engine_ready", "get_engine_url"]);
    expect(seen).toEqual([{ phase: "starting" }, { phase: "ready", base: "http://127.0.0.1:8004" }]);
    expect(boot.apiBase()).toBe("http://127.0.0.1:8004");
  });

  it("asks every 2000 ms and opens on the first tick that finds the sidecar ready", async () => {
    const shell = fakeShell();
    const boot = createEngineBoot(shell.env);
    boot.subscribe(() => undefined);
    await flush();
    const asked = () => shell.calls.filter((c) => c === "engine_ready").length;
    expect(asked()).toBe(1);
    await vi.advanceTimersByTimeAsync(1999);
    expect(asked()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(asked()).toBe(2);
    await vi.advanceTimersByTimeAsync(300_000 - 2000);
    expect(boot.current().phase).toBe("starting");
    shell.ready = true;
    await vi.advanceTimersByTimeAsync(2000);
    expect(boot.current()).toEqual({ phase: "ready", base: "http://127.0.0.1:8004" });
    const after = asked();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(asked()).toBe(after);
  });

  it("gives up after 360 s without an answer and stops asking", async () => {
    const shell = fakeShell();
    const boot = createEngineBoot(shell.env);
    boot.subscribe(() => undefined);
    await flush();
    await vi.advanceTimersByTimeAsync(360_000);
    expect(boot.current().phase).toBe("starting");
    await vi.advanceTimersByTimeAsync(2000);
    expect(boot.current()).toEqual({ phase: "error", message: GIVE_UP_MESSAGE });
    const asked = shell.calls.length;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(shell.calls.length).toBe(asked);
  });

  it("gives up on time even when the shell never answers a query", async () => {
    const shell = fakeShell({
      engineReady: () => new Promise(() => undefined),
      engineUrl: () => new Promise(() => undefined),
    });
    const boot = createEngineBoot(shell.env);
    boot.subscribe(() => undefined);
    await flush();
    await vi.advanceTimersByTimeAsync(362_000);
    expect(boot.current()).toEqual({ phase: "error", message: GIVE_UP_MESSAGE });
  });

  it("counts failed queries as not yet", async () => {
    let fail = true;
    const shell = fakeShell();
    const { engineReady, engineUrl } = shell.env;
    shell.env.engineReady = () => (fail ? Promise.reject("shell busy") : engineReady());
    shell.env.engineUrl = () => (fail ? Promise.reject("shell busy") : engineUrl());
    const boot = createEngineBoot(shell.env);
    boot.subscribe(() => undefined);
    await flush();
    expect(boot.current().phase).toBe("starting");
    fail = false;
    shell.ready = true;
    await vi.advanceTimersByTimeAsync(2000);
    expect(boot.current().phase).toBe("ready");
  });

  it("an engine-ready event before the first answer wins; the later answer changes nothing", async () => {
    let answer: (v: boolean) => void = () => undefined;
    const shell = fakeShell();
    shell.env.engineReady = () => new Promise<boolean>((r) => (answer = r));
    shell.env.engineUrl = () => Promise.resolve("http://127.0.0.1:8009");
    const boot = createEngineBoot(shell.env);
    const seen: EngineBoot[] = [];
    boot.subscribe((b) => seen.push(b));
    await flush();
    shell.emit("engine-ready", "http://127.0.0.1:8003");
    answer(true);
    await flush();
    expect(seen).toEqual([{ phase: "starting" }, { phase: "ready", base: "http://127.0.0.1:8003" }]);
    expect(boot.apiBase()).toBe("http://127.0.0.1:8003");
  });

  it("an error can give way to a later engine-ready; ready is final", async () => {
    const shell = fakeShell();
    const boot = createEngineBoot(shell.env);
    const seen: EngineBoot[] = [];
    boot.subscribe((b) => seen.push(b));
    await flush();
    shell.emit("engine-error", "first failure");
    shell.emit("engine-error", "second failure");
    await vi.advanceTimersByTimeAsync(5 * 60_000);
    shell.emit("engine-ready", "http://127.0.0.1:8005");
    shell.emit("engine-error", "too late");
    shell.emit("engine-ready", "http://127.0.0.1:8006");
    expect(seen).toEqual([
      { phase: "starting" },
      { phase: "error", message: "first failure" },
      { phase: "error", message: "second failure" },
      { phase: "ready", base: "http://127.0.0.1:8005" },
    ]);
  });

  it("a failed subscription ends the watch with its text and no polling follows", async () => {
    const shell = fakeShell({
      listen: async (event) => {
        if (event === "engine-error") throw "event.listen refused";
      },
    });
    const boot = createEngineBoot(shell.env);
    boot.subscribe(() => undefined);
    await flush();
    expect(boot.current()).toEqual({
      phase: "error",
      message: "Could not watch the engine startup: event.listen refused",
    });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(shell.calls).toEqual([]);
  });

  it("starts the watch once however many subscribe, and unsubscribing stops the calls", async () => {
    const shell = fakeShell();
    const boot = createEngineBoot(shell.env);
    const seen: EngineBoot[] = [];
    const stop = boot.subscribe((b) => seen.push(b));
    boot.subscribe(() => undefined);
    await flush();
    expect(shell.calls.filter((c) => c.startsWith("listen")).length).toBe(2);
    stop();
    shell.emit("engine-ready", "http://127.0.0.1:8002");
    expect(seen).toEqual([{ phase: "starting" }]);
  });
});
