import assert from "node:assert/strict";
import { afterEach, beforeEach, describe } from "node:test";
import { Bridge, until, it } from "./bench.mjs";

describe("rig controls of the bridge", () => {
  let bridge;
  beforeEach(async () => {
    bridge = await Bridge.start();
    await bridge.engineBase();
  });
  afterEach(async () => {
    await bridge?.stop();
  });

  const invoke = (command, args = {}) => bridge.invoke(command, args, "rig");
  const rig = (body) => bridge.rig(body);
  // The level the command layer measures on a USB input channel (dBFS), over 0.2 s.
  const usbLevel = async (channel) => {
    const answer = await invoke("measure_pre_sweep_noise", {
      input_id: "usb",
      input_channel: channel,
      duration_s: 0.2,
    });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    return answer.value.noise_db;
  };
  const near = (value, expected, tolerance, what) =>
    assert.ok(Math.abs(value - expected) < tolerance, `${what}: ${value} dB, expected ${expected} dB`);

  it("a tone reaches the default output and shows in its recent level", async () => {
    assert.deepEqual(await rig({ action: "tone", frequency: 1000, seconds: 30, amplitude: 0.5 }), { ok: true });
    const rms = await until(async () => {
      const { rms } = await rig({ action: "output_rms", uid: "builtin.out", channel: 0, frames: 4800 });
      return rms > 0.3 ? rms : null;
    }, "the tone on builtin.out");
    assert.ok(Math.abs(rms - 0.5 / Math.SQRT2) < 0.02, `rms ${rms}`);
    assert.deepEqual(await rig({ action: "running", uid: "builtin.out" }), { ok: true, running: true });
    assert.deepEqual(await rig({ action: "stop_tone" }), { ok: true });
  });

  it("an unplugged device leaves the command layer's output list", async () => {
    const uids = async () => {
      const answer = await invoke("systemwide_list_outputs");
      assert.equal(answer.ok, true, JSON.stringify(answer));
      return [...new Set(answer.value.map((o) => o.device_uid))];
    };
    assert.ok((await uids()).includes("usb"));
    assert.deepEqual(await rig({ action: "unplug", uid: "usb" }), { ok: true });
    await until(async () => !(await uids()).includes("usb"), "usb to leave the list");
    assert.deepEqual(await rig({ action: "unplug", uid: "nope" }), { ok: false, error: 'no device with that "uid"' });
    assert.deepEqual(await rig({ action: "dance", uid: "builtin.out" }), { ok: false, error: "unknown rig action" });
  });

  it("an input generator is what the command layer hears on that channel", async () => {
    assert.deepEqual(
      await rig({
        action: "set_input",
        uid: "usb",
        channel: 1,
        generator: { kind: "sine", frequency: 1000, amplitude: 0.5 },
      }),
      { ok: true },
    );
    // A sine of amplitude 0.5: an RMS of 0.5/√2, −9.03 dBFS. The other channel stays silent.
    near(await usbLevel(1), 20 * Math.log10(0.5 / Math.SQRT2), 0.5, "sine on input 1");
    assert.ok((await usbLevel(0)) < -100, "input 0 stays silent");
    assert.deepEqual(
      await rig({ action: "set_input", uid: "usb", channel: 1, generator: { kind: "constant", amplitude: 0.25 } }),
      {
        ok: true,
      },
    );
    near(await usbLevel(1), 20 * Math.log10(0.25), 0.5, "constant on input 1");
    assert.deepEqual(await rig({ action: "set_input", uid: "usb", channel: 1, generator: { kind: "silence" } }), {
      ok: true,
    });
    assert.ok((await usbLevel(1)) < -100, "silence on input 1");

    for (const [body, error] of [
      [{ uid: "usb", channel: 2, generator: { kind: "silence" } }, "the device has no such input channel"],
      [{ uid: "builtin.out", channel: 0, generator: { kind: "silence" } }, "the device has no such input channel"],
      [{ uid: "usb", channel: -1, generator: { kind: "silence" } }, '"channel" must be a whole number'],
    ]) {
      assert.deepEqual(await rig({ action: "set_input", ...body }), { ok: false, error });
    }
    // White noise uniform in ±0.5: an RMS of 0.5/√3, −10.79 dBFS.
    assert.deepEqual(
      await rig({ action: "set_input", uid: "usb", channel: 0, generator: { kind: "noise", amplitude: 0.5 } }),
      {
        ok: true,
      },
    );
    near(await usbLevel(0), 20 * Math.log10(0.5 / Math.sqrt(3)), 0.3, "noise on input 0");
    for (const generator of [
      { kind: "pink" },
      { kind: "sine", frequency: 0 },
      { kind: "noise", amplitude: "loud" },
      "sine",
    ]) {
      const refused = await rig({ action: "set_input", uid: "usb", channel: 0, generator });
      assert.equal(refused.ok, false, JSON.stringify(generator));
      assert.match(refused.error, /^"generator" must be/);
    }
  });

  it("an acoustic path carries the default output's tone to a microphone until it is removed", async () => {
    assert.deepEqual(await rig({ action: "tone", frequency: 1000, seconds: 60, amplitude: 0.5 }), { ok: true });
    const added = await rig({
      action: "add_acoustic_path",
      from: "builtin.out",
      output_channel: 0,
      to: "usb",
      input_channel: 0,
      gain: 0.5,
    });
    assert.equal(added.ok, true, JSON.stringify(added));
    assert.equal(typeof added.path_id, "number");
    // What the output plays at −9.03 dBFS arrives at half the amplitude: −15.05 dBFS. The tone
    // is rendered as the output runs, and on a busy machine a stretch of it can come late and
    // leave a gap in what the input hears: the level is read again until a stretch holds the tone.
    const expected = 20 * Math.log10(0.25 / Math.SQRT2);
    let heard = null;
    await until(
      async () => Math.abs((heard = await usbLevel(0)) - expected) < 0.5,
      () => `the path's tone on input 0: expected ${expected.toFixed(2)} dBFS, last heard ${heard?.toFixed(2)}`,
    );
    assert.deepEqual(await rig({ action: "remove_acoustic_path", path_id: added.path_id }), { ok: true });
    assert.ok((await usbLevel(0)) < -100, "nothing once the path is gone");
    assert.deepEqual(await rig({ action: "add_acoustic_path", from: "builtin.out", output_channel: 2, to: "usb" }), {
      ok: false,
      error: "the devices have no such channels",
    });
    assert.deepEqual(await rig({ action: "add_acoustic_path", from: "nope", to: "usb" }), {
      ok: false,
      error: '"from" and "to" must name listed devices by uid',
    });
    await rig({ action: "stop_tone" });
  });

  it("the microphone meter reads the generator, and keeps its device running until it is stopped", async () => {
    assert.deepEqual(await rig({ action: "running", uid: "usb" }), { ok: true, running: false });
    await rig({
      action: "set_input",
      uid: "usb",
      channel: 1,
      generator: { kind: "sine", frequency: 1000, amplitude: 0.5 },
    });
    const meter = await bridge.invoke(
      "start_mic_meter",
      { input_id: "usb", input_channel: 1, on_event: { sonmerith_channel: 7 } },
      "meter",
    );
    assert.equal(meter.ok, true, JSON.stringify(meter));
    assert.deepEqual(await rig({ action: "running", uid: "usb" }), { ok: true, running: true });
    // Readings come on the page's channel 7; the first may cover less than a whole period.
    const reading = await bridge.streamItem(
      "meter",
      (item) => item.kind === "channel" && item.id === 7 && item.payload.rms_db > -10.5,
    );
    near(reading.payload.rms_db, 20 * Math.log10(0.5 / Math.SQRT2), 0.5, "the meter's RMS");
    near(reading.payload.peak_db, 20 * Math.log10(0.5), 0.5, "the meter's peak");
    assert.equal(reading.payload.signal_detected, true);
    assert.deepEqual(await invoke("stop_mic_meter", { handle: meter.value.handle }), { ok: true, value: null });
    await until(async () => !(await rig({ action: "running", uid: "usb" })).running, "usb to stop");
  });

  it("another program's default-output and rate changes reach the command layer", async () => {
    const current = async () => (await invoke("systemwide_get_current_default_output")).value;
    assert.equal(await current(), "builtin.out");
    assert.deepEqual(await rig({ action: "outside_default", uid: "usb" }), { ok: true });
    await until(async () => (await current()) === "usb", "the default output to move");
    assert.deepEqual(await rig({ action: "outside_rate", uid: "usb", rate: 96000 }), { ok: true });
    assert.deepEqual(await rig({ action: "outside_rate", uid: "usb", rate: "fast" }), {
      ok: false,
      error: '"rate" must be a number',
    });
  });

  it("the invocation log keeps every call with its outcome", async () => {
    await invoke("no_such_command");
    const log = await bridge.json("/__bridge/invocations");
    assert.deepEqual(log.at(-1), { document: "rig", command: "no_such_command", args: {}, ok: false });
  });
});
