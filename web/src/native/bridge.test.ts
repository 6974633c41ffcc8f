import { afterEach, describe, expect, it, vi } from "vitest";

afterEach(() => {
  delete (globalThis as { sonmerith?: unknown }).sonmerith;
  vi.resetModules();
});

describe("native bridge", () => {
  it("outside the shell IN_SHELL is false and calls reject", async () => {
    const bridge = await import("./bridge");
    expect(bridge.IN_SHELL).toBe(false);
    await expect(bridge.invoke("engine_ready")).rejects.toThrow("not available");
  });

  it("inside it passes calls through and hands back the command's error value unchanged", async () => {
    const errorValue = { kind: "Device", message: "unplugged" };
    const invoke = vi.fn(async (command: string) => {
      if (command === "systemwide_enable") throw errorValue;
      if (command === "app.version") return "1.0.0";
      return null;
    });
    let delivered: (m: unknown) => void = () => undefined;
    const unlisten = vi.fn(async () => undefined);
    (globalThis as { sonmerith?: unknown }).sonmerith = {
      invoke,
      channel: (onmessage: (m: unknown) => void) => {
        delivered = onmessage;
        return { sonmerith_channel: 7 };
      },
      listen: async (_event: string, handler: (e: unknown) => void) => {
        handler({ event: "engine-ready", id: 1, payload: "http://127.0.0.1:8003" });
        return unlisten;
      },
    };
    const bridge = await import("./bridge");
    expect(bridge.IN_SHELL).toBe(true);
    await expect(bridge.invoke("systemwide_enable", { profile: "a" })).rejects.toBe(errorValue);
    expect(await bridge.appVersion()).toBe("1.0.0");
    await bridge.openAddress("mailto:support@sonmerith.example");
    await bridge.launchAtLogin.enable();
    expect(invoke.mock.calls.slice(1)).toEqual([
      ["app.version", {}],
      ["shell.open", { address: "mailto:support@sonmerith.example" }],
      ["autostart.enable", {}],
    ]);
    const messages: unknown[] = [];
    expect(bridge.createChannel((m) => messages.push(m))).toEqual({ sonmerith_channel: 7 });
    delivered({ level: 1 });
    expect(messages).toEqual([{ level: 1 }]);
    const payloads: unknown[] = [];
    const stop = await bridge.listenEvent("engine-ready", (p) => payloads.push(p));
    expect(payloads).toEqual(["http://127.0.0.1:8003"]);
    stop();
    expect(unlisten).toHaveBeenCalled();
  });
});
