import { afterEach, describe, expect, it, vi } from "vitest";
import { applyLaunchAtLoginFirstStart } from "./launchAtLogin";

describe("launch at login on the first start", () => {
  afterEach(() => localStorage.clear());

  it("enables once and marks the key auto", async () => {
    const enable = vi.fn(async () => undefined);
    await applyLaunchAtLoginFirstStart(true, enable);
    await applyLaunchAtLoginFirstStart(true, enable);
    expect(enable).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem("sonmerith.autostart.initialized")).toBe("auto");
  });

  it("a failure leaves the key absent so the next opening tries again", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const enable = vi.fn(async () => {
      throw "denied";
    });
    await applyLaunchAtLoginFirstStart(true, enable);
    expect(localStorage.getItem("sonmerith.autostart.initialized")).toBeNull();
    await applyLaunchAtLoginFirstStart(true, enable);
    expect(enable).toHaveBeenCalledTimes(2);
  });

  it.each([["user"], ["auto"]])("never touches it once the key reads %s, nor outside the shell", async (value) => {
    const enable = vi.fn(async () => undefined);
    localStorage.setItem("sonmerith.autostart.initialized", value);
    await applyLaunchAtLoginFirstStart(true, enable);
    localStorage.clear();
    await applyLaunchAtLoginFirstStart(false, enable);
    expect(enable).not.toHaveBeenCalled();
  });
});
