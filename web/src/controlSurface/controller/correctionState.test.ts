import { describe, expect, it } from "vitest";
import { makeStatus, USB } from "../../systemwide/testing/nativeRig";
import type { SystemwideStatus } from "../../systemwide/types";
import { correctionReducer, initialCorrectionState, type CorrectionState, type Holds } from "./correctionState";
import { NOTICE_RATE_REBUILD_FAILED } from "./rules";

const NONE: Holds = {
  intensity: false,
  outputGain: false,
  bypassTrim: false,
  bypass: false,
  mono: false,
  dim: false,
  currentOutput: false,
};
const start = (): CorrectionState =>
  correctionReducer(initialCorrectionState(true, {}), {
    type: "library-changed",
    library: { loadedSlug: "room_a", profiles: [], firstChoiceMade: true },
  });
const polled = (state: CorrectionState, status: SystemwideStatus, holds: Partial<Holds> = {}, changesInFlight = 0) =>
  correctionReducer(state, {
    type: "poll-answered",
    poll: { status, reachable: true, engineDied: false },
    holds: { ...NONE, ...holds },
    changesInFlight,
  });
const LOUD = makeStatus("engaged", { intensity: 8, mono: true, dim: true, output_gain_db: -4, bypass_trim_db: 1.5 });

describe("the Control Surface reducer", () => {
  it.each<[string, Partial<Holds>, number, Record<string, unknown>]>([
    ["adopts every value", {}, 0, { intensity: 8, mono: true, dim: true, outputGainDb: -4, bypassTrimDb: 1.5 }],
    [
      "keeps what is held",
      { intensity: true, mono: true, bypassTrim: true },
      0,
      { intensity: 5, mono: false, dim: true, bypassTrimDb: 0 },
    ],
    ["adopts nothing while a change of its own is out", {}, 1, { intensity: 5, mono: false, outputGainDb: 0 }],
  ])("a polled status %s", (_name, holds, inFlight, shown) => {
    const view = polled(start(), LOUD, holds, inFlight).view;
    expect(view).toMatchObject(shown);
    expect([view.status, view.statusRead, view.flagOn]).toEqual([LOUD, true, true]);
  });

  it("adopts its own command's answer even while other changes are out", () => {
    const view = correctionReducer(start(), { type: "own-answer", status: LOUD, holds: NONE }).view;
    expect(view).toMatchObject({ status: LOUD, intensity: 8, currentOutput: USB });
  });

  it("a degradation shows its text, an ordinary notice stays over it until cleared", () => {
    const degraded = makeStatus("engaged", { engine_degraded: "rate_rebuild_failed" });
    let s = polled(start(), degraded);
    expect(s.view.notice).toEqual({ text: NOTICE_RATE_REBUILD_FAILED, kind: "degradation" });
    expect(s.view.bypass).toBe(true);
    s = correctionReducer(s, { type: "notice", text: "refused" });
    s = polled(s, degraded);
    expect(s.view.notice).toEqual({ text: "refused", kind: "ordinary" });
    s = correctionReducer(s, { type: "notice-cleared" });
    expect(s.view.notice?.kind).toBe("degradation");
    s = polled(s, makeStatus("engaged"));
    expect(s.view.notice).toBeNull();
  });

  it("another profile playing two polls in a row diverges; the follow rule's adopt loads it", () => {
    const other = makeStatus("engaged", {
      state: { enabled: true, active_profile: "room_b", current_output: USB, intensity: 5 },
    });
    let s = polled(start(), other, {}, 1);
    expect(s.view.divergent).toBe(false);
    s = polled(s, other, {}, 1);
    expect(s.view.divergent).toBe(true);
    s = correctionReducer(s, { type: "followed", step: { kind: "adopt", slug: "room_b", unmute: false } });
    expect([s.library.loadedSlug, s.confirmedSlug]).toEqual(["room_b", "room_b"]);
  });

  it("the output menu opened by the pill engages on the pick; closing it forgets that", () => {
    let s = correctionReducer(start(), { type: "output-menu", open: true, engageAfterPick: true });
    expect([s.view.outputMenuOpen, s.engageAfterPick]).toEqual([true, true]);
    s = correctionReducer(s, { type: "profile-menu", open: true });
    expect([s.view.outputMenuOpen, s.view.profileMenuOpen, s.engageAfterPick]).toEqual([false, true, false]);
  });
});
