import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { controllerOn, makeStatus, nativeRig, ROOMS, USB, type NativeRig } from "./testing/testRig";
import type { CorrectionController } from "./correctionController";
import {
  NOTICE_AUDIO_STOPPED,
  NOTICE_DEFAULT_OUTPUT_MOVED,
  NOTICE_LOAD_PROFILE_FIRST,
  NOTICE_SAVED_OUTPUT_GONE,
} from "./rules";

const tick = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

let rig: NativeRig;
let c: CorrectionController;

async function open(
  status = makeStatus("engaged"),
  loaded: string | null = "room_a",
  keepSent = false,
  before?: (r: NativeRig) => void,
) {
  rig = nativeRig(status);
  before?.(rig);
  c = controllerOn(rig);
  c.start();
  c.setLibrary({ loadedSlug: loaded, profiles: ROOMS, firstChoiceMade: true });
  await tick(0);
  if (!keepSent) rig.clearSent();
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  c?.stop();
  vi.useRealTimers();
});

describe("live controls", () => {
  it("8 then 3 within 120 ms sends one set_intensity with 3, 120 ms after the first click", async () => {
    await open();
    c.setIntensity(8);
    await tick(50);
    c.setIntensity(3);
    await tick(69);
    expect(rig.changes()).toEqual([]);
    await tick(1);
    expect(rig.changes()).toEqual([["systemwide_set_intensity", { intensity: 3, for_profile: "room_a" }]]);
    expect(c.getView().intensity).toBe(3);
  });

  it("clicking the shown level sends nothing", async () => {
    await open(makeStatus("engaged", { intensity: 5 }));
    c.setIntensity(5);
    await tick(500);
    expect(rig.changes()).toEqual([]);
  });

  it("a poll answered while the level is held or its change runs does not move the rail", async () => {
    await open(makeStatus("engaged", { intensity: 5 }));
    rig.hold("systemwide_set_intensity");
    c.setIntensity(8);
    await tick(1999); // the poll at 2 s lands before the send: held
    await tick(1);
    expect(c.getView().intensity).toBe(8);
    await tick(2000); // the send is out and unanswered: a change is in flight
    expect(rig.names()).toContain("systemwide_status");
    expect(c.getView().intensity).toBe(8);
    rig.release("systemwide_set_intensity");
    await tick(0);
    expect(c.getView().intensity).toBe(8);
  });

  it("an older change's answer does not undo a newer pending value", async () => {
    await open(makeStatus("engaged", { intensity: 5 }));
    rig.hold("systemwide_set_intensity");
    c.setIntensity(3);
    await tick(120);
    c.setIntensity(7);
    rig.release("systemwide_set_intensity");
    await tick(0);
    expect(c.getView().intensity).toBe(7);
    await tick(120);
    expect(rig.changes()).toEqual([
      ["systemwide_set_intensity", { intensity: 3, for_profile: "room_a" }],
      ["systemwide_set_intensity", { intensity: 7, for_profile: "room_a" }],
    ]);
    expect(c.getView().intensity).toBe(7);
  });

  it.each([
    [
      "rail",
      (x: CorrectionController, on: boolean) => x.setRailDragging(on),
      { intensity: 9 },
      (x: CorrectionController) => x.getView().intensity,
      5,
    ],
    [
      "knob",
      (x: CorrectionController, on: boolean) => x.setGainDragging(on),
      { output_gain_db: -30 },
      (x: CorrectionController) => x.getView().outputGainDb,
      0,
    ],
    [
      "trim",
      (x: CorrectionController, on: boolean) => x.setTrimDragging(on),
      { bypass_trim_db: -3 },
      (x: CorrectionController) => x.getView().bypassTrimDb,
      0,
    ],
  ] as const)("while the %s is dragged a poll does not move it", async (_name, drag, change, read, shown) => {
    await open(makeStatus("engaged", { intensity: 5, output_gain_db: 0, bypass_trim_db: 0 }));
    drag(c, true);
    rig.patch(change);
    await tick(2000);
    expect(read(c)).toBe(shown);
    drag(c, false);
    await tick(2000);
    expect(read(c)).not.toBe(shown);
  });

  it("a rail drag holds the level and sends once after the release", async () => {
    await open();
    c.setRailDragging(true);
    await tick(4000);
    c.endRailDrag(7);
    expect(c.getView().railDragEnds).toBe(1);
    await tick(120);
    expect(rig.changes()).toEqual([["systemwide_set_intensity", { intensity: 7, for_profile: "room_a" }]]);
  });

  it("a wheel step and a key press within 120 ms send one output gain with the latest value", async () => {
    await open();
    c.setOutputGain(-1);
    await tick(40);
    c.setOutputGain(-1.5);
    await tick(80);
    expect(rig.changes()).toEqual([["systemwide_set_output_gain", { gain_db: -1.5 }]]);
  });

  it("a 2 s trim drag sends live at most every 120 ms and one PUT 400 ms after the last move", async () => {
    await open();
    c.setTrimDragging(true);
    const sendTimes: number[] = [];
    const start = Date.now();
    let db = 0;
    for (let t = 0; t < 2000; t += 20) {
      db = Math.round((db - 0.1) * 10) / 10;
      if (db < -5) db = 0.5;
      c.setBypassTrim(db);
      const before = rig.changes().length;
      await tick(20);
      if (rig.changes().length > before) sendTimes.push(Date.now() - start);
    }
    c.setTrimDragging(false);
    const gaps = sendTimes.slice(1).map((t, i) => t - sendTimes[i]!);
    expect(sendTimes.length).toBeGreaterThanOrEqual(15);
    expect(Math.min(...gaps)).toBeGreaterThanOrEqual(120);
    expect(rig.settings.put).not.toHaveBeenCalled();
    await tick(379); // the last move was 20 ms ago

    expect(rig.settings.put).not.toHaveBeenCalled();
    await tick(1);
    expect(rig.settings.put).toHaveBeenCalledTimes(1);
    expect(rig.settings.put).toHaveBeenCalledWith("room_a", { bypass_trim_db: c.getView().bypassTrimDb });
  });

  it("a trim of +2.0 dB on a profile whose engaged ceiling is 1.35 dB is cut to +1.3 dB", async () => {
    await open(makeStatus("engaged", { bypass_trim_max_db: 1.35 }));
    c.setBypassTrim(2);
    await tick(120);
    expect(c.getView().bypassTrimDb).toBe(1.3);
    expect(rig.changes()).toEqual([["systemwide_set_bypass_trim", { trim_db: 1.3 }]]);
  });

  it("leaving the page drops the live sends and flushes the pending trim save", async () => {
    await open();
    c.setIntensity(9);
    c.setBypassTrim(-1);
    c.stop();
    expect(rig.settings.put).toHaveBeenCalledWith("room_a", { bypass_trim_db: -1 });
    await tick(1000);
    expect(rig.changes()).toEqual([]);
  });

  it.each([
    [
      "the Correction switch",
      (x: CorrectionController) => x.toggleBypass(),
      ["systemwide_set_bypass", { bypass: true }],
    ],
    ["Mono", (x: CorrectionController) => x.toggleMono(), ["systemwide_set_mono", { mono: true }]],
    ["Dim", (x: CorrectionController) => x.toggleDim(), ["systemwide_set_dim", { dim: true }]],
  ] as const)("%s inverts the value and sends it", async (_name, act, command) => {
    await open();
    act(c);
    await tick(0);
    expect(rig.changes()).toEqual([command]);
  });
});

describe("answers to requests older than a change", () => {
  type View = ReturnType<CorrectionController["getView"]>;
  const BUILTIN = { device_uid: "builtin", ch_l: 0, ch_r: 1 };
  it.each([
    ["the rail", (x: CorrectionController) => x.setIntensity(9), (v: View) => v.intensity, 9],
    ["the knob", (x: CorrectionController) => x.setOutputGain(-10), (v: View) => v.outputGainDb, -10],
    ["the bypass trim", (x: CorrectionController) => x.setBypassTrim(-2), (v: View) => v.bypassTrimDb, -2],
    ["the Correction switch", (x: CorrectionController) => x.toggleBypass(), (v: View) => v.bypass, true],
    ["Mono", (x: CorrectionController) => x.toggleMono(), (v: View) => v.mono, true],
    ["Dim", (x: CorrectionController) => x.toggleDim(), (v: View) => v.dim, true],
    [
      "the output menu",
      (x: CorrectionController): void => void x.pickOutput(BUILTIN),
      (v: View): unknown => v.currentOutput,
      BUILTIN,
    ],
  ] as const)(
    "a poll asked before %s changed but answered after the change never moves it back",
    async (_name, change, read, changed) => {
      await open(makeStatus("engaged", { intensity: 5, output_gain_db: 0, bypass_trim_db: 0 }));
      // The poll at 2 s goes out before the change and is answered long after it.
      rig.lag("systemwide_status");
      await tick(2000);
      expect(rig.names()).toContain("systemwide_status");
      change(c);
      await tick(120);
      expect(rig.changes().length).toBeGreaterThan(0);
      expect(read(c.getView())).toEqual(changed);
      rig.deliver("systemwide_status");
      await tick(0);
      expect(read(c.getView())).toEqual(changed);
      // The next poll was asked after the change: it shows the native value as usual.
      await tick(2000);
      expect(read(c.getView())).toEqual(changed);
    },
  );

  it("a poll asked after the change is adopted, also when the native side then moved on its own", async () => {
    await open(makeStatus("engaged", { intensity: 5 }));
    c.setIntensity(9);
    await tick(120);
    rig.patch({ intensity: 3 });
    await tick(2000);
    expect(c.getView().intensity).toBe(3);
  });

  it("an answer to a change sent before a newer change of the same value does not move it", async () => {
    await open(makeStatus("engaged", { mono: false }));
    rig.lag("systemwide_set_mono");
    c.toggleMono();
    await tick(0);
    c.toggleMono();
    await tick(0);
    expect(c.getView().mono).toBe(false);
    // The first answer (mono on) arrives after the second click went out.
    rig.deliverOldest("systemwide_set_mono");
    await tick(0);
    expect(c.getView().mono).toBe(false);
    rig.deliver("systemwide_set_mono");
    await tick(0);
    expect(c.getView().mono).toBe(false);
  });
});

describe("with the system-wide switch off or no status", () => {
  const actions: Array<[string, (x: CorrectionController) => unknown]> = [
    ["rail", (x) => x.setIntensity(9)],
    ["knob", (x) => x.setOutputGain(-12)],
    ["trim", (x) => x.setBypassTrim(1)],
    ["switch", (x) => x.toggleBypass()],
    ["mono", (x) => x.toggleMono()],
    ["dim", (x) => x.toggleDim()],
    ["pill", (x) => x.powerToggle()],
    ["output pick", (x) => x.pickOutput(USB)],
    ["profile pick", (x) => x.pickProfile("room_b")],
    ["output menu", (x) => x.toggleOutputMenu()],
  ];

  it.each(actions)("the %s moves on the page but sends no changing command", async (_name, act) => {
    await open(makeStatus("engaged", { flag_enabled: false }));
    act(c);
    await tick(1000);
    expect(rig.changes()).toEqual([]);
  });

  it.each(actions)("after a failed status query the %s sends nothing", async (_name, act) => {
    await open(makeStatus("engaged"));
    rig.fail("systemwide_status", "systemwide state lock poisoned");
    await tick(2000);
    expect(c.getView().status).toBeNull();
    rig.clearSent();
    act(c);
    await tick(500);
    expect(rig.changes()).toEqual([]);
  });

  it("the output menu still asks the read-only list", async () => {
    await open(makeStatus("idle", { flag_enabled: false }));
    await c.toggleOutputMenu();
    expect(rig.names()).toEqual(["systemwide_list_outputs"]);
    expect(c.getView().outputMenuOpen).toBe(true);
  });

  it("outside the shell nothing is sent at all and the menu holds sample devices", async () => {
    rig = nativeRig(makeStatus("engaged"));
    c = controllerOn(rig, {}, false);
    c.start();
    c.setLibrary({ loadedSlug: "room_a", profiles: ROOMS, firstChoiceMade: true });
    c.setIntensity(2);
    await c.toggleOutputMenu();
    await c.pickOutput(c.getView().outputs[1]!);
    await tick(5000);
    expect(rig.sent).toEqual([]);
    expect(c.getView().intensity).toBe(2);
    expect(c.getView().currentOutput).toEqual(c.getView().outputs[1]);
  });
});

describe("turning correction on and off", () => {
  it("idle with a remembered output: lists, reads the default, enables with exactly these arguments", async () => {
    await open(makeStatus("idle"));
    await c.powerToggle();
    expect(
      rig.sent.filter(
        ([n]) => !["systemwide_status", "systemwide_driver_status", "systemwide_set_bypass_trim"].includes(n),
      ),
    ).toEqual([
      ["systemwide_list_outputs", {}],
      ["systemwide_get_current_default_output", {}],
      ["systemwide_enable", { profile: "room_a", output: USB, intensity: null, current_default: "builtin" }],
    ]);
    expect(c.getView().status?.routing.state).toBe("engaged");
    expect(c.getView().busy).toBe(false);
  });

  it("a failing default-output query enables with current_default null", async () => {
    await open(makeStatus("idle"));
    rig.fail("systemwide_get_current_default_output", "no default");
    await c.powerToggle();
    expect(rig.moves()).toEqual([
      ["systemwide_enable", { profile: "room_a", output: USB, intensity: null, current_default: null }],
    ]);
  });

  it("no remembered output opens the menu without a notice; the pick selects then enables", async () => {
    await open(
      makeStatus("idle", { state: { enabled: false, active_profile: "room_a", current_output: null, intensity: 5 } }),
    );
    await c.powerToggle();
    expect(c.getView().notice).toBeNull();
    expect(c.getView().outputMenuOpen).toBe(true);
    await c.pickOutput({ device_uid: "usb", ch_l: 2, ch_r: 3 });
    expect(rig.moves().map(([n]) => n)).toEqual(["systemwide_select_output", "systemwide_enable"]);
    expect(rig.moves()[0]![1]).toEqual({ output: { device_uid: "usb", ch_l: 2, ch_r: 3 } });
  });

  it("a remembered output that is gone shows its notice; pressing outside cancels the engage", async () => {
    await open(
      makeStatus("idle", {
        state: {
          enabled: false,
          active_profile: "room_a",
          current_output: { device_uid: "gone", ch_l: 0, ch_r: 1 },
          intensity: 5,
        },
      }),
    );
    await c.powerToggle();
    expect(c.getView().notice).toEqual({ text: NOTICE_SAVED_OUTPUT_GONE, kind: "ordinary" });
    c.closeOutputMenu();
    await c.toggleOutputMenu();
    await c.pickOutput(USB);
    expect(rig.changes().map(([n]) => n)).toEqual(["systemwide_select_output"]);
  });

  it("without a loaded profile the pill asks for one", async () => {
    await open(makeStatus("idle"), null);
    await c.powerToggle();
    expect(c.getView().notice?.text).toBe(NOTICE_LOAD_PROFILE_FIRST);
    expect(rig.changes()).toEqual([]);
  });

  it("the user's own disable never reports that the audio stopped", async () => {
    await open(makeStatus("engaged"));
    await c.powerToggle();
    await tick(6000);
    expect(rig.changes()).toEqual([["systemwide_disable", {}]]);
    expect(c.getView().notice).toBeNull();
    expect(c.getView().status?.routing.state).toBe("idle");
  });

  it("clicks while busy are ignored", async () => {
    await open(makeStatus("idle"));
    rig.hold("systemwide_enable");
    const first = c.powerToggle();
    await tick(0);
    expect(c.getView().busy).toBe(true);
    await c.powerToggle();
    rig.release("systemwide_enable");
    await first;
    expect(rig.changes().filter(([n]) => n === "systemwide_enable")).toHaveLength(1);
  });

  it("a second press while the output list is still loading is ignored: one enable", async () => {
    await open(makeStatus("idle"));
    rig.hold("systemwide_list_outputs");
    const first = c.powerToggle();
    expect(c.getView().busy).toBe(true);
    void c.powerToggle();
    rig.release("systemwide_list_outputs");
    await tick(100);
    await first;
    expect(rig.changes().filter(([n]) => n === "systemwide_enable")).toHaveLength(1);
    expect(rig.names().filter((n) => n === "systemwide_list_outputs")).toHaveLength(1);
    expect(c.getView().busy).toBe(false);
  });
});

describe("notices", () => {
  it.each([
    [
      { kind: "unsupported_rate", rate_hz: 192000 },
      "Your output switched to 192 kHz, which Sonmerith Audio cannot run at — correction stopped and your Mac is back on its normal output. Set it to 96 kHz or lower, then turn Correction on.",
    ],
    [
      { kind: "unsupported_rate", rate_hz: 44100 },
      "Your output switched to 44.1 kHz, which Sonmerith Audio cannot run at — correction stopped and your Mac is back on its normal output. Set it to 96 kHz or lower, then turn Correction on.",
    ],
    [null, NOTICE_AUDIO_STOPPED],
  ])("an engine death with fault %o shows its text within one poll and clears after 6 s", async (fault, text) => {
    await open(makeStatus("engaged"));
    rig.patch({ routing: { state: "idle" }, is_engaged: false, last_bridge_fault: fault });
    await tick(2000);
    expect(c.getView().notice).toEqual({ text, kind: "ordinary" });
    await tick(5999);
    expect(c.getView().notice?.text).toBe(text);
    await tick(1);
    expect(c.getView().notice).toBeNull();
  });

  it("a degradation shows OFF and its text without a time-out; the switch's click sends bypass false", async () => {
    await open(makeStatus("engaged"));
    rig.patch({ engine_degraded: "default_output_moved" });
    await tick(2000);
    expect(c.getView().bypass).toBe(true);
    expect(c.getView().notice).toEqual({ text: NOTICE_DEFAULT_OUTPUT_MOVED, kind: "degradation" });
    c.dismissNotice();
    await tick(10_000);
    expect(c.getView().notice?.kind).toBe("degradation");
    rig.clearSent();
    c.toggleBypass();
    await tick(0);
    expect(rig.changes()).toEqual([["systemwide_set_bypass", { bypass: false }]]);
    expect(c.getView().notice).toBeNull();
  });

  it("an ordinary notice shown during a degradation gives way to the degradation text after 6 s", async () => {
    await open(makeStatus("engaged", { engine_degraded: "rate_rebuild_failed" }));
    await tick(2000);
    rig.fail("systemwide_set_mono", "mono failed");
    c.toggleMono();
    await tick(0);
    expect(c.getView().notice).toEqual({ text: "mono failed", kind: "ordinary" });
    await tick(6000);
    expect(c.getView().notice?.kind).toBe("degradation");
  });

  it("a failed change shows its message and re-reads the status with the driver", async () => {
    await open(makeStatus("engaged", { mono: false }));
    rig.fail("systemwide_set_mono", "bridge went away");
    c.toggleMono();
    expect(c.getView().mono).toBe(true);
    await tick(50);
    expect(c.getView().notice?.text).toBe("bridge went away");
    expect(rig.names()).toEqual(["systemwide_set_mono", "systemwide_driver_status", "systemwide_status"]);
    expect(c.getView().mono).toBe(false);
  });
});

describe("following the native side", () => {
  it("a profile switched from the tray is loaded, not pushed back", async () => {
    await open(makeStatus("engaged"));
    const loaded: string[] = [];
    c.onFollowLoad((slug) => loaded.push(slug));
    await tick(2000); // confirms room_a
    rig.patch({}, { active_profile: "room_b" });
    await tick(2000);
    expect(loaded).toEqual(["room_b"]);
    expect(rig.moves()).toEqual([]);
    // The controller takes room_b as the loaded one: the next poll neither loads it again nor pushes room_a.
    await tick(2000);
    expect(loaded).toEqual(["room_b"]);
    expect(rig.moves()).toEqual([]);
  });

  it("the page's own pick is pushed when correction plays another profile", async () => {
    await open(
      makeStatus("engaged", { state: { enabled: true, active_profile: "room_b", current_output: USB, intensity: 5 } }),
      "room_a",
      true,
    );
    await tick(2000);
    expect(rig.moves()).toEqual([
      [
        "systemwide_select_profile",
        {
          profile_id: "room_a",
          available: [USB, { device_uid: "usb", ch_l: 2, ch_r: 3 }, { device_uid: "builtin", ch_l: 0, ch_r: 1 }],
          intensity: null,
        },
      ],
    ]);
  });

  it("a muted engagement is unmuted as soon as it is seen", async () => {
    await open(makeStatus("engaged", { mute: true }), "room_a", true);
    await tick(2000);
    expect(rig.moves()).toEqual([["systemwide_set_mute", { mute: false }]]);
  });

  it("arriving from a correction while idle engages once, then re-selects at the landed level", async () => {
    rig = nativeRig(makeStatus("idle"));
    c = controllerOn(rig, { fromCorrection: true, landedProfile: "room_b", landedLevel: 7 });
    expect(c.getView().intensity).toBe(7);
    c.start();
    c.setLibrary({ loadedSlug: "room_b", profiles: ROOMS, firstChoiceMade: true });
    await tick(4000);
    expect(rig.moves()).toEqual([
      ["systemwide_enable", { profile: "room_b", output: USB, intensity: null, current_default: "builtin" }],
      ["systemwide_select_profile", { profile_id: "room_b", available: expect.any(Array), intensity: 7 }],
    ]);
    expect(rig.status().intensity).toBe(7);
    await c.powerToggle(); // the user stops it: no second auto-engage
    await tick(10_000);
    expect(rig.changes().filter(([n]) => n === "systemwide_enable")).toHaveLength(1);
  });

  it("arriving from a correction while engaged and muted re-selects once at the landed level and unmutes", async () => {
    const engagedB = makeStatus("engaged", {
      mute: true,
      state: { enabled: true, active_profile: "room_b", current_output: USB, intensity: 5 },
    });
    rig = nativeRig(engagedB);
    c = controllerOn(rig, { fromCorrection: true, landedProfile: "room_b", landedLevel: 7 });
    c.start();
    c.setLibrary({ loadedSlug: "room_b", profiles: ROOMS, firstChoiceMade: true });
    await tick(6000);
    expect(rig.moves()).toEqual([
      ["systemwide_select_profile", { profile_id: "room_b", available: expect.any(Array), intensity: 7 }],
      ["systemwide_set_mute", { mute: false }],
    ]);
    expect(c.getView().intensity).toBe(7);
  });

  it("a picked profile whose output is unavailable names it and opens the menu", async () => {
    await open(
      makeStatus("idle", { state: { enabled: false, active_profile: "room_a", current_output: null, intensity: 5 } }),
    );
    await c.pickProfile("room_b");
    expect(c.getView().notice?.text).toBe("Room B has no saved output yet — pick one.");
    expect(c.getView().outputMenuOpen).toBe(true);
  });

  it("a loaded profile's stored trim is shown and pushed once when it becomes the engaged one", async () => {
    rig = nativeRig(makeStatus("engaged"));
    rig.stored.set("room_b", { bypass_trim_db: -2.5 });
    c = controllerOn(rig);
    c.start();
    c.setLibrary({ loadedSlug: "room_a", profiles: ROOMS, firstChoiceMade: true });
    await tick(0);
    c.setLibrary({ loadedSlug: "room_b", profiles: ROOMS, firstChoiceMade: true });
    await tick(0);
    expect(c.getView().bypassTrimDb).toBe(-2.5);
    await tick(2000);
    await tick(2000);
    await tick(2000);
    // room_a's stored trim (none: 0) went when it was the engaged one; room_b's once, when it became so.
    expect(rig.changes().filter(([n]) => n === "systemwide_set_bypass_trim")).toEqual([
      ["systemwide_set_bypass_trim", { trim_db: 0 }],
      ["systemwide_set_bypass_trim", { trim_db: -2.5 }],
    ]);
  });

  it("the profile list arriving before the first choice keeps the engine's trim instead of showing 0", async () => {
    rig = nativeRig(makeStatus("engaged", { bypass_trim_db: -2.8 }));
    c = controllerOn(rig);
    c.start();
    await tick(0);
    expect(c.getView().bypassTrimDb).toBe(-2.8);
    c.setLibrary({ loadedSlug: null, profiles: ROOMS, firstChoiceMade: false });
    await tick(0);
    expect(c.getView().bypassTrimDb).toBe(-2.8);
  });

  it("the engine's trim of another profile never replaces the loaded profile's stored trim", async () => {
    rig = nativeRig(makeStatus("idle", { bypass_trim_db: 1.5 }));
    rig.stored.set("room_b", { bypass_trim_db: -2.5 });
    c = controllerOn(rig);
    c.start();
    c.setLibrary({ loadedSlug: "room_b", profiles: ROOMS, firstChoiceMade: true });
    await tick(0);
    await tick(4000);
    expect(c.getView().bypassTrimDb).toBe(-2.5);
    rig.patch({ bypass_trim_db: -1 }, { active_profile: "room_b" });
    await tick(2000);
    expect(c.getView().bypassTrimDb).toBe(-1);
  });

  it("a stored-trim answer for a profile no longer loaded is dropped", async () => {
    rig = nativeRig(
      makeStatus("idle", { state: { enabled: false, active_profile: null, current_output: null, intensity: 5 } }),
    );
    const answers: Record<string, (v: unknown) => void> = {};
    rig.settings.get.mockImplementation((slug: string) => new Promise<unknown>((r) => (answers[slug] = r)));
    c = controllerOn(rig);
    c.start();
    c.setLibrary({ loadedSlug: "room_a", profiles: ROOMS, firstChoiceMade: true });
    c.setLibrary({ loadedSlug: "room_b", profiles: ROOMS, firstChoiceMade: true });
    answers.room_b!({ bypass_trim_db: 1 });
    await tick(0);
    answers.room_a!({ bypass_trim_db: -4 });
    await tick(0);
    expect(c.getView().bypassTrimDb).toBe(1);
  });

  it("an output record with extra keys is sent as exactly its three keys", async () => {
    await open(
      makeStatus("idle", { state: { enabled: false, active_profile: "room_a", current_output: null, intensity: 5 } }),
    );
    await c.powerToggle();
    await c.pickOutput({ ...USB, device_label: "USB Audio", pair_label: "1 & 2" } as typeof USB);
    expect(rig.moves().map(([, args]) => args)).toEqual([
      { output: USB },
      { profile: "room_a", output: USB, intensity: null, current_default: "builtin" },
    ]);
  });

  it("the divergence note needs two diverging statuses in a row", async () => {
    const engagedB = makeStatus("engaged", {
      state: { enabled: true, active_profile: "room_b", current_output: USB, intensity: 5 },
    });
    await open(engagedB, "room_a", false, (r) => r.hold("systemwide_select_profile"));
    expect(c.getView().divergent).toBe(false);
    await tick(2000);
    expect(c.getView().divergent).toBe(true);
    rig.release("systemwide_select_profile");
    await tick(2000);
    expect(c.getView().divergent).toBe(false);
  });
});
