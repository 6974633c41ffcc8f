import { describe, expect, it } from "vitest";
import type { Holds } from "../../systemwide/ownChange";
import { makeStatus } from "../../systemwide/testing/nativeRig";
import { auditionReducer, initialAuditionState, type AuditionState } from "./auditionState";

const onNew = makeStatus("engaged", {
  intensity: 8,
  state: { enabled: true, active_profile: "new", current_output: null, intensity: 8 },
});
const onOther = makeStatus("engaged", { intensity: 3 });
const NONE: Holds = {
  intensity: false,
  outputGain: false,
  bypass: false,
  mono: false,
  dim: false,
  bypassTrim: false,
  currentOutput: false,
};
const takenOver = (): AuditionState =>
  auditionReducer(initialAuditionState(true, "new"), { type: "taken-over", previous: null, seededIntensity: 5 });

describe("the audition reducer", () => {
  it.each<[string, (s: AuditionState) => AuditionState, number]>([
    ["takes the level the new profile plays at", (s) => s, 8],
    [
      "keeps it while the status plays another profile",
      (s) => auditionReducer(s, { type: "status-seen", status: onOther }),
      5,
    ],
    ["keeps a picked level not applied yet", (s) => auditionReducer(s, { type: "intensity-set", intensity: 2 }), 2],
    [
      "takes it again once the picked level reached the profile",
      (s) =>
        auditionReducer(auditionReducer(s, { type: "intensity-set", intensity: 2 }), { type: "intensity-applied" }),
      8,
    ],
  ])("%s", (_name, before, level) => {
    const status = level === 5 ? onOther : onNew;
    const s = auditionReducer(before(takenOver()), { type: "own-answer", status, holds: NONE });
    expect(s.view.intensity).toBe(level);
    expect(s.latest).toBe(status);
  });

  it("a poll before the takeover is shown, not adopted", () => {
    const s = auditionReducer(initialAuditionState(true, "new"), {
      type: "poll-answered",
      status: onNew,
      issuedAt: 0,
      adoptable: true,
      holds: NONE,
    });
    expect([s.view.status, s.view.intensity, s.polled, s.latest]).toEqual([onNew, 5, onNew, onNew]);
  });

  it("an idle engage that cannot happen reads as idle without an output", () => {
    const idle = makeStatus("idle", {
      state: {
        enabled: false,
        active_profile: "x",
        current_output: { device_uid: "usb", ch_l: 0, ch_r: 1 },
        intensity: 5,
      },
    });
    let s = auditionReducer(initialAuditionState(true, "new"), {
      type: "driver-answered",
      driver: { installed: true, healthy: true },
    });
    s = auditionReducer(s, { type: "poll-answered", status: idle, issuedAt: 0, adoptable: true, holds: NONE });
    expect(s.view.mode).toBe("idle-engage");
    expect(auditionReducer(s, { type: "plan-finished" }).view.mode).toBe("idle-no-output");
    expect(auditionReducer(s, { type: "no-output" }).view.mode).toBe("idle-no-output");
  });

  it("the controls mirror only what is not held, and the trim only once it is loaded for the profile playing", () => {
    const s0 = auditionReducer(takenOver(), {
      type: "poll-answered",
      status: { ...onNew, bypass: true, mono: true, dim: true, bypass_trim_db: -2 },
      issuedAt: 0,
      adoptable: false,
      holds: NONE,
    });
    const holds = { ...NONE, mono: true };
    const s1 = auditionReducer(s0, { type: "mirrored", holds });
    expect([s1.view.bypass, s1.view.mono, s1.view.dim, s1.view.bypassTrimDb]).toEqual([true, false, true, 0]);
    const s2 = auditionReducer(auditionReducer(s0, { type: "trim-loaded", db: 1 }), { type: "mirrored", holds });
    expect(s2.view.bypassTrimDb).toBe(-2);
  });
});
