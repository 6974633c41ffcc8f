import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, afterEach, before, beforeEach, describe } from "node:test";
import { Bridge, launchBrowser, openPage, pauseClockAhead, SidecarControl, until, it } from "./bench.mjs";

const USB_12 = { device_uid: "usb", ch_l: 0, ch_r: 1 };

// Counts the page's own presence requests and how many of them were ever unanswered at once
// (the browser may repeat a request on the wire, so the sidecar's log is not the judge here).
const COUNT_PRESENCE = `(() => {
  const fetch = window.fetch;
  const counts = { asked: 0, open: 0, mostOpen: 0 };
  window.__presence = counts;
  window.fetch = (url, init) => {
    if (!String(url).endsWith("/api/v1/presence")) return fetch(url, init);
    counts.asked += 1;
    counts.open += 1;
    counts.mostOpen = Math.max(counts.mostOpen, counts.open);
    const done = () => (counts.open -= 1);
    return fetch(url, init).finally(done);
  };
})();`;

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
    page = await openPage(browser, { initScripts: [COUNT_PRESENCE] });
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

    it("with no last-active file the room the program engaged at start stays engaged and is loaded", async () => {
      // One HOME for two runs of the program: the first engages Living Room and quits, which
      // leaves it in the settings; the second starts without a last-active file and engages
      // the settings' room by itself.
      const root = mkdtempSync(join(tmpdir(), "sonmerith-start-"));
      const dirs = Object.fromEntries(
        ["home", "runtime", "config", "data", "cache"].map((d) => {
          mkdirSync(join(root, d), { mode: 0o700 });
          return [d, join(root, d)];
        }),
      );
      const env = {
        HOME: dirs.home,
        XDG_RUNTIME_DIR: dirs.runtime,
        XDG_CONFIG_HOME: dirs.config,
        XDG_DATA_HOME: dirs.data,
        XDG_CACHE_HOME: dirs.cache,
      };
      const dataDir = join(dirs.home, "Library", "Application Support", "Sonmerith");
      const lastActiveFile = join(dataDir, "runtime", "last_active.json");
      const settings = () => {
        try {
          return JSON.parse(readFileSync(join(dataDir, "systemwide.json"), "utf8")).state;
        } catch {
          return null; // not written yet, or caught mid-write
        }
      };
      try {
        await bridge.stop();
        bridge = await Bridge.start({ env });
        const write = (slug, room) =>
          Bridge.prototype.writeProfile.call({ profilesDir: join(dataDir, "profiles") }, slug, ["--room", room]);
        write("bedroom", "Bedroom");
        write("living_room", "Living Room");
        const enabled = await bridge.invoke("systemwide_enable", {
          profile: "living_room",
          output: USB_12,
          intensity: null,
          current_default: null,
        });
        assert.equal(enabled.ok, true, JSON.stringify(enabled));
        await bridge.stop();
        assert.equal(settings()?.active_profile, "living_room");
        rmSync(lastActiveFile, { force: true });

        bridge = await Bridge.start({ env });
        sidecar = new SidecarControl(await bridge.engineBase());
        await until(() => bridge.output.includes("auto-engaged on launch"), "the start-up engage");
        const statusNow = async () => (await bridge.invoke("systemwide_status")).value;
        assert.equal((await statusNow()).state.active_profile, "living_room");
        assert.equal((await (await fetch(sidecar.base + "/api/v1/profiles")).json()).profiles[0].slug, "bedroom");

        await open();
        await until(async () => (await profileButton().textContent()) === "Living Room", "Living Room in the header");
        // Several of the page's status polls later, nothing has been selected.
        const polls = async () =>
          (await bridge.json("/__bridge/invocations")).filter(
            (i) => i.document !== "test" && i.command === "systemwide_status",
          ).length;
        const seen = await polls();
        await until(async () => (await polls()) >= seen + 3, "three more status polls");
        const invoked = (await bridge.json("/__bridge/invocations")).map((i) => i.command);
        assert.deepEqual(
          invoked.filter((c) => c === "systemwide_select_profile" || c === "systemwide_enable"),
          [],
        );
        assert.equal((await statusNow()).state.active_profile, "living_room");
        assert.equal(settings()?.active_profile, "living_room");
        const reported = await reports();
        assert.ok(reported.length > 0);
        assert.deepEqual([...new Set(reported.map((r) => r.active_profile))], ["living_room.sonmerith"]);
        await until(() => existsSync(lastActiveFile), "the page's last-active report");
        assert.equal(JSON.parse(readFileSync(lastActiveFile, "utf8")).profile, "living_room.sonmerith");
        assert.deepEqual(page.record.errors, []);
        assert.deepEqual(await page.cspViolations(), []);
      } finally {
        if (page) {
          await page.context().close();
          page = undefined;
        }
        await bridge.stop();
        bridge = undefined;
        rmSync(root, { recursive: true, force: true });
      }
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

  // The page clock stops where the page is now, so only runFor moves the page's timers.
  const pauseClock = () => pauseClockAhead(page, 1000);

  describe("presence", () => {
    const chip = () => page.getByTestId("presence-chip");

    it("the chip's marks and names, one request at a time, and the sidecar going down", async () => {
      await sidecar.seed({ presence: { dot: "green", plugins: [{ active_profile: "room_a.sonmerith" }] } });
      await open("/", { clock: true });
      await until(async () => (await chip().textContent()) === "●", "the green mark");
      await sidecar.seed({
        presence: {
          dot: "amber",
          plugins: [{ active_profile: "x.sonmerith" }],
          message: "A plugin plays a different profile than the app.",
        },
      });
      await until(async () => (await chip().textContent()) === "○ Plugin mismatch", "the mismatch");
      await chip().hover();
      const tip = page.getByRole("tooltip");
      await tip.waitFor();
      assert.deepEqual((await tip.innerText()).split("\n"), [
        "A plugin plays a different profile than the app.",
        "• x.sonmerith (not in your profiles)",
      ]);

      // An unanswered request holds the next one back however long it takes.
      const counts = () => page.evaluate(() => ({ ...window.__presence }));
      // Every request is held from here until the release (a repeat on the wire too); after it
      // the released hold lets them all through.
      await sidecar.fault({ path: "/api/v1/presence", hold: "presence" });
      const logged = (await sidecar.requests("GET", "/api/v1/presence")).length;
      await until(
        async () => (await sidecar.requests("GET", "/api/v1/presence")).length > logged && (await counts()).open === 1,
        "the held request",
      );
      const held = (await counts()).asked;
      await pauseClock();
      await page.clock.runFor(10_000);
      assert.deepEqual(await counts(), { asked: held, open: 1, mostOpen: 1 });
      // Its answer comes (green again, so the page is seen to have taken it); the sidecar goes
      // down; the next request goes 1.5 s later, and its failure shows.
      await sidecar.seed({
        presence: { dot: "green", plugins: [{ active_profile: "room_a.sonmerith" }], message: "" },
      });
      await sidecar.release("presence");
      await until(async () => (await chip().textContent()) === "●", "the held answer taken");
      await sidecar.allDown(true);
      await page.clock.runFor(1499);
      assert.equal((await counts()).asked, held);
      assert.equal(await chip().textContent(), "●");
      await page.clock.runFor(1);
      await page.getByText("Engine offline", { exact: true }).waitFor();
      assert.deepEqual(await counts(), { asked: held + 1, open: 0, mostOpen: 1 });
      await sidecar.allDown(false);
    });
  });

  describe("response graph", () => {
    const responses = async () =>
      (await sidecar.requests("GET", "/api/v1/profiles/hp/response")).map((r) => r.query.level?.[0] ?? r.query.level);
    const canvas = () => page.getByTestId("response-canvas");
    const picture = () => canvas().evaluate((c) => c.toDataURL());
    const step = (level) => page.getByRole("button", { name: `Intensity ${level}`, exact: true }).click();

    it("quick level steps ask once, 150 ms after the last; an older answer never replaces a newer curve", async () => {
      bridge.writeProfile("hp", ["--headphone", "HD 600"]);
      assert.equal((await postLastActive("hp.sonmerith")).status, 200);
      await open("/", { clock: true });
      await canvas().waitFor();
      await pauseClock();
      await page.clock.runFor(1000);
      const before = (await responses()).length;

      await step(6);
      await page.clock.runFor(50);
      await step(7);
      await page.clock.runFor(50);
      await step(8);
      await page.clock.runFor(149);
      assert.equal((await responses()).length, before);
      await page.clock.runFor(1);
      await until(async () => (await responses()).length === before + 1, "the one request");
      assert.equal((await responses()).at(-1), "8");
      const at8 = await until(async () => {
        const p = await picture();
        return p;
      }, "the curve");

      await sidecar.fault({ path: "/api/v1/profiles/hp/response", query: { level: "3" }, hold: "older", times: 1 });
      await step(3);
      await page.clock.runFor(150);
      await until(async () => (await responses()).at(-1) === "3", "the request for level 3");
      await step(2);
      await page.clock.runFor(150);
      const newer = await until(async () => {
        const p = await picture();
        return p !== at8 ? p : null;
      }, "the curve of level 2");
      assert.equal((await responses()).at(-1), "2");
      const older = page.waitForResponse((r) => r.url().includes("/api/v1/profiles/hp/response?level=3"));
      await sidecar.release("older");
      await older;
      await page.clock.runFor(500);
      assert.equal(await picture(), newer);
    });

    it("a profile without its source measurements and an engine that drops the request have their lines", async () => {
      await open();
      const line = () => page.locator(".response-line");
      await until(async () => (await line().textContent())?.startsWith("Response unavailable"), "Room A's line");
      assert.equal(
        await line().textContent(),
        "Response unavailable — the source measurements for this profile aren’t on this machine",
      );
      await page.context().close();
      page = undefined;

      bridge.writeProfile("hp", ["--headphone", "HD 600"]);
      assert.equal((await postLastActive("hp.sonmerith")).status, 200);
      await sidecar.fault({ path: "/api/v1/profiles/hp/response", drop: true });
      await open();
      await until(async () => (await line().textContent())?.startsWith("Response unavailable"), "the engine's line");
      assert.equal(
        await line().textContent(),
        "Response unavailable — the Sonmerith engine isn’t responding. Your correction keeps playing; quit and reopen Sonmerith to restart it.",
      );
    });
  });

  describe("delete", () => {
    const openMenu = async () => {
      await page.locator(".profile-button").click();
      return page.getByTestId("profile-menu");
    };
    const deleteButton = (menu, name) => menu.locator(".profile-row", { hasText: name }).locator(".profile-row-delete");

    it("the loaded and the engaged profile cannot be deleted, each with its reason", async () => {
      await open("/", { clock: true });
      await until(async () => (await profileButton().textContent()) === "Room A", "Room A loaded");
      await pauseClock();
      // Room B is engaged from outside, and Room A's file goes, so the page cannot push Room A back.
      rmSync(join(bridge.profilesDir, "room_a.sonmerith"));
      const enabled = await bridge.invoke("systemwide_enable", {
        profile: "room_b",
        output: USB_12,
        current_default: "builtin.out",
      });
      assert.equal(enabled.ok, true, JSON.stringify(enabled));
      await page.clock.runFor(2000);
      await until(async () => {
        const menu = await openMenu();
        const disabled = await deleteButton(menu, "Room B").isDisabled();
        await page.locator(".profile-button").click();
        return disabled;
      }, "Room B's delete to be refused");
      const menu = await openMenu();
      const rows = [];
      for (const name of ["Room A", "Room B"]) {
        const button = deleteButton(menu, name);
        rows.push([name, await button.isDisabled(), await button.getAttribute("aria-label")]);
      }
      assert.deepEqual(rows, [
        ["Room A", true, "This profile is loaded right now — switch to another one first."],
        ["Room B", true, "This profile is playing systemwide right now — switch to another one first."],
      ]);
    });

    for (const [status, title, message, listed] of [
      [
        409,
        '"Room B" is loaded right now',
        "This profile is loaded right now — switch to another one first.",
        ["Room A", "Room B"],
      ],
      [404, '"Room B" is already gone', "It was removed outside Sonmerith. The list has been refreshed.", ["Room A"]],
    ]) {
      it(`a ${status} refusal says so`, async () => {
        await sidecar.seed({ delete: { room_b: { status } } });
        await open();
        await until(async () => (await profileButton().textContent()) === "Room A", "Room A loaded");
        await deleteButton(await openMenu(), "Room B").click();
        await page.getByText('Delete "Room B"?').waitFor();
        await page.getByRole("button", { name: "Delete", exact: true }).click();
        await page.getByText(title, { exact: true }).waitFor();
        await page.getByText(message, { exact: true }).waitFor();
        await page.getByRole("button", { name: "OK", exact: true }).click();
        assert.deepEqual(await menuNames(), listed);
        assert.deepEqual(
          (await sidecar.requests("DELETE", "/api/v1/profiles/room_b")).map((r) => r.method),
          ["DELETE"],
        );
      });
    }
  });
});
