import { describe, expect, it } from "vitest";
import {
  activateHref,
  auditionMode,
  capturePrev,
  cutPlan,
  groupOutputs,
  landedFromCorrection,
  landedIntensity,
  leavePlan,
  outputSelLabel,
  pillStateFrom,
  realOutputs,
  resolutionAction,
  seedIntensity,
  shouldAdoptPollStatus,
  shouldAutoEngageAfterCorrection,
  swAdoptPlan,
  systemwideErrorMessage,
  takeoverPlan,
  uncutPlan,
} from "./rules";
import type { OutputOption, RoutingState, SystemwideStatus } from "./types";

const OUT = { device_uid: "usb", ch_l: 0, ch_r: 1 };

function status(
  routing: RoutingState,
  extra: Partial<SystemwideStatus> = {},
  state: Partial<SystemwideStatus["state"]> = {},
): SystemwideStatus {
  return {
    flag_enabled: true,
    is_engaged: routing === "engaged",
    routing: { state: routing },
    intensity: 6,
    bypass: false,
    mono: false,
    output_gain_db: -3,
    dim: false,
    dim_amount_db: -20,
    bypass_trim_db: 0,
    bypass_trim_max_db: 0,
    mute: false,
    engine_degraded: null,
    state: { enabled: true, active_profile: "room_a", current_output: OUT, intensity: 6, ...state },
    profile_outputs: {},
    ...extra,
  };
}

const option = (uid: string, l: number, r: number, device: string, pair: string): OutputOption => ({
  device_uid: uid,
  ch_l: l,
  ch_r: r,
  device_label: device,
  pair_label: pair,
});

describe("output functions", () => {
  const options = [
    option("usb", 0, 1, "USB Interface", "Out 1-2"),
    option("sonmerith.audio", 0, 1, "Sonmerith Audio", "1-2"),
    option("usb", 2, 3, "USB Interface", "Out 3-4"),
    option("builtin", 0, 1, "Speakers", "Main"),
  ];

  it("drops the virtual device from the real outputs", () => {
    expect(realOutputs(options).map((o) => o.device_uid)).toEqual(["usb", "usb", "builtin"]);
  });

  it("groups by device in order of first appearance; one pair is inline", () => {
    const groups = groupOutputs(realOutputs(options));
    expect(groups.map((g) => [g.device_uid, g.device_label, g.pairs.length, g.inline])).toEqual([
      ["usb", "USB Interface", 2, false],
      ["builtin", "Speakers", 1, true],
    ]);
  });

  it.each([
    [{ device_uid: "usb", ch_l: 2, ch_r: 3 }, "USB Interface · Out 3-4"],
    [{ device_uid: "gone", ch_l: 4, ch_r: 5 }, "gone · 5 & 6"],
    [{ device_uid: "usb", ch_l: 1, ch_r: 2 }, "usb · 2 & 3"],
  ])("labels %o as %s", (sel, label) => {
    expect(outputSelLabel(sel, options)).toBe(label);
  });
});

describe("state rules", () => {
  it.each([
    [
      { routing: "engaged", bypass: true, driverHealthy: false, busy: true },
      { state: "error", bypassed: false },
    ],
    [
      { routing: "engaged", bypass: true, driverHealthy: true, busy: true },
      { state: "reverting", bypassed: false },
    ],
    [
      { routing: "reverting", bypass: false, driverHealthy: true, busy: true },
      { state: "reverting", bypassed: false },
    ],
    [
      { routing: "idle", bypass: false, driverHealthy: true, busy: true },
      { state: "engaging", bypassed: false },
    ],
    [
      { routing: "engaged", bypass: true, driverHealthy: true, busy: false },
      { state: "engaged", bypassed: true },
    ],
    [
      { routing: "idle", bypass: true, driverHealthy: true, busy: false },
      { state: "idle", bypassed: false },
    ],
  ] as const)("pill of %o", (input, out) => {
    expect(pillStateFrom(input)).toEqual(out);
  });

  it("turns resolutions into actions", () => {
    expect(resolutionAction({ kind: "resolved", ...OUT })).toEqual({ kind: "use", sel: OUT });
    expect(resolutionAction({ kind: "unavailable", requested: OUT, fallback: OUT })).toEqual({
      kind: "open-picker",
      fallback: OUT,
    });
    expect(resolutionAction({ kind: "unavailable", requested: OUT, fallback: null })).toEqual({ kind: "open-picker" });
    expect(resolutionAction({ kind: "needs_selection" })).toEqual({ kind: "open-picker" });
  });

  it.each([
    ["bridge failed", "bridge failed"],
    [new Error("boom"), "boom"],
    [{ message: "" }, "systemwide error"],
    [42, "systemwide error"],
    [null, "systemwide error"],
  ])("error message of %o", (error, text) => {
    expect(systemwideErrorMessage(error)).toBe(text);
  });

  it("landed from a correction by the query or the flag", () => {
    expect(landedFromCorrection("1", false)).toBe(true);
    expect(landedFromCorrection("0", false)).toBe(false);
    expect(landedFromCorrection(null, true)).toBe(true);
  });

  it("auto-engages only when every condition holds", () => {
    const base = {
      landedFromCorrection: true,
      fired: false,
      busy: false,
      swActive: true,
      hasProfile: true,
      status: status("idle"),
      driver: { installed: true, healthy: true },
    };
    expect(shouldAutoEngageAfterCorrection(base)).toBe(true);
    for (const change of [
      { landedFromCorrection: false },
      { fired: true },
      { busy: true },
      { swActive: false },
      { hasProfile: false },
      { status: null },
      { status: status("idle", { flag_enabled: false }) },
      { status: status("engaged") },
      { driver: { installed: true, healthy: false } },
      { driver: null },
    ]) {
      expect(shouldAutoEngageAfterCorrection({ ...base, ...change })).toBe(false);
    }
  });

  it("adopts from a status except what the page holds", () => {
    expect(
      swAdoptPlan(status("engaged", { bypass: false, engine_degraded: "late callbacks" }), {
        intensityHeld: false,
        gainHeld: true,
      }),
    ).toEqual({
      intensity: 6,
      bypass: true,
      userBypass: false,
      mono: false,
      outputGainDb: null,
      degraded: "late callbacks",
    });
    expect(
      swAdoptPlan(status("engaged", { engine_degraded: undefined }), { intensityHeld: true, gainHeld: false }),
    ).toMatchObject({
      intensity: null,
      bypass: false,
      outputGainDb: -3,
      degraded: null,
    });
  });

  it("adopts a polled status only when active, on, unhurried and idle of its own changes", () => {
    const ok = { active: true, status: status("engaged"), mutationsInFlight: 0, busy: false };
    expect(shouldAdoptPollStatus(ok)).toBe(true);
    expect(shouldAdoptPollStatus({ ...ok, active: false })).toBe(false);
    expect(shouldAdoptPollStatus({ ...ok, status: null })).toBe(false);
    expect(shouldAdoptPollStatus({ ...ok, status: status("engaged", { flag_enabled: false }) })).toBe(false);
    expect(shouldAdoptPollStatus({ ...ok, mutationsInFlight: 1 })).toBe(false);
    expect(shouldAdoptPollStatus({ ...ok, busy: true })).toBe(false);
  });
});

describe("plans and levels", () => {
  it("takes over an engaged correction by selecting and unmuting", () => {
    expect(takeoverPlan(status("engaged"), "new", 7, true, true)).toEqual([
      { kind: "select_profile", slug: "new", intensity: 7 },
      { kind: "unmute" },
    ]);
    expect(takeoverPlan(status("engaged"), "new", 7, true)).toEqual([
      { kind: "select_profile", slug: "new", intensity: null },
      { kind: "unmute" },
    ]);
  });

  it("without a slug only unmutes an engaged, muted correction", () => {
    expect(takeoverPlan(status("engaged", { mute: true }), null, 5, true)).toEqual([{ kind: "unmute" }]);
    expect(takeoverPlan(status("engaged"), null, 5, true)).toEqual([]);
  });

  it("enables from idle only with a current output and a healthy driver", () => {
    expect(takeoverPlan(status("idle"), "new", 4, true, true)).toEqual([
      { kind: "enable", slug: "new", output: OUT, intensity: 4 },
    ]);
    expect(takeoverPlan(status("idle", {}, { current_output: null }), "new", 4, true)).toEqual([]);
    expect(takeoverPlan(status("idle"), "new", 4, false)).toEqual([]);
    expect(takeoverPlan(status("idle", {}, { current_output: null }), null, 4, true)).toEqual([]);
  });

  it("does nothing while switching, off, or without a status", () => {
    expect(takeoverPlan(status("engaging"), "new", 4, true)).toEqual([]);
    expect(takeoverPlan(status("reverting"), "new", 4, true)).toEqual([]);
    expect(takeoverPlan(status("engaged", { flag_enabled: false }), "new", 4, true)).toEqual([]);
    expect(takeoverPlan(null, "new", 4, true)).toEqual([]);
  });

  it("gives the correction back as it was found", () => {
    const prev = { slug: "room_a", intensity: 8 };
    expect(leavePlan(prev, false, status("engaged"))).toEqual([
      { kind: "set_intensity", slug: "room_a", intensity: 8 },
    ]);
    expect(leavePlan(prev, false, status("engaged", {}, { active_profile: "new" }), true)).toEqual([
      { kind: "disable" },
      { kind: "select_profile", slug: "room_a" },
    ]);
    expect(leavePlan({ slug: "room_a", intensity: 6 }, false, status("engaged"))).toEqual([]);
    expect(leavePlan({ slug: null, intensity: 6 }, false, status("engaged"), true)).toEqual([{ kind: "disable" }]);
    expect(leavePlan(prev, true, status("engaged"))).toEqual([]);
    expect(leavePlan(null, false, status("engaged"))).toEqual([]);
    expect(leavePlan(prev, false, null)).toEqual([]);
  });

  it("cuts and restores the sound", () => {
    expect(cutPlan(status("engaged"))).toEqual([{ kind: "mute" }]);
    expect(cutPlan(status("engaged", { mute: true }))).toEqual([]);
    expect(cutPlan(status("idle"))).toEqual([]);
    expect(uncutPlan(status("engaged", { mute: true }))).toEqual([{ kind: "unmute" }]);
    expect(uncutPlan(status("idle"))).toEqual([]);
    expect(uncutPlan(status("idle", { mute: true, flag_enabled: false }))).toEqual([]);
  });

  it("seeds the level from a valid status level, else the fallback", () => {
    expect(seedIntensity(status("idle", { intensity: 0 }))).toBe(5);
    expect(seedIntensity(status("idle", { intensity: 0 }), 3)).toBe(3);
    expect(seedIntensity(status("idle", { intensity: 9 }))).toBe(9);
    expect(capturePrev(status("idle", { intensity: 12 }))).toEqual({ slug: "room_a", intensity: 5 });
    expect(capturePrev(null)).toBeNull();
  });

  it.each([
    ["07", 7],
    ["7", 7],
    ["10", 10],
    ["11", null],
    ["5a", null],
    ["100", null],
    ["0", null],
    ["7.5", null],
    ["", null],
    [null, null],
  ])("landed intensity of %s is %s", (text, level) => {
    expect(landedIntensity(text)).toBe(level);
  });

  it("builds the activation address in its key order", () => {
    expect(activateHref("room_b3", 7)).toBe("/?activated=1&profile=room_b3&intensity=7");
    expect(activateHref(null, 5)).toBe("/?activated=1&intensity=5");
  });

  it.each([
    [{ swActive: false }, "unavailable"],
    [{ slug: null }, "unavailable"],
    [{ status: status("engaged", {}, { active_profile: "other" }) }, "switching"],
    [{ status: status("engaged", { bypass: true }) }, "bypassed"],
    [{ status: status("engaged", { engine_degraded: "x" }) }, "bypassed"],
    [{}, "live"],
    [{ status: status("idle") }, "idle-engage"],
    [{ status: status("idle"), driver: { installed: true, healthy: false } }, "idle-no-output"],
    [{ status: status("reverting") }, "switching"],
  ] as const)("audition mode %#", (change, mode) => {
    const base = {
      swActive: true,
      status: status("engaged"),
      slug: "room_a",
      driver: { installed: true, healthy: true },
    };
    expect(auditionMode({ ...base, ...change })).toBe(mode);
  });
});
