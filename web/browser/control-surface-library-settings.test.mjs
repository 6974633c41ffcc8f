import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, before, describe } from "node:test";
import { Bridge, launchBrowser, openPage, pauseClockAhead, SidecarControl, until, it } from "./bench.mjs";
import { LoopbackHttps } from "./loopback_https.mjs";

const UPDATE_PAGE = "https://sonmerith.example/releases/15";
const manifest = (build) =>
  JSON.stringify({ schema: 1, version: "1.5.0", build, page: UPDATE_PAGE, notes: ["Faster start"] });

/** Every file under `dir` named `name`. */
function findFiles(dir, name) {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile() && e.name === name)
    .map((e) => join(e.parentPath ?? e.path, e.name));
}

// The Settings dialog, the headphone database and the update notice in a real browser, against
// the program on the bridge, the test sidecar and a loopback HTTPS server.
describe("the Control Surface's settings and updates", () => {
  let browser;
  let bridge;
  let sidecar;
  let https;
  let page;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });
  afterEach(async () => {
    if (page) {
      assert.deepEqual(page.record.errors, []);
      assert.deepEqual(await page.cspViolations(), []);
      await page.context().close();
      page = undefined;
    }
    await bridge?.stop();
    bridge = undefined;
    await https?.stop();
    https = undefined;
  });

  const start = async (options = {}) => {
    bridge = await Bridge.start(options);
    sidecar = new SidecarControl(await bridge.engineBase());
    bridge.writeProfile("room_a", ["--room", "Room A"]);
  };
  const open = async (options = {}) => {
    page = await openPage(browser);
    if (options.clock) await page.clock.install();
    await page.goto(bridge.origin + "/");
    await page.getByText("OUTPUT:").waitFor();
  };
  const openSettings = async () => {
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    return page.getByRole("dialog", { name: "Settings" });
  };
  const invocations = async (command) =>
    (await bridge.json("/__bridge/invocations")).filter((i) => i.command === command).map((i) => i.args);
  const stored = (key) => page.evaluate((k) => localStorage.getItem(k), key);
  const pauseClock = () => pauseClockAhead(page, 1000);

  it("the driver line, and switching auto-activate off is kept by the native side", async () => {
    await start();
    await open();
    const dialog = await openSettings();
    await dialog.getByText("Installed ✓", { exact: true }).waitFor();
    const autoActivate = dialog.getByRole("switch", { name: "Auto-activate on launch" });
    await until(async () => (await autoActivate.getAttribute("aria-checked")) === "true", "the switch on");
    await autoActivate.click();
    await until(async () => (await autoActivate.getAttribute("aria-checked")) === "false", "the switch off");
    // The switch turns as it is clicked; the command reaches the program a moment later.
    await until(async () => (await invocations("systemwide_set_auto_prefs")).length > 0, "the preference sent");
    assert.deepEqual(await invocations("systemwide_set_auto_prefs"), [{ auto_activate: false, auto_revert: null }]);
    const kept = () => {
      const [file] = findFiles(bridge.home, "systemwide.json");
      try {
        return file ? JSON.parse(readFileSync(file, "utf8")).state : null;
      } catch {
        return null; // caught mid-write
      }
    };
    await until(() => kept()?.auto_activate === false, "systemwide.json to keep the switch off");
    assert.deepEqual([kept().auto_activate, kept().auto_revert], [false, true]);
  });

  it("the first opening switches launch at login on; the user's switch-off holds", async () => {
    await start();
    await open();
    await until(async () => (await bridge.shell()).launch_at_login.enabled, "launch at login on");
    await until(async () => (await stored("sonmerith.autostart.initialized")) === "auto", "the automatic mark");
    const dialog = await openSettings();
    const login = dialog.getByRole("switch", { name: "Start Sonmerith at login" });
    await until(
      async () => (await login.getAttribute("aria-checked")) === "true" && (await login.isEnabled()),
      "the switch on",
    );
    await login.click();
    await until(async () => !(await bridge.shell()).launch_at_login.enabled, "launch at login off");
    await until(async () => (await stored("sonmerith.autostart.initialized")) === "user", "the user's mark");
    await page.reload();
    await page.getByText("OUTPUT:").waitFor();
    const dialogAgain = await openSettings();
    await until(
      async () => await dialogAgain.getByRole("switch", { name: "Start Sonmerith at login" }).isEnabled(),
      "the switch read",
    );
    const { launch_at_login } = await bridge.shell();
    assert.equal(launch_at_login.enabled, false);
    assert.deepEqual(
      launch_at_login.calls.filter((c) => c.operation !== "query").map((c) => c.operation),
      ["enable", "disable"],
    );
    assert.equal(await stored("sonmerith.autostart.initialized"), "user");
  });

  it("the dim amount goes 120 ms after the first move, and at once when the dialog closes", async () => {
    await start();
    await open({ clock: true });
    const dialog = await openSettings();
    const slider = dialog.getByRole("slider", { name: "Dim amount" });
    await until(async () => (await dialog.getByTestId("dim-amount-value").textContent()) !== "", "the amount");
    await pauseClock();
    await page.clock.runFor(500);
    const sent = () => invocations("systemwide_set_dim_amount");
    const before = (await slider.inputValue()) | 0;
    await slider.focus();
    await page.keyboard.press("ArrowRight");
    await page.clock.runFor(60);
    await page.keyboard.press("ArrowRight");
    await page.clock.runFor(59);
    assert.deepEqual(await sent(), []);
    await page.clock.runFor(1);
    await until(async () => (await sent()).length === 1, "one dim amount");
    assert.deepEqual(await sent(), [{ amount_db: -(before + 2) }]);

    await page.keyboard.press("ArrowRight");
    await page.clock.runFor(50);
    await dialog.getByRole("button", { name: "Close" }).click();
    await until(async () => (await sent()).length === 2, "the amount sent on closing");
    assert.deepEqual((await sent())[1], { amount_db: -(before + 3) });
    await page.clock.runFor(1000);
    assert.equal((await sent()).length, 2);
  });

  it("removing the saved mic leaves no mic saved", async () => {
    await start();
    await sidecar.seed({ mic_library: { model_label: "UMIK-1", serial: "700-1234", imported_at: 1_700_000_000 } });
    await open();
    const dialog = await openSettings();
    await dialog.getByTestId("mic-label").filter({ hasText: "UMIK-1 · SN 700-1234" }).waitFor();
    await dialog.getByRole("button", { name: "Remove", exact: true }).click();
    await dialog.getByRole("button", { name: "Remove", exact: true }).click();
    await dialog.getByText("No mic saved", { exact: true }).waitFor();
    assert.equal((await sidecar.requests("DELETE", "/api/v1/mic-library")).length, 1);
  });

  describe("the headphone database from a mirror", () => {
    const snapshot =
      ['{"id": "a", "name": "A"}', '{"id": "b", "name": "B"}', '{"id": "c", "name": "C"}'].join("\n") + "\n";
    const mirrorFiles = () => ({
      "/catalog/snapshots/2026.06.0.jsonl": snapshot,
      "/catalog/index.json": JSON.stringify({
        schema_version: 1,
        latest: {
          version: "2026.06.0",
          path: "snapshots/2026.06.0.jsonl",
          sha256: createHash("sha256").update(snapshot).digest("hex"),
          bytes: Buffer.byteLength(snapshot),
        },
      }),
    });

    it("an update names its version and count, and the database line follows", async () => {
      https = await LoopbackHttps.start(mirrorFiles());
      await start({ mirrorUrl: https.base, extraCa: https.caFile });
      await open();
      const dialog = await openSettings();
      await dialog.getByRole("button", { name: "Update headphone database" }).click();
      await until(async () => (await dialog.getByTestId("catalog-notice").count()) > 0, "the notice");
      assert.equal(await dialog.getByTestId("catalog-notice").innerText(), "Updated to 2026.06.0 — 3 models.");
      assert.equal(await dialog.getByTestId("catalog-line").textContent(), "3 models · updated database (2026.06.0)");
    });

    it("a mirror that cannot be reached says so with the reason", async () => {
      https = await LoopbackHttps.start(mirrorFiles());
      await start({ mirrorUrl: https.base });
      await open();
      const dialog = await openSettings();
      await dialog.getByRole("button", { name: "Update headphone database" }).click();
      const notice = dialog.getByTestId("catalog-notice");
      await until(async () => (await notice.count()) > 0, "the notice");
      const lines = (await notice.innerText()).split("\n");
      assert.equal(lines[0], "Could not reach the update server. Check your connection and try again.");
      const refused = (await invocations("catalog_refresh")).length;
      assert.equal(refused, 1);
      assert.ok(lines.length === 2 && lines[1] !== "", `the reason: ${JSON.stringify(lines)}`);
      assert.deepEqual(https.requests, []);
    });
  });

  describe("the update notice", () => {
    it("a newer build shows 30 s after the page loads; Later keeps it away", async () => {
      https = await LoopbackHttps.start({ "/latest.json": manifest(15) });
      await start({ manifestUrl: `${https.base}/latest.json`, extraCa: https.caFile });
      await open({ clock: true });
      await pauseClock();
      await page.clock.runFor(27_000);
      assert.deepEqual(await invocations("fetch_update_manifest"), []);
      await page.clock.runFor(3_500);
      const banner = page.locator(".update-banner");
      await banner.waitFor();
      assert.equal(await banner.locator(".update-banner-text").textContent(), "Sonmerith 1.5.0 build 15 is available.");
      assert.equal(await banner.getByRole("link").textContent(), "What’s new and download");
      await banner.getByRole("button", { name: "Later" }).click();
      await banner.waitFor({ state: "detached" });
      assert.equal(await stored("sonmerith.updates.dismissedBuild"), "15");
      assert.deepEqual(https.requests, ["GET /latest.json"]);
    });

    for (const [what, files, ca, line] of [
      ["this build", { "/latest.json": manifest(14) }, true, "You're up to date (build 14)."],
      ["nothing", {}, false, "Couldn't reach sonmerith.example. Check your connection and try again."],
    ]) {
      it(`Check now with ${what} on the update site`, async () => {
        https = await LoopbackHttps.start(files);
        await start({ manifestUrl: `${https.base}/latest.json`, ...(ca ? { extraCa: https.caFile } : {}) });
        await open();
        const dialog = await openSettings();
        await dialog.getByRole("button", { name: "Check now" }).click();
        await until(async () => (await dialog.getByTestId("update-line").textContent()) !== "Checking…", "the answer");
        assert.equal(await dialog.getByTestId("update-line").textContent(), line);
        assert.equal(await page.locator(".update-banner").count(), 0);
      });
    }
  });
});
