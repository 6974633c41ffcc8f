import { describe, expect, it } from "vitest";
import {
  degradationText,
  engineDeathText,
  followStep,
  NOTICE_AUDIO_STOPPED,
  NOTICE_DEFAULT_OUTPUT_MOVED,
  NOTICE_RATE_REBUILD_FAILED,
  rateKhzText,
  statusDiverges,
  type FollowInput,
} from "./rules";
import { makeStatus } from "../../systemwide/testing/nativeRig";

describe("controller rules", () => {
  it.each([
    [44100, "44.1"],
    [192000, "192"],
    [96000, "96"],
    [88200, "88.2"],
  ])("rate %d reads %s kHz", (hz, text) => {
    expect(rateKhzText(hz)).toBe(text);
  });

  it.each([
    [{ kind: "unsupported_rate", rate_hz: "192000" }, NOTICE_AUDIO_STOPPED],
    [{ kind: "other", rate_hz: 192000 }, NOTICE_AUDIO_STOPPED],
    [undefined, NOTICE_AUDIO_STOPPED],
  ])("an engine death without a rate fault reads the plain text (%o)", (fault, text) => {
    expect(engineDeathText(fault)).toBe(text);
  });

  it.each([
    ["rate_rebuild_failed", false, NOTICE_RATE_REBUILD_FAILED],
    ["default_output_moved", false, NOTICE_DEFAULT_OUTPUT_MOVED],
    ["default_output_moved", true, null],
    ["late callbacks", false, null],
    [null, false, null],
  ])("degradation %o with user bypass %o shows %o", (d, bypass, text) => {
    expect(degradationText(d, bypass)).toBe(text);
  });

  const base: FollowInput = {
    active: true,
    status: makeStatus("engaged"),
    firstChoiceMade: true,
    changesInFlight: 0,
    busy: false,
    loadedSlug: "room_a",
    confirmedSlug: null,
    requestedSlug: null,
    listedSlugs: ["room_a", "room_b"],
    fromCorrection: false,
    landedFollowDone: false,
  };
  const engagedOn = (slug: string, mute = false) =>
    makeStatus("engaged", { mute, state: { enabled: true, active_profile: slug, current_output: null, intensity: 5 } });

  it.each<[string, Partial<FollowInput>, ReturnType<typeof followStep>]>([
    ["inactive", { active: false }, { kind: "none" }],
    ["switch off", { status: makeStatus("engaged", { flag_enabled: false }) }, { kind: "none" }],
    ["before the first choice", { firstChoiceMade: false }, { kind: "none" }],
    ["change in flight", { changesInFlight: 1 }, { kind: "none" }],
    ["busy", { busy: true }, { kind: "none" }],
    ["idle", { status: makeStatus("idle") }, { kind: "none" }],
    ["nothing loaded", { loadedSlug: null }, { kind: "none" }],
    ["same profile", {}, { kind: "confirm", slug: "room_a", landedReselect: false, unmute: false }],
    [
      "same, muted, from a correction",
      { status: engagedOn("room_a", true), fromCorrection: true },
      { kind: "confirm", slug: "room_a", landedReselect: true, unmute: true },
    ],
    [
      "same, landed follow done",
      { fromCorrection: true, landedFollowDone: true },
      { kind: "confirm", slug: "room_a", landedReselect: false, unmute: false },
    ],
    [
      "tray switched to a listed one",
      { status: engagedOn("room_b"), confirmedSlug: "room_a" },
      { kind: "adopt", slug: "room_b", unmute: false },
    ],
    ["tray switched to an unlisted one", { status: engagedOn("x"), confirmedSlug: "room_a" }, { kind: "ignore" }],
    ["page's choice differs", { status: engagedOn("room_b") }, { kind: "push", slug: "room_a" }],
    ["page's choice already requested", { status: engagedOn("room_b"), requestedSlug: "room_a" }, { kind: "none" }],
  ])("follow step: %s", (_name, change, step) => {
    expect(followStep({ ...base, ...change })).toEqual(step);
  });

  it("divergence needs engaged routing and two different non-empty slugs", () => {
    expect(statusDiverges(engagedOn("room_b"), "room_a")).toBe(true);
    expect(statusDiverges(engagedOn("room_a"), "room_a")).toBe(false);
    expect(statusDiverges(engagedOn(""), "room_a")).toBe(false);
    expect(statusDiverges(engagedOn("room_b"), null)).toBe(false);
    expect(statusDiverges(makeStatus("idle"), "x")).toBe(false);
    expect(statusDiverges(null, "x")).toBe(false);
  });
});
