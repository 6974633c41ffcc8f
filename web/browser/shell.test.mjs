import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, before, describe } from "node:test";
import { Bridge, launchBrowser, openPage, until, it } from "./bench.mjs";

// The recorded shell through the bridge: scripted save panels and launch at login, against the
// real command layer and the real pages.
describe("the bridge's save panel", () => {
  let bridge;
  before(async () => {
    bridge = await Bridge.start();
  });
  after(async () => {
    await bridge?.stop();
  });

  it("a chosen path gets the command's text, byte for byte, and the panel's request is recorded", async () => {
    const contents = "Größe\tlevel −3 dB\r\nzweite Zeile — ok\n";
    assert.deepEqual(await bridge.scriptSavePanel({ choose: "exports/../target.txt" }), {
      ok: true,
      path: join(bridge.homeDir, "target.txt"),
    });
    const saved = await bridge.invoke("save_file_with_dialog", { suggested_name: "target.txt", contents });
    assert.deepEqual(saved, { ok: true, value: join(bridge.homeDir, "target.txt") });
    assert.deepEqual(readFileSync(join(bridge.homeDir, "target.txt")), Buffer.from(contents, "utf8"));

    const { save_panels } = await bridge.shell();
    assert.deepEqual(save_panels.at(-1), { name: "target.txt", filter: { name: "Sonmerith", extensions: ["txt"] } });
  });

  it("a cancelled panel answers null and writes nothing", async () => {
    assert.deepEqual(await bridge.scriptSavePanel("cancel"), { ok: true });
    assert.deepEqual(await bridge.invoke("save_file_with_dialog", { suggested_name: "README", contents: "x" }), {
      ok: true,
      value: null,
    });
    assert.equal(existsSync(join(bridge.homeDir, "README")), false);
    const { save_panels } = await bridge.shell();
    assert.deepEqual(save_panels.at(-1), { name: "README", filter: null });
  });

  it("a panel is never scripted to a path outside the test HOME", async () => {
    for (const script of [{ choose: "../escape.txt" }, { choose: "/etc/passwd" }, { choose: "" }, { path: "x" }, 7]) {
      const answer = await bridge.scriptSavePanel(script);
      assert.equal(answer.ok, false, JSON.stringify(script));
      assert.match(answer.error, /inside HOME|"script" must be/);
    }
  });
});

describe("launch at login through the page", () => {
  let browser;
  let bridge;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });
  afterEach(async () => {
    await bridge?.stop();
    bridge = undefined;
  });

  it("the first start switches it on once, the entry starts the program hidden, the page can switch it off", async () => {
    bridge = await Bridge.start();
    const page = await openPage(browser);
    await page.goto(bridge.origin + "/");
    const record = await until(async () => {
      const { launch_at_login } = await bridge.shell();
      return launch_at_login.calls.length > 0 ? launch_at_login : null;
    }, "the page to switch launch at login on");
    assert.deepEqual(record.calls, [{ operation: "enable", ok: true }]);
    assert.equal(record.enabled, true);
    assert.equal(record.entry, join(bridge.home, "config", "autostart", "sonmerith.desktop"));
    assert.match(readFileSync(record.entry, "utf8"), /^Exec=\/usr\/bin\/sonmerith --hidden$/m);

    // Reloading: the page remembers it did this and leaves the setting alone. It writes that
    // down once the switch has answered, which the shell's record of the call precedes.
    await until(
      async () => (await page.evaluate(() => localStorage.getItem("sonmerith.autostart.initialized"))) === "auto",
      "the page to remember it switched launch at login on",
    );
    await page.reload();
    await page.getByText("Welcome to Sonmerith").waitFor();
    assert.equal(await page.evaluate(() => window.sonmerith.invoke("autostart.is_enabled")), true);
    await page.evaluate(() => window.sonmerith.invoke("autostart.disable"));
    const after = (await bridge.shell()).launch_at_login;
    assert.deepEqual(after.calls, [
      { operation: "enable", ok: true },
      { operation: "query", ok: true },
      { operation: "disable", ok: true },
    ]);
    assert.equal(after.enabled, false);
    assert.equal(existsSync(record.entry), false);
    assert.deepEqual(await page.cspViolations(), []);
  });
});
