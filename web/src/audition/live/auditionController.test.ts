import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AUDITION_IDLE_LINE } from "../../systemwide/rules";
import type { SystemwideStatus } from "../../systemwide/types";
import { auditionRig, makeStatus, OUTPUTS, READ_ONLY, USB, type AuditionRig } from "./testing/auditionRig";
import { createAuditionController, NO_OUTPUT_YET_LINE, type AuditionController } from "./auditionController";

const REAL_SELS = OUTPUTS.filter((o) => o.device_uid !== "sonmerith.audio").map(({ device_uid, ch_l, ch_r }) => ({
  device_uid,
  ch_l,
  ch_r,
}));

let rig: AuditionRig;
let c: AuditionController;

const tick = (ms = 0) => vi.advanceTimersByTimeAsync(ms);
const changes = () => rig.sent.filter(([name]) => !READ_ONLY.has(name) && name !== "systemwide_set_bypass_trim");

const engagedOnRoomA = () =>
  makeStatus("engaged", {
    intensity: 4,
    state: { enabled: true, active_profile: "room_a", current_output: USB, intensity: 4 },
  });
const idle = (output: SystemwideStatus["state"]["current_output"]) =>
  makeStatus("idle", {
    state: { enabled: false, active_profile: "room_a", current_output: output, intensity: 4 },
    intensity: 4,
  });

async function open(
  status: SystemwideStatus,
  remembered: Record<string, number> = { new: 7 },
  active = true,
  profile: string | null = "new.sonmerith",
) {
  rig = auditionRig(status, remembered);
  c = createAuditionController({ active, commands: rig.commands, settings: rig.settings }, profile);
  c.start();
  await tick(0);
  await tick(0);
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  c?.stop();
  vi.useRealTimers();
});

describe("taking over the running correction", () => {
  it("engaged on another profile: selects the new one without a level, unmutes, shows its remembered level, and gives Room A back at 4", async () => {
    await open(engagedOnRoomA());
    expect(changes()).toEqual([
      ["systemwide_select_profile", { profile_id: "new", available: REAL_SELS, intensity: null }],
      ["systemwide_set_mute", { mute: false }],
    ]);
    expect(c.getView().intensity).toBe(7);
    expect(c.getView().mode).toBe("live");
    rig.clearSent();
    c.stop();
    await tick(0);
    expect(changes()).toEqual([
      ["systemwide_select_profile", { profile_id: "room_a", available: REAL_SELS, intensity: null }],
    ]);
    expect(rig.status().state.active_profile).toBe("room_a");
    expect(rig.status().intensity).toBe(4);
  });

  it("when the document goes away the way back goes out at once, with the outputs listed during the visit", async () => {
    await open(idle(USB));
    rig.clearSent();
    rig.hold("systemwide_disable");
    c.stop({ documentGoing: true });
    await tick(0);
    expect(rig.sent).toEqual([
      ["systemwide_disable", {}],
      ["systemwide_select_profile", { profile_id: "room_a", available: REAL_SELS, intensity: null }],
    ]);
    rig.release("systemwide_disable");
  });

  it("a level picked before the first status goes out with the selection", async () => {
    rig = auditionRig(engagedOnRoomA(), { new: 7 });
    c = createAuditionController({ active: true, commands: rig.commands, settings: rig.settings }, "new.sonmerith");
    rig.hold("systemwide_status");
    c.start();
    c.setIntensity(9);
    rig.release("systemwide_status");
    await tick(0);
    await tick(0);
    expect(changes()[0]).toEqual([
      "systemwide_select_profile",
      { profile_id: "new", available: REAL_SELS, intensity: 9 },
    ]);
    expect(c.getView().intensity).toBe(9);
  });

  it("idle with a remembered output and a healthy driver: enables on that output, disables again when left", async () => {
    await open(idle(USB));
    expect(changes()).toEqual([
      ["systemwide_enable", { profile: "new", output: USB, intensity: null, current_default: "builtin" }],
    ]);
    expect(c.getView().mode).toBe("live");
    expect(c.getView().intensity).toBe(7);
    rig.clearSent();
    c.stop();
    await tick(0);
    expect(changes()[0]).toEqual(["systemwide_disable", {}]);
    expect(rig.status().routing.state).toBe("idle");
  });

  it.each([
    ["no remembered output", idle(null), true],
    ["an unhealthy driver", idle(USB), false],
    ["a remembered output no longer listed", idle({ device_uid: "gone", ch_l: 0, ch_r: 1 }), true],
  ] as const)("idle with %s: no command, the idle line", async (_name, status, healthy) => {
    rig = auditionRig(status);
    rig.setDriver({ installed: true, healthy });
    c = createAuditionController({ active: true, commands: rig.commands, settings: rig.settings }, "new.sonmerith");
    c.start();
    await tick(0);
    await tick(0);
    expect(changes()).toEqual([]);
    expect(c.getView().mode).toBe("idle-no-output");
    expect(AUDITION_IDLE_LINE).toBe(
      "Correction is not running yet. Activate, then pick an output on the Control Surface to hear it.",
    );
    c.stop();
    await tick(0);
    expect(changes()).toEqual([]);
  });

  it("a selection the engine cannot play leaves the explanatory line and stops the plan", async () => {
    rig = auditionRig(engagedOnRoomA());
    const select = rig.commands.systemwideSelectProfile;
    rig.commands.systemwideSelectProfile = async (id, available, level) => {
      await select(id, available, level);
      return { resolution: { kind: "needs_selection" }, status: rig.patch({}, { active_profile: "room_a" }) };
    };
    c = createAuditionController({ active: true, commands: rig.commands, settings: rig.settings }, "new.sonmerith");
    c.start();
    await tick(0);
    await tick(0);
    expect(changes().map(([n]) => n)).toEqual(["systemwide_select_profile"]);
    expect(c.getView().errorText).toBe(NO_OUTPUT_YET_LINE);
    expect(c.getView().mode).toBe("switching");
  });

  it("a failing step shows its message and stops", async () => {
    rig = auditionRig(engagedOnRoomA());
    rig.fail("systemwide_select_profile", "engine refused");
    c = createAuditionController({ active: true, commands: rig.commands, settings: rig.settings }, "new.sonmerith");
    c.start();
    await tick(0);
    await tick(0);
    expect(changes().map(([n]) => n)).toEqual(["systemwide_select_profile"]);
    expect(c.getView().errorText).toBe("engine refused");
  });

  it.each([
    ["outside the shell", true, false],
    ["with the switch off", false, true],
  ] as const)("%s nothing is sent and pills only move the level", async (_name, flag, active) => {
    await open(makeStatus("engaged", { flag_enabled: flag }), {}, active);
    c.setIntensity(8);
    await tick(500);
    c.stop();
    await tick(0);
    expect(changes()).toEqual([]);
    expect(c.getView().intensity).toBe(8);
    expect(c.getView().mode).toBe("unavailable");
  });
});

describe("switching levels", () => {
  it("two picks 50 ms apart send one level change, the second level, 120 ms after the first", async () => {
    await open(engagedOnRoomA());
    rig.clearSent();
    c.setIntensity(2);
    await tick(50);
    c.setIntensity(3);
    await tick(69);
    expect(changes()).toEqual([]);
    await tick(1);
    expect(changes()).toEqual([["systemwide_set_intensity", { intensity: 3, for_profile: "new" }]]);
    await tick(500);
    expect(changes()).toHaveLength(1);
    expect(c.getView().intensity).toBe(3);
  });

  it("a poll that still reports the old level does not move the pill back while the pick is out", async () => {
    await open(engagedOnRoomA());
    rig.hold("systemwide_set_intensity");
    c.setIntensity(2);
    await tick(120);
    await tick(2000);
    expect(c.getView().intensity).toBe(2);
    rig.release("systemwide_set_intensity");
    await tick(0);
    expect(c.getView().intensity).toBe(2);
  });

  it.each([
    ["a level", (x: AuditionController) => x.setIntensity(3), (x: AuditionController) => x.getView().intensity, 3],
    ["Mono", (x: AuditionController) => x.toggleMono(), (x: AuditionController) => x.getView().mono, true],
    ["Dim", (x: AuditionController) => x.toggleDim(), (x: AuditionController) => x.getView().dim, true],
    [
      "the Correction switch",
      (x: AuditionController) => x.toggleBypass(),
      (x: AuditionController) => x.getView().bypass,
      true,
    ],
  ] as const)(
    "a poll asked before %s changed but answered after the change never moves it back",
    async (_name, change, read, changed) => {
      await open(engagedOnRoomA());
      await tick(2000);
      // The next poll goes out before the change and is answered only after the change's own answer.
      rig.lag("systemwide_status");
      await tick(2000);
      change(c);
      await tick(120);
      await tick(0);
      expect(read(c)).toBe(changed);
      rig.deliver("systemwide_status");
      await tick(0);
      expect(read(c)).toBe(changed);
      await tick(2000);
      expect(read(c)).toBe(changed);
    },
  );

  it("a poll asked after the change shows what the native side did since", async () => {
    await open(engagedOnRoomA());
    c.setIntensity(3);
    await tick(120);
    rig.patch({ intensity: 9 });
    await tick(2000);
    expect(c.getView().intensity).toBe(9);
  });

  it("leaving 50 ms after a pick sends no level; the previous level comes back", async () => {
    const onNew = makeStatus("engaged", {
      intensity: 4,
      state: { enabled: true, active_profile: "new", current_output: USB, intensity: 4 },
    });
    await open(onNew, { new: 4 });
    c.setIntensity(8);
    await tick(200);
    rig.clearSent();
    c.setIntensity(2);
    await tick(50);
    c.stop();
    await tick(500);
    expect(changes()).toEqual([["systemwide_set_intensity", { intensity: 4, for_profile: "new" }]]);
  });

  it("activating 50 ms after a pick sends that level first and carries it in the address", async () => {
    await open(engagedOnRoomA());
    rig.clearSent();
    c.setIntensity(9);
    await tick(50);
    const href = c.activate();
    await tick(0);
    await expect(href).resolves.toBe("/?activated=1&profile=new.sonmerith&intensity=9");
    expect(changes()).toEqual([["systemwide_set_intensity", { intensity: 9, for_profile: "new" }]]);
    c.stop();
    await tick(0);
    expect(changes()).toHaveLength(1);
  });

  it("activation waits at most 1500 ms for the level's answer", async () => {
    await open(engagedOnRoomA());
    rig.hold("systemwide_set_intensity");
    c.setIntensity(9);
    await tick(50);
    let href: string | null = null;
    void c.activate().then((h) => (href = h));
    await tick(1499);
    expect(href).toBeNull();
    await tick(1);
    expect(href).toBe("/?activated=1&profile=new.sonmerith&intensity=9");
  });
});

describe("monitoring controls", () => {
  it("loads the profile's trim, pushes it, then a drag sends at most every 120 ms and saves once 400 ms after the last step", async () => {
    rig = auditionRig(engagedOnRoomA(), { new: 7 });
    rig.stored.set("new", { bypass_trim_db: -1.5 });
    c = createAuditionController({ active: true, commands: rig.commands, settings: rig.settings }, "new.sonmerith");
    c.start();
    await tick(0);
    await tick(0);
    expect(rig.settings.get).toHaveBeenCalledWith("new");
    expect(c.getView().bypassTrimDb).toBe(-1.5);
    expect(rig.sent.filter(([n]) => n === "systemwide_set_bypass_trim")).toEqual([
      ["systemwide_set_bypass_trim", { trim_db: -1.5 }],
    ]);
    rig.clearSent();
    c.setTrimDragging(true);
    for (let i = 1; i <= 10; i++) {
      c.setBypassTrim(-1.5 + i * 0.1);
      await tick(30);
    }
    c.setTrimDragging(false);
    const trims = () => rig.sent.filter(([n]) => n === "systemwide_set_bypass_trim").map(([, a]) => a.trim_db);
    expect(trims()).toEqual([-1.1, -0.7]);
    expect(rig.settings.put).not.toHaveBeenCalled();
    await tick(399 - 30);
    expect(rig.settings.put).not.toHaveBeenCalled();
    await tick(1);
    expect(rig.settings.put).toHaveBeenCalledTimes(1);
    expect(rig.settings.put).toHaveBeenCalledWith("new", { bypass_trim_db: -0.5 });
    expect(trims()).toEqual([-1.1, -0.7, -0.5]);
  });

  it("a refused mono toggle stays put until the re-read status shows what the program has; dim and the switch send their new state", async () => {
    await open(engagedOnRoomA());
    rig.clearSent();
    rig.fail("systemwide_set_mono", "mono unavailable");
    rig.hold("systemwide_status");
    c.toggleMono();
    expect(c.getView().mono).toBe(true);
    await tick(0);
    // Refused: the message shows and the switch stays where the user put it, as on the Control Surface.
    expect(c.getView().errorText).toBe("mono unavailable");
    expect(c.getView().mono).toBe(true);
    rig.release("systemwide_status");
    await tick(0);
    expect(c.getView().mono).toBe(false);
    rig.heal("systemwide_set_mono");
    c.toggleDim();
    c.toggleBypass();
    await tick(0);
    expect(changes()).toEqual([
      ["systemwide_set_mono", { mono: true }],
      ["systemwide_set_dim", { dim: true }],
      ["systemwide_set_bypass", { bypass: true }],
    ]);
    expect(c.getView().mode).toBe("bypassed");
    expect(c.getView().bypass).toBe(true);
    c.turnOn();
    await tick(0);
    expect(changes().at(-1)).toEqual(["systemwide_set_bypass", { bypass: false }]);
    expect(c.getView().mode).toBe("live");
    expect(c.getView().bypass).toBe(false);
  });
});
