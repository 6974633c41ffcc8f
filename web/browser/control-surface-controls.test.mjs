// The Control Surface's correction controls in a real browser against the program: what the page
// sends to the native side (the invocation log), what it shows, and what the simulated rig plays.
// The profiles are gain ladders (level k plays 10 − k dB below unity), so the level heard on the
// USB output tells which level is engaged.
import assert from "node:assert/strict";
import { describe } from "node:test";
import { Bridge, launchBrowser, openPage, pageProbe, RECORD_SENDS, until, it } from "./bench.mjs";

const USB_12 = { device_uid: "usb", ch_l: 0, ch_r: 1 };
const TONE = { action: "tone", frequency: 1000, seconds: 120, amplitude: 0.5 };
// The tone's level (dBFS) before any profile: a sine of amplitude 0.5.
const TONE_DB = 20 * Math.log10(0.5 / Math.SQRT2);
const CHANGING = /^systemwide_(enable|disable|select_output|select_profile|set_)/;
// The window sizes the page's looks are judged at.
const WINDOWS = [
  { width: 1280, height: 820 },
  { width: 960, height: 600 },
];
/** Whether an element's text fits its box: nothing cut off or scrolled away. */
const fits = (locator) =>
  locator.evaluate((el) => el.scrollWidth <= el.clientWidth + 1 && el.scrollHeight <= el.clientHeight + 1);

/** A bridge with Room A and Room B, the page on `path`, closed when the test ends. */
async function controlSurface(
  t,
  {
    env = {},
    path = "/",
    clock = false,
    before,
    rooms = [
      ["room_a", "Room A"],
      ["room_b", "Room B"],
    ],
  } = {},
) {
  const bridge = await Bridge.start({ env });
  t.after(() => bridge.stop());
  const base = await bridge.engineBase();
  for (const [slug, room] of rooms) bridge.writeProfile(slug, ["--room", room]);
  if (before) await before(bridge);
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const page = await openPage(browser, { initScripts: [RECORD_SENDS] });
  if (clock) await page.clock.install();
  await page.goto(bridge.origin + path);
  await page.getByText("OUTPUT:").waitFor();
  // The page may read the correction's status before its library has loaded a room; a click on
  // the pill then only asks for a profile. Users see that notice; the cases start once a room is in.
  if (rooms.length > 0) {
    const header = page.locator(".cs-header-middle");
    await until(async () => {
      const text = await header.innerText();
      return rooms.some(([, room]) => text.includes(room));
    }, "a room loaded");
  }
  const invocations = () => bridge.invocations();
  const sent = (command) => bridge.sent(command);
  const changing = async () => (await invocations()).filter((c) => CHANGING.test(c.command));
  const pillWord = () => page.locator(".cs-pill-word").textContent();
  /** The user engages the loaded profile from the pill: on USB Audio "1 & 2" when the menu opens. */
  const engageOnUsb = async () => {
    await until(async () => (await pillWord()) === "Off", "the pill to read Off");
    await page.getByTestId("correction-pill").click();
    const menu = page.getByRole("menu", { name: "Output Device" });
    // Engaging starts the bridge and its devices: on a busy machine that can take a while.
    const opened = await until(
      async () => ((await menu.count()) > 0 ? "menu" : (await pillWord()) === "Live" ? "live" : null),
      "the menu or Live",
    );
    if (opened === "menu") {
      await page.locator(".cs-menu-group", { hasText: "USB Audio" }).hover();
      await page.getByRole("menu", { name: "USB Audio" }).getByRole("menuitemradio", { name: "1 & 2" }).click();
    }
    await until(async () => (await pillWord()) === "Live", "the pill to read Live");
  };
  const heardDb = () => bridge.heardDb();
  const hears = (db, what) => bridge.hears(db, what);
  return { ...pageProbe(page), bridge, base, page, invocations, sent, changing, pillWord, heardDb, hears, engageOnUsb };
}

describe("the Control Surface's correction controls", () => {
  it("the pill opens the output menu; USB Audio 1 & 2 engages Room A, heard at level 5", async (t) => {
    const s = await controlSurface(t);
    const { page } = s;
    await until(async () => (await s.pillWord()) === "Off", "the pill to read Off");
    await page.getByTestId("correction-pill").click();
    await page.getByRole("menu", { name: "Output Device" }).waitFor();
    assert.equal(await page.locator(".cs-notice").count(), 0, "no notice with the menu");
    assert.deepEqual(await s.changing(), [], "nothing changing before the pick");
    await page.locator(".cs-menu-group", { hasText: "USB Audio" }).hover();
    await page.getByRole("menu", { name: "USB Audio" }).getByRole("menuitemradio", { name: "1 & 2" }).click();
    await until(async () => (await s.pillWord()) === "Live", "Live");

    const changes = await s.changing();
    assert.deepEqual(
      changes.slice(0, 2).map((c) => [c.command, c.args]),
      [
        ["systemwide_select_output", { output: USB_12 }],
        ["systemwide_enable", { profile: "room_a", output: USB_12, intensity: null, current_default: "builtin.out" }],
      ],
    );
    await page.getByTestId("correction-pill").hover();
    assert.equal(
      await page.getByRole("tooltip").textContent(),
      "Sonmerith Audio — systemwide correction is live on Room A. Click to stop.",
    );
    assert.deepEqual(await s.bridge.rig(TONE), { ok: true });
    await s.hears(TONE_DB - 5, "Room A at level 5");
    assert.deepEqual(page.record.errors, []);
  });

  it("rail: 8 then 3 sends one level 3 for Room A 120 ms after the first click; a poll meanwhile leaves the rail", async (t) => {
    const s = await controlSurface(t, { clock: true });
    const { page } = s;
    await s.engageOnUsb();
    assert.deepEqual(await s.bridge.rig(TONE), { ok: true });
    await s.hears(TONE_DB - 5, "level 5");
    // Pause the page clock just after a poll's answer: the next poll is due 2000 ms on.
    const polls = await s.pageAnswered("systemwide_status");
    await until(async () => (await s.pageAnswered("systemwide_status")) > polls, "a poll's answer");
    await s.pauseClock();
    const answeredAt = await page.evaluate(
      () => window.__answered.filter((e) => e.command === "systemwide_status").at(-1).answeredAt,
    );
    const polled = await s.pageAnswered("systemwide_status");
    // 50 ms before the next poll is due.
    await page.clock.runFor(answeredAt + 1950 - (await page.evaluate(() => Date.now())));
    await page.getByRole("button", { name: "Intensity 8" }).click();
    await page.getByRole("button", { name: "Intensity 3" }).click();
    const clicked = await page.evaluate(() => Date.now());
    // The poll (still at level 5) is answered while the send waits: the rail stays on 3.
    const asked = (await s.pageSent("systemwide_status")).length;
    let waited = 0;
    while ((await s.pageSent("systemwide_status")).length === asked && waited < 110) {
      await page.clock.runFor(10);
      waited += 10;
    }
    await until(async () => (await s.pageAnswered("systemwide_status")) > polled, "the poll in between");
    await s.settle();
    assert.equal(await page.getByRole("button", { name: "Intensity 3" }).getAttribute("aria-pressed"), "true");
    await page.clock.runFor(119 - waited);
    assert.deepEqual(await s.pageSent("systemwide_set_intensity"), []);
    await page.clock.runFor(1);
    const sends = await s.pageSent("systemwide_set_intensity");
    assert.deepEqual(
      sends.map((e) => [e.args, e.at - clicked]),
      [[{ intensity: 3, for_profile: "room_a" }, 120]],
    );
    await page.clock.resume();
    await until(
      async () => (await s.sent("systemwide_set_intensity")).length === 1,
      "the native side to get the level",
    );
    assert.deepEqual(await s.sent("systemwide_set_intensity"), [{ intensity: 3, for_profile: "room_a" }]);
    await s.hears(TONE_DB - 7, "level 3");
    assert.equal(await page.getByRole("button", { name: "Intensity 3" }).getAttribute("aria-pressed"), "true");
  });

  it("knob: 200 px down reads -20.0 dB, sends -20 once and plays 20 dB lower; 286 px reads −∞ dB", async (t) => {
    const s = await controlSurface(t, { clock: true });
    const { page } = s;
    await s.engageOnUsb();
    assert.deepEqual(await s.bridge.rig(TONE), { ok: true });
    await s.hears(TONE_DB - 5, "unity");
    const knob = page.getByRole("slider", { name: "Output gain" });
    const box = await knob.boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    // A double click in the middle of the value text opens the typed entry, whatever angle the
    // knob is turned to; Escape closes it unchanged.
    const entryOnText = async (prefilled) => {
      const text = await page.locator(".cs-knob-value").boundingBox();
      await page.mouse.dblclick(text.x + text.width / 2, text.y + text.height / 2);
      const field = page.getByRole("textbox", { name: "Output gain, dB below unity" });
      await field.waitFor();
      assert.equal(await field.inputValue(), prefilled);
      await field.press("Escape");
      await page.locator(".cs-knob-value").waitFor();
    };
    assert.equal(await page.locator(".cs-knob-value").textContent(), "0.0 dB");
    await entryOnText("0.0");
    await s.pauseClock();
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (const dy of [50, 120, 200]) await page.mouse.move(x, y + dy);
    await page.mouse.up();
    assert.equal(await page.locator(".cs-knob-value").textContent(), "-20.0 dB");
    await page.clock.runFor(120);
    assert.deepEqual(
      (await s.pageSent("systemwide_set_output_gain")).map((e) => e.args),
      [{ gain_db: -20 }],
    );
    await page.clock.resume();
    await until(async () => (await s.sent("systemwide_set_output_gain")).length === 1, "the gain to arrive");
    assert.deepEqual(await s.sent("systemwide_set_output_gain"), [{ gain_db: -20 }]);
    await s.hears(TONE_DB - 5 - 20, "20 dB lower");

    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y + 86);
    await page.mouse.move(x, y + 120);
    await page.mouse.up();
    assert.equal(await page.locator(".cs-knob-value").textContent(), "\u2212∞ dB");
    await entryOnText("");
    assert.equal(await page.locator(".cs-knob-value").textContent(), "\u2212∞ dB");
  });

  it("correction switch OFF sends bypass; Dim plays 20 dB lower", async (t) => {
    const s = await controlSurface(t);
    const { page } = s;
    await s.engageOnUsb();
    assert.deepEqual(await s.bridge.rig(TONE), { ok: true });
    await s.hears(TONE_DB - 5, "level 5");
    const toggle = page.getByRole("switch", { name: "Correction" });
    assert.equal(await toggle.locator(".cs-switch-state").textContent(), "ON");
    await toggle.click();
    assert.equal(await toggle.locator(".cs-switch-state").textContent(), "OFF");
    await until(async () => (await s.sent("systemwide_set_bypass")).length === 1, "the bypass");
    assert.deepEqual(await s.sent("systemwide_set_bypass"), [{ bypass: true }]);
    await toggle.click();
    await until(async () => (await s.sent("systemwide_set_bypass")).length === 2, "correction back on");
    assert.deepEqual((await s.sent("systemwide_set_bypass")).at(-1), { bypass: false });
    await s.hears(TONE_DB - 5, "level 5 again");
    await page.getByRole("button", { name: "Dim" }).click();
    await until(async () => (await s.sent("systemwide_set_dim")).length === 1, "Dim");
    assert.deepEqual(await s.sent("systemwide_set_dim"), [{ dim: true }]);
    await s.hears(TONE_DB - 5 - 20, "dimmed");
  });

  it("trim: a 2 s drag sends live at most every 120 ms, stores once 400 ms after the last move, and a reload shows it", async (t) => {
    const s = await controlSurface(t, { clock: true });
    const { page } = s;
    await s.engageOnUsb();
    await page.getByRole("button", { name: "Bypass trim" }).click();
    const slider = page.getByRole("slider", { name: "Bypass trim, dB" });
    // The slider is drawn dark on its dark card, not in the browser's own light style.
    assert.equal(await slider.evaluate((el) => getComputedStyle(el).appearance), "none");
    const box = await slider.boundingBox();
    const y = box.y + box.height / 2;
    await s.pauseClock();
    const started = await page.evaluate(() => Date.now());
    await page.mouse.move(box.x + box.width - 2, y);
    await page.mouse.down();
    // Twenty moves, 100 ms apart, toward the slider's low end.
    for (let i = 1; i <= 20; i += 1) {
      await page.mouse.move(box.x + box.width - 2 - (i * (box.width - 4)) / 40, y);
      await page.clock.runFor(100);
    }
    await page.mouse.up();
    const shown = await page.locator(".cs-trim-readout").textContent();
    const puts = () =>
      page.evaluate(() => window.__sends.filter((e) => e.method === "PUT" && e.url.endsWith("/settings")));
    // The moves went at 0, 100, … 1900 ms.
    const lastMove = started + 1900;
    await page.clock.runFor(lastMove + 399 - (await page.evaluate(() => Date.now())));
    assert.deepEqual(await puts(), []);
    await page.clock.runFor(1);
    const stored = await puts();
    assert.equal(stored.length, 1);
    assert.equal(stored[0].at - lastMove, 400);
    assert.ok(stored[0].url.endsWith("/api/v1/profiles/room_a/settings"), stored[0].url);
    const trim = stored[0].body.bypass_trim_db;
    assert.deepEqual(stored[0].body, { bypass_trim_db: trim });
    assert.ok(trim < 0, `a lowered trim, ${trim}`);
    const live = await s.pageSent("systemwide_set_bypass_trim");
    assert.ok(live.length >= 10, `live sends during the drag: ${live.length}`);
    for (let i = 1; i < live.length; i += 1) assert.ok(live[i].at - live[i - 1].at >= 120, JSON.stringify(live));
    assert.deepEqual(live.at(-1).args, { trim_db: trim });
    await page.clock.resume();
    // The sidecar got that one PUT and keeps the value.
    const requests = await (await fetch(s.base + "/test/ui/requests")).json();
    const putsSeen = requests.requests.filter((r) => r.method === "PUT");
    assert.deepEqual(
      putsSeen.map((r) => [r.path, JSON.parse(r.body)]),
      [["/api/v1/profiles/room_a/settings", { bypass_trim_db: trim }]],
    );
    assert.deepEqual(await (await fetch(s.base + "/api/v1/profiles/room_a/settings")).json(), { bypass_trim_db: trim });

    await page.reload();
    await until(
      async () => (await page.locator(".cs-trim-button").textContent()) === shown,
      "the stored trim after a reload",
    );
    await page.getByRole("button", { name: "Bypass trim" }).click();
    assert.equal(await page.locator(".cs-trim-readout").textContent(), shown);
  });

  it("meters: idle text while disengaged, levels once engaged", async (t) => {
    const s = await controlSurface(t);
    const { page } = s;
    const values = () =>
      page.getByRole("meter").evaluateAll((ms) => ms.map((m) => Number(m.getAttribute("aria-valuenow"))));
    assert.deepEqual(await values(), [0, 0, 0, 0]);
    assert.equal(await page.locator(".cs-meter-idle").textContent(), "Idle — levels show when systemwide is engaged");
    // The caption is one line inside the right column, at either window size.
    for (const size of WINDOWS) {
      await page.setViewportSize(size);
      const caption = await page.locator(".cs-meter-idle").evaluate((el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        const text = range.getBoundingClientRect();
        const column = el.closest(".cs-right").getBoundingClientRect();
        return {
          lines: range.getClientRects().length,
          left: text.left,
          right: text.right,
          columnLeft: column.left,
          columnRight: column.right,
        };
      });
      assert.equal(caption.lines, 1, `one line at ${size.width}×${size.height}`);
      assert.ok(
        caption.left >= caption.columnLeft - 0.5 && caption.right <= caption.columnRight + 0.5,
        `inside the column: ${JSON.stringify(caption)}`,
      );
    }
    assert.deepEqual(await s.bridge.rig(TONE), { ok: true });
    await s.engageOnUsb();
    await until(async () => (await values()).every((v) => v > 0), "the meters to move");
    assert.equal(await page.locator(".cs-meter-idle").count(), 0);
  });

  it("192 kHz from outside stops with its notice within one poll; the user's own stop shows none", async (t) => {
    const s = await controlSurface(t, { clock: true });
    const { page } = s;
    await s.engageOnUsb();
    await page.getByTestId("correction-pill").click();
    await until(async () => (await s.pillWord()) === "Off", "the user's stop");
    assert.equal(
      await page.getByRole("switch", { name: "Correction" }).textContent(),
      "Correction",
      "no ON beside Off",
    );
    // Two polls after the stop, still no notice.
    const polls = await s.pageAnswered("systemwide_status");
    await until(async () => (await s.pageAnswered("systemwide_status")) >= polls + 2, "two polls");
    assert.equal(await page.locator(".cs-notice").count(), 0);

    await s.engageOnUsb();
    // The page's clock waits while the native side stops; then one poll period shows it.
    await s.pauseClock();
    assert.deepEqual(await s.bridge.rig({ action: "outside_rate", uid: "usb", rate: 192000 }), { ok: true });
    await until(
      async () => (await s.bridge.invoke("systemwide_status", {}, "rig")).value.routing.state === "idle",
      "the native side to stop",
    );
    await page.clock.runFor(2000);
    await until(
      async () => (await s.pageAnswered("systemwide_status")) === (await s.pageSent("systemwide_status")).length,
      "the poll's answer",
    );
    await s.settle();
    assert.equal(await s.pillWord(), "Off");
    assert.equal(
      await page.locator(".cs-notice-text").textContent(),
      "Your output switched to 192 kHz, which Sonmerith Audio cannot run at — correction stopped and your Mac is back on its normal output. Set it to 96 kHz or lower, then turn Correction on.",
    );
    // The remedy at the notice's end can be read: the whole text shows, at either window size.
    for (const size of WINDOWS) {
      await page.setViewportSize(size);
      assert.ok(await fits(page.locator(".cs-notice-text")), `the whole notice at ${size.width}×${size.height}`);
    }
    // With correction stopped the Correction switch does not read ON beside the Off pill.
    assert.equal(await page.getByRole("switch", { name: "Correction" }).textContent(), "Correction");
  });

  it("the default output moved from outside: a notice without ×, the switch OFF, whose click routes back", async (t) => {
    const s = await controlSurface(t);
    const { page } = s;
    await s.engageOnUsb();
    assert.deepEqual(await s.bridge.rig({ action: "outside_default", uid: "builtin.out" }), { ok: true });
    const notice = page.locator(".cs-notice");
    await notice.waitFor();
    assert.equal(
      await notice.locator(".cs-notice-text").textContent(),
      "Your Mac's sound output was switched away from Sonmerith Audio — you are hearing it uncorrected. Turn Correction on to route it back, or pick Sonmerith Audio in the Sound menu.",
    );
    assert.equal(await notice.getByRole("button").count(), 0);
    const toggle = page.getByRole("switch", { name: "Correction" });
    assert.equal(await toggle.locator(".cs-switch-state").textContent(), "OFF");
    await toggle.click();
    await until(async () => (await s.sent("systemwide_set_bypass")).length === 1, "the switch's send");
    assert.deepEqual(await s.sent("systemwide_set_bypass"), [{ bypass: false }]);
    const current = async () => (await s.bridge.invoke("systemwide_get_current_default_output", {}, "rig")).value;
    await until(async () => (await current()) === "sonmerith.audio", "the default output routed back");
    await until(async () => (await notice.count()) === 0, "the notice to go");
  });

  it("a profile the native side is slow to take: the note hangs, whole, under the centred pill", async (t) => {
    const s = await controlSurface(t);
    const { page, bridge } = s;
    await s.engageOnUsb();
    await bridge.holdCommand("systemwide_select_profile");
    t.after(() => bridge.releaseCommand("systemwide_select_profile").catch(() => undefined));
    await page.locator(".profile-button").click();
    await page.getByTestId("profile-menu").getByText("Room B").click();
    const note = page.locator(".cs-divergence");
    await note.waitFor();
    assert.equal(await note.textContent(), "Playing Room A — Room B isn't live yet");
    for (const size of WINDOWS) {
      await page.setViewportSize(size);
      const seen = await page.evaluate(() => {
        const header = document.querySelector(".cs-header").getBoundingClientRect();
        const pill = document.querySelector("[data-testid=correction-pill]").getBoundingClientRect();
        const el = document.querySelector(".cs-divergence");
        const box = el.getBoundingClientRect();
        // Each edge of the note (inside its rounded corners) shows the note itself, not something
        // drawn over it.
        const middle = { x: (box.left + box.right) / 2, y: (box.top + box.bottom) / 2 };
        const corners = [
          [box.left + 3, middle.y],
          [box.right - 3, middle.y],
          [middle.x, box.top + 3],
          [middle.x, box.bottom - 3],
        ];
        return {
          pillOffset: Math.abs(pill.top + pill.height / 2 - (header.top + header.height / 2)),
          visible: corners.every(([x, y]) => el.contains(document.elementFromPoint(x, y))),
          over: corners.map(([x, y]) => document.elementFromPoint(x, y)?.className ?? null).join(" | "),
          whole: el.scrollWidth <= el.clientWidth + 1,
          belowPill: box.top >= pill.bottom,
        };
      });
      assert.ok(seen.pillOffset < 1.5, `the pill centred in the header at ${size.width}: ${JSON.stringify(seen)}`);
      assert.ok(
        seen.visible && seen.whole && seen.belowPill,
        `the note whole and on top at ${size.width}: ${JSON.stringify(seen)}`,
      );
    }
  });

  it("a profile picked in the tray is loaded, not pushed back", async (t) => {
    // The tray lists profiles that have played before: Room B once, from outside the page.
    const s = await controlSurface(t, {
      before: async (bridge) => {
        const current = (await bridge.invoke("systemwide_get_current_default_output", {}, "rig")).value;
        const on = await bridge.invoke(
          "systemwide_enable",
          { profile: "room_b", output: USB_12, intensity: null, current_default: current },
          "rig",
        );
        assert.equal(on.ok, true, JSON.stringify(on));
        assert.equal((await bridge.invoke("systemwide_disable", {}, "rig")).ok, true);
      },
    });
    const { page } = s;
    await s.engageOnUsb();
    // The page holds Room A as its own request until a status poll confirms it; a switch from
    // elsewhere before that is indistinguishable from a stale answer, and the page pushes its
    // request again. The tray's pick comes after the page has seen Room A playing.
    const engaged = await s.pageAnswered("systemwide_status");
    await until(async () => (await s.pageAnswered("systemwide_status")) >= engaged + 2, "two polls after engaging");
    const flat = (menu) => menu.flatMap((i) => [i, ...flat(i.children)]);
    const native = async () => (await s.bridge.invoke("systemwide_status", {}, "rig")).value;
    // The tray's rows are renumbered when its menu is rebuilt: pick Room B from a menu that
    // already shows Room A playing, and again should a rebuild have overtaken the click.
    const before = (await s.invocations()).length;
    const roomB = async () => {
      const items = flat((await s.bridge.tray()).menu);
      const playing = items.some((i) => i.id.startsWith("sm:profile:") && i.label === "Room A" && i.checked);
      return playing ? items.find((i) => i.id.startsWith("sm:profile:") && i.label === "Room B") : null;
    };
    const switched = async () => (await native()).state.active_profile === "room_b";
    await until(async () => {
      if (await switched()) return true;
      const item = await roomB();
      if (!item) return false;
      assert.deepEqual(await s.bridge.clickTray(item.id), { ok: true });
      // The click lands, or a rebuild has renumbered the rows under it: then click again.
      await until(
        async () => (await switched()) || (await roomB())?.id !== item.id,
        "the tray's switch or a rebuilt menu",
      );
      return switched();
    }, "Room B engaged from the tray");
    await until(async () => (await page.locator(".profile-button-name").textContent()) === "Room B", "Room B loaded");
    const polls = await s.pageAnswered("systemwide_status");
    await until(async () => (await s.pageAnswered("systemwide_status")) >= polls + 2, "two polls");
    // Nothing names a profile back to the native side; the one change is Room B's stored trim,
    // which belongs to the profile now playing.
    const after = (await s.invocations()).slice(before).filter((c) => CHANGING.test(c.command));
    assert.deepEqual(
      after.map((c) => [c.command, c.args]),
      [["systemwide_set_bypass_trim", { trim_db: 0 }]],
    );
    assert.equal((await s.bridge.invoke("systemwide_status", {}, "rig")).value.state.active_profile, "room_b");
  });

  it("arriving from a correction run engages the named profile at the named level, once", async (t) => {
    // Idle with a remembered output: engaged once on USB Audio 1 & 2, then stopped.
    const bridge = await Bridge.start();
    t.after(() => bridge.stop());
    await bridge.engineBase();
    bridge.writeProfile("room_a", ["--room", "Room A"]);
    bridge.writeProfile("room_b", ["--room", "Room B"]);
    const current = (await bridge.invoke("systemwide_get_current_default_output", {}, "rig")).value;
    assert.equal(
      (
        await bridge.invoke(
          "systemwide_enable",
          { profile: "room_a", output: USB_12, intensity: null, current_default: current },
          "rig",
        )
      ).ok,
      true,
    );
    assert.equal((await bridge.invoke("systemwide_disable", {}, "rig")).ok, true);
    const browser = await launchBrowser();
    t.after(() => browser.close());
    const page = await openPage(browser);
    await page.goto(bridge.origin + "/?activated=1&profile=room_b.sonmerith&intensity=7");
    const status = async () => (await bridge.invoke("systemwide_status", {}, "rig")).value;
    await until(async () => {
      const now = await status();
      return now.routing.state === "engaged" && now.state.active_profile === "room_b" && now.intensity === 7;
    }, "Room B engaged at 7");
    assert.deepEqual(await bridge.rig(TONE), { ok: true });
    const heard = async () =>
      20 * Math.log10(Math.max((await bridge.rig({ action: "output_rms", uid: "usb", channel: 0 })).rms, 1e-9));
    await until(async () => Math.abs((await heard()) - (TONE_DB - 3)) < 0.5, "level 7 on usb");
    await page.getByText("OUTPUT:").waitFor();
    const invocations = async () => (await bridge.json("/__bridge/invocations")).filter((c) => c.document !== "rig");
    const polls = (await invocations()).filter((c) => c.command === "systemwide_status").length;
    await until(
      async () => (await invocations()).filter((c) => c.command === "systemwide_status").length >= polls + 2,
      "two polls",
    );
    assert.equal((await invocations()).filter((c) => c.command === "systemwide_enable").length, 1);
    assert.equal(await page.getByRole("button", { name: "Intensity 7" }).getAttribute("aria-pressed"), "true");
  });

  it("an out-of-range level on arrival starts the rail at 5", async (t) => {
    const s = await controlSurface(t, { path: "/?activated=1&profile=room_b.sonmerith&intensity=11" });
    await until(
      async () => (await s.page.getByRole("button", { name: "Intensity 5" }).getAttribute("aria-pressed")) === "true",
      "the rail at 5",
    );
    assert.equal(await s.page.getByRole("button", { name: "Intensity 11" }).count(), 0);
  });

  it("a build without system-wide correction says so and sends no changing command but the stored dim amount", async (t) => {
    const s = await controlSurface(t, { env: { SONMERITH_SYSTEMWIDE: "0" } });
    const { page } = s;
    await until(
      async () =>
        (await page.getByTestId("correction-pill").textContent()) === "Systemwide — unavailable in this build",
      "the pill's text",
    );
    await page.getByTestId("correction-pill").click();
    await page.locator(".cs-output-button").click();
    await page.locator(".cs-menu-group", { hasText: "USB Audio" }).hover();
    await page.getByRole("menu", { name: "USB Audio" }).getByRole("menuitemradio", { name: "1 & 2" }).click();
    await page.getByRole("button", { name: "Intensity 8" }).click();
    await page.getByRole("switch", { name: "Correction" }).click();
    await page.getByRole("button", { name: "Mono" }).click();
    await page.getByRole("button", { name: "Dim" }).click();
    await page.getByRole("slider", { name: "Output gain" }).dblclick();
    await page.getByRole("slider", { name: "Output gain" }).press("ArrowDown");
    await page.getByRole("button", { name: "Settings" }).click();
    const dimAmount = page.getByRole("slider", { name: "Dim amount" });
    await dimAmount.waitFor();
    await until(
      async () => (await page.getByTestId("dim-amount-value").textContent()) === "\u221220 dB",
      "the stored amount shown",
    );
    await dimAmount.focus();
    for (let i = 0; i < 3; i += 1) await dimAmount.press("ArrowRight");
    // The dim amount is a stored preference: it goes out whatever the switch says.
    const amounts = async () => (await s.sent("systemwide_set_dim_amount")).map((a) => a.amount_db);
    await until(async () => (await amounts()).at(-1) === -23, "the dim amount sent");
    // A move and the dialog closed at once: the pending amount goes out at once.
    await dimAmount.press("ArrowRight");
    await page.getByRole("button", { name: "Close" }).click();
    assert.equal(await dimAmount.count(), 0);
    await until(async () => (await amounts()).at(-1) === -24, "the last amount flushed on closing");
    const polled = await s.pageAnswered("systemwide_status");
    await until(async () => (await s.pageAnswered("systemwide_status")) >= polled + 2, "two more polls");
    assert.deepEqual(
      (await s.changing()).filter((c) => c.command !== "systemwide_set_dim_amount"),
      [],
      "nothing else changing",
    );
    const status = (await s.bridge.invoke("systemwide_status", {}, "setup")).value;
    assert.equal(status.dim_amount_db, -24, "the native side keeps the amount");
    assert.deepEqual(page.record.errors, []);
  });

  it("a room name with markup shows as text in the header and the menu", async (t) => {
    const name = "<img src=x onerror=alert(1)>";
    const s = await controlSurface(t, { rooms: [["odd", name]] });
    const { page } = s;
    const dialogs = [];
    page.on("dialog", (d) => {
      dialogs.push(d.message());
      void d.dismiss();
    });
    await until(
      async () => (await page.locator(".profile-button-name").textContent()) === name,
      "the name in the header",
    );
    await page.locator(".profile-button").click();
    assert.equal(await page.getByTestId("profile-menu").locator(".profile-row-name").textContent(), name);
    assert.equal(await page.locator("img[src=x]").count(), 0);
    assert.deepEqual(dialogs, []);
  });
});
