import assert from "node:assert/strict";
import { rmSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, before, beforeEach, describe, it } from "node:test";
import { Bridge, launchBrowser, openPage, SidecarControl, until } from "./bench.mjs";

const USB_12 = { device_uid: "usb", ch_l: 0, ch_r: 1 };

// The Control Surface's profile library, presence chip and response graph in a real browser,
// against the program on the bridge and the test sidecar.
describe("the Control Surface's library, presence and graph", () => {
  let browser;
  let bridge;
  let sidecar;
  let page;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });
  beforeEach(async () => {
    bridge = await Bridge.start();
    sidecar = new SidecarControl(await bridge.engineBase());
    bridge.writeProfile("room_a", ["--room", "Room A"]);
    bridge.writeProfile("room_b", ["--room", "Room B"]);
  });
  afterEach(async () => {
    if (page) {
      assert.deepEqual(page.record.errors, []);
      assert.deepEqual(await page.cspViolations(), []);
      await page.context().close();
      page = undefined;
    }
    await bridge?.stop();
  });

  const open = async (path = "/", options = {}) => {
    page = await openPage(browser);
    if (options.clock) await page.clock.install();
    await page.goto(bridge.origin + path);
    await page.getByText("OUTPUT:").waitFor();
    return page;
  };
  const profileButton = () => page.locator(".profile-button-name");
  const menuNames = async () => {
    await page.locator(".profile-button").click();
    const names = await page.getByTestId("profile-menu").locator(".profile-row-name").allTextContents();
    await page.locator(".profile-button").click();
    return names;
  };
  const postLastActive = (profile) =>
    fetch(sidecar.base + "/api/v1/presence/last-active", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ profile, intensity: 6 }),
    });
  const reports = async () =>
    (await sidecar.requests("POST", "/api/v1/presence/app-state")).map((r) => JSON.parse(r.body));

  describe("first choice", () => {
    it("the last active room is loaded and reported", async () => {
      assert.equal((await postLastActive("room_b.sonmerith")).status, 200);
      await open();
      await until(async () => (await profileButton().textContent()) === "Room B", "Room B in the header");
      await until(async () => (await reports()).length > 0, "the first report");
      assert.equal((await reports())[0].active_profile, "room_b.sonmerith");
      assert.equal(await page.locator(".restore-notice").count(), 0);
    });

    it("a remembered room that is gone is named in a notice and the first room is loaded", async () => {
      assert.equal((await postLastActive("gone.sonmerith")).status, 200);
      await open();
      await page.locator(".restore-notice").waitFor();
      assert.equal(
        await page.locator(".restore-notice .surface-notice-text").textContent(),
        'Last room "gone" is no longer available — showing Room A.',
      );
      assert.equal(await profileButton().textContent(), "Room A");
      await until(async () => (await reports()).length > 0, "the first report");
      assert.equal((await reports())[0].active_profile, "room_a.sonmerith");
    });

    it("a file that does not parse is left out; a room named by its id shows its date", async () => {
      writeFileSync(join(bridge.profilesDir, "broken.sonmerith"), "not a profile");
      bridge.writeProfile("room_c", ["--room", "3f2a9c1e-77aa-4b1c-9d2e-0123456789ab"]);
      const noon = Date.UTC(2024, 2, 5, 12) / 1000;
      utimesSync(join(bridge.profilesDir, "room_c.sonmerith"), noon, noon);
      const listed = await (await fetch(sidecar.base + "/api/v1/profiles")).json();
      assert.ok(listed.profiles.some((p) => p.slug === "broken" && "parse_error" in p));
      await open();
      assert.deepEqual(await menuNames(), ["Room A", "Room B", "Mar 5"]);
    });
  });
});
