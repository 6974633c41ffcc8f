import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { Bridge, until } from "./bench.mjs";

describe("rig controls of the bridge", () => {
  let bridge;
  beforeEach(async () => {
    bridge = await Bridge.start();
    await bridge.engineBase();
  });
  afterEach(async () => {
    await bridge?.stop();
  });

  const invoke = (command, args = {}) =>
    bridge.json("/__bridge/invoke", {
      method: "POST",
      body: JSON.stringify({ document: "rig", command, args }),
    });
  const rig = (body) => bridge.json("/__bridge/rig", { method: "POST", body: JSON.stringify(body) });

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

  it("the invocation log keeps every call with its outcome", async () => {
    await invoke("no_such_command");
    const log = await bridge.json("/__bridge/invocations");
    assert.deepEqual(log.at(-1), { document: "rig", command: "no_such_command", args: {}, ok: false });
  });
});
