import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { Bridge, until, it } from "./bench.mjs";

const USB_34 = { device_uid: "usb", ch_l: 2, ch_r: 3 };

// The program's own tray on the bridge's headless shell: its menu, its image, and clicks that
// reach the command layer and the window.
describe("the tray through the bridge", () => {
  let bridge;
  before(async () => {
    bridge = await Bridge.start({ args: ["--hidden"] });
  });
  after(async () => {
    await bridge?.stop();
  });

  const item = (menu, id) => menu.flatMap((i) => [i, ...i.children]).find((i) => i.id === id);

  it("shows the icon and the menu; its open item shows the hidden window", async () => {
    const tray = await until(async () => {
      const t = await bridge.tray();
      return t.exists && item(t.menu, "sm:status")?.label !== "Starting…" ? t : null;
    }, "the watcher's first menu");
    assert.equal(tray.id, "sonmerith-tray");
    assert.equal(tray.icon, "Off");
    assert.deepEqual(item(tray.menu, "sm:open"), {
      id: "sm:open",
      label: "Open Sonmerith…",
      kind: "normal",
      enabled: true,
      checked: false,
      children: [],
    });
    assert.deepEqual(item(tray.menu, "sm:mono"), {
      id: "sm:mono",
      label: "Mono",
      kind: "check",
      enabled: false,
      checked: false,
      children: [],
    });

    assert.equal((await bridge.shell()).main_visible, false);
    assert.deepEqual(await bridge.clickTray("sm:open"), { ok: true });
    await until(async () => (await bridge.shell()).main_visible, "the window to show");

    // What the desktop would not deliver is refused: unknown ids and disabled items.
    for (const id of ["sm:nothing-here", "sm:mono"]) {
      const refused = await bridge.clickTray(id);
      assert.equal(refused.ok, false, id);
      assert.match(refused.error, /no item that takes a click/);
    }
    assert.deepEqual((await bridge.shell()).tray_clicks, [
      { id: "sm:open", delivered: true },
      { id: "sm:nothing-here", delivered: false },
      { id: "sm:mono", delivered: false },
    ]);
  });

  it("with correction on, a click on Mono changes what the command layer reports", async () => {
    bridge.writeProfile("warm");
    const enabled = await bridge.invoke("systemwide_enable", {
      profile: "warm",
      output: USB_34,
      current_default: "builtin.out",
    });
    assert.equal(enabled.ok, true, JSON.stringify(enabled));
    assert.equal(enabled.value.is_engaged, true);
    const tray = await until(async () => {
      const t = await bridge.tray();
      return item(t.menu, "sm:mono")?.enabled ? t : null;
    }, "the menu of an engaged correction");
    assert.equal(tray.icon, "Active");
    assert.equal(item(tray.menu, "sm:mono").checked, false);

    assert.deepEqual(await bridge.clickTray("sm:mono"), { ok: true });
    await until(async () => (await bridge.invoke("systemwide_status")).value.mono === true, "mono on");
    await until(async () => item((await bridge.tray()).menu, "sm:mono").checked, "the menu's tick");
  });
});
