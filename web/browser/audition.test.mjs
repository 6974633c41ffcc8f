// The audition page in a real browser against the program and the test sidecar: it takes over the
// running system-wide correction with the new profile, follows the level the user picks, and gives
// the correction back as it found it unless the user activates the new profile. The profiles are
// gain ladders (level k plays 10 − k dB below unity), so the level heard on the USB output tells
// which level of which profile is engaged.
import assert from "node:assert/strict";
import { describe } from "node:test";
import { Bridge, launchBrowser, openPage, pageProbe, RECORD_SENDS, SidecarControl, until, it } from "./bench.mjs";

const USB_12 = { device_uid: "usb", ch_l: 0, ch_r: 1 };
const TONE = { action: "tone", frequency: 1000, seconds: 120, amplitude: 0.5 };
// The tone's level (dBFS) before any profile: a sine of amplitude 0.5.
const TONE_DB = 20 * Math.log10(0.5 / Math.SQRT2);
const CHANGING = /^systemwide_(enable|disable|select_output|select_profile|set_)/;
const AUDITION = "/audition?session=s&profile=new.sonmerith&name=New";

/**
 * A bridge with Room A and New on disk and a corrected session "s"; `engaged` engages Room A on
 * USB Audio 1 & 2 at level 4 before the page opens, `remembered` only picks that output.
 */
async function audition(t, { engaged = false, remembered = false, clock = false, record = {}, path = AUDITION } = {}) {
  const bridge = await Bridge.start();
  t.after(() => bridge.stop());
  const sidecar = new SidecarControl(await bridge.engineBase());
  await sidecar.seed({ session_records: { s: { status: "corrected", ...record } } });
  bridge.writeProfile("room_a", ["--room", "Room A"]);
  bridge.writeProfile("new", ["--room", "New"]);
  const invoke = async (command, args) => {
    const answer = await bridge.invoke(command, args, "setup");
    assert.equal(answer.ok, true, `${command}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  };
  const heardDb = () => bridge.heardDb();
  const hears = (db, what) => bridge.hears(db, what);
  if (engaged || remembered) await invoke("systemwide_select_output", { output: USB_12 });
  if (engaged) {
    await invoke("systemwide_enable", {
      profile: "room_a",
      output: USB_12,
      intensity: 4,
      current_default: "builtin.out",
    });
    assert.deepEqual(await bridge.rig(TONE), { ok: true });
    await hears(TONE_DB - 6, "Room A at level 4 before the audition");
  }
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const page = await openPage(browser, { initScripts: [RECORD_SENDS] });
  if (clock) await page.clock.install();
  await page.goto(bridge.origin + path);
  const pageCalls = async () =>
    (await bridge.json("/__bridge/invocations")).filter((c) => c.document !== "rig" && c.document !== "setup");
  const sent = async (command) => (await pageCalls()).filter((c) => c.command === command).map((c) => c.args);
  const changing = async () =>
    (await pageCalls()).filter((c) => CHANGING.test(c.command)).map((c) => [c.command, c.args]);
  const liveLine = () => page.locator(".au-live-line").textContent();
  const pill = (n) =>
    page
      .getByRole("group", { name: "Intensity levels" })
      .getByRole("button")
      .nth(n - 1);
  return {
    ...pageProbe(page),
    bridge,
    sidecar,
    page,
    invoke,
    heardDb,
    hears,
    pageCalls,
    sent,
    changing,
    liveLine,
    pill,
  };
}

/** Waits for the page to say it plays New live and answers the level it names. */
// Picks a level on the paused page clock and presses Activate 50 ms later: the page sends
// that level at once, not after the usual 120 ms.
async function pickThenActivate(s, picked) {
  await s.pauseClock();
  await s.settle();
  await s.pill(picked).click();
  const clicked = await s.now();
  await s.page.clock.runFor(50);
  await s.page.getByRole("button", { name: "Activate Profile →" }).click();
  await s.settle();
  assert.deepEqual(
    (await s.pageSent("systemwide_set_intensity")).map((e) => [e.args, e.at - clicked]),
    [[{ intensity: picked, for_profile: "new" }, 50]],
  );
}

// The Control Surface an activation lands on: New live at the picked level, heard on the rig,
// and Room A never given back on the way out.
async function expectLiveOnControlSurface(s, picked) {
  await s.page.getByText("OUTPUT:").waitFor();
  await until(async () => (await s.page.locator(".cs-pill-word").textContent()) === "Live", "the pill to read Live");
  await s.hears(TONE_DB - (10 - picked), `New at level ${picked}`);
  const status = (await s.bridge.invoke("systemwide_status", {}, "setup")).value;
  assert.equal(status.state.active_profile, "new");
  assert.equal(status.intensity, picked);
  // The page shows the level its next status read brings, which may come after the rig plays it.
  await until(
    async () =>
      (await s.page.getByRole("button", { name: `Intensity ${picked}` }).getAttribute("aria-pressed")) === "true",
    `the Intensity ${picked} pill pressed`,
  );
  assert.equal((await s.sent("systemwide_select_profile")).filter((a) => a.profile_id === "room_a").length, 0);
}

async function playingLevel(s) {
  const line = await until(async () => {
    const text = (await s.page.locator(".au-live-line").count()) > 0 ? await s.liveLine() : "";
    return /^Playing this profile at intensity \d+\. What you hear is the new correction\.$/.test(text) ? text : null;
  }, "the live line");
  return Number(/intensity (\d+)/.exec(line)[1]);
}

describe("the audition page's takeover", () => {
  it("engaged on Room A at level 4: New takes over and plays; Back to Generate gives Room A at level 4 back", async (t) => {
    const s = await audition(t, { engaged: true });
    const level = await playingLevel(s);
    // The unmute follows the takeover's answer, so it may still be on its way. New's stored trim
    // also follows the takeover, before or after the unmute as New's settings arrive: it is
    // judged on its own below.
    const changes = await until(async () => {
      const sent = (await s.changing()).filter(([command]) => command !== "systemwide_set_bypass_trim");
      return sent.length >= 2 ? sent : null;
    }, "the takeover and the unmute");
    assert.deepEqual(
      changes
        .slice(0, 2)
        .map(([command, args]) => [command, Object.keys(args), args.profile_id, args.intensity, args.mute]),
      [
        ["systemwide_select_profile", ["profile_id", "available", "intensity"], "new", null, undefined],
        ["systemwide_set_mute", ["mute"], undefined, undefined, false],
      ],
    );
    assert.ok(
      changes[0][1].available.some((o) => JSON.stringify(o) === JSON.stringify(USB_12)),
      "USB Audio 1 & 2 offered",
    );
    assert.equal(
      await s.liveLine(),
      `Playing this profile at intensity ${level}. What you hear is the new correction.`,
    );
    await s.hears(TONE_DB - (10 - level), `New at level ${level}`);
    assert.equal(await s.pill(level).getAttribute("aria-pressed"), "true");

    // The monitoring controls are one bar from the left: Correction, its trim, Mono, Dim, side by
    // side on one line; the trim panel opens below its button, inside the window.
    for (const size of [
      { width: 1280, height: 820 },
      { width: 960, height: 600 },
    ]) {
      await s.page.setViewportSize(size);
      const boxes = {};
      for (const [key, locator] of [
        ["correction", s.page.getByRole("switch", { name: "Correction" })],
        ["trim", s.page.getByRole("button", { name: "Bypass trim" })],
        ["mono", s.page.getByRole("button", { name: "Mono" })],
        ["dim", s.page.getByRole("button", { name: "Dim" })],
      ])
        boxes[key] = await locator.boundingBox();
      const order = ["correction", "trim", "mono", "dim"];
      for (let i = 1; i < order.length; i += 1) {
        const [a, b] = [boxes[order[i - 1]], boxes[order[i]]];
        const gap = b.x - (a.x + a.width);
        assert.ok(gap >= 0 && gap <= 32, `${order[i]} ${gap.toFixed(0)} px after ${order[i - 1]} at ${size.width}`);
        assert.ok(
          Math.abs(b.y + b.height / 2 - (a.y + a.height / 2)) < 4,
          `${order[i]} on ${order[i - 1]}'s line at ${size.width}`,
        );
      }
      await s.page.getByRole("button", { name: "Bypass trim" }).click();
      const panel = await s.page.getByRole("group", { name: "Bypass Trim" }).boundingBox();
      assert.ok(
        panel.y >= boxes.trim.y + boxes.trim.height && panel.y + panel.height <= size.height,
        `the trim panel below its button at ${size.width}`,
      );
      await s.page.keyboard.press("Escape");
    }

    // New's stored trim is applied once it plays; after that the page sends nothing on its own.
    await until(async () => (await s.sent("systemwide_set_bypass_trim")).length === 1, "New's trim applied");
    assert.ok(
      (await s.changing()).findIndex(([command]) => command === "systemwide_set_bypass_trim") > 0,
      "New's trim after the takeover",
    );
    const before = (await s.changing()).length;
    await s.page.getByRole("link", { name: "← Back to Generate" }).click();
    await until(async () => new URL(s.page.url()).pathname === "/generate", "the generate page");
    assert.equal(new URL(s.page.url()).search, "?session=s");
    // The generate page turns the sound off on arrival; the rest is the audition giving back,
    // which may reach the program before or after that mute.
    const givenBack = async () =>
      (await s.changing()).slice(before).filter(([command]) => command !== "systemwide_set_mute");
    await until(async () => (await givenBack()).length > 0, "the correction given back");
    const back = await givenBack();
    assert.deepEqual(
      back.map(([command, args]) => [command, args.profile_id, args.intensity]),
      [["systemwide_select_profile", "room_a", null]],
    );
    const status = async () => (await s.bridge.invoke("systemwide_status", {}, "setup")).value;
    await until(async () => (await status()).state.active_profile === "room_a", "Room A selected again");
    assert.equal((await status()).intensity, 4);
    assert.deepEqual(s.page.record.errors, []);
    // The generate page keeps the sound off while a target is chosen; with it closed and the
    // sound back on, Room A plays at level 4.
    await s.page.context().close();
    await s.invoke("systemwide_set_mute", { mute: false });
    await s.hears(TONE_DB - 6, "Room A at level 4 again");
  });

  it("two pill clicks 50 ms apart send one level, the second, 120 ms after the first click; the rig plays it", async (t) => {
    const s = await audition(t, { engaged: true, clock: true });
    const level = await playingLevel(s);
    const [first, second] = level === 8 ? [7, 3] : [8, 3];
    await s.pauseClock();
    await s.settle();
    await s.pill(first).click();
    const clicked = await s.now();
    await s.page.clock.runFor(50);
    await s.pill(second).click();
    await s.page.clock.runFor(69);
    await s.settle();
    assert.deepEqual(await s.pageSent("systemwide_set_intensity"), []);
    await s.page.clock.runFor(1);
    await s.settle();
    assert.deepEqual(
      (await s.pageSent("systemwide_set_intensity")).map((e) => [e.args, e.at - clicked]),
      [[{ intensity: second, for_profile: "new" }, 120]],
    );
    await s.page.clock.resume();
    await until(async () => (await s.sent("systemwide_set_intensity")).length === 1, "the level to arrive");
    assert.deepEqual(await s.sent("systemwide_set_intensity"), [{ intensity: second, for_profile: "new" }]);
    await s.hears(TONE_DB - (10 - second), `New at level ${second}`);
    assert.equal(
      await s.liveLine(),
      `Playing this profile at intensity ${second}. What you hear is the new correction.`,
    );
  });

  it("a pill click, then Back to Generate 50 ms later: the address has left, the page not yet, and no level goes out", async (t) => {
    const s = await audition(t, { engaged: true, clock: true });
    const level = await playingLevel(s);
    await until(
      async () => (await s.sent("systemwide_set_bypass_trim")).length === 1,
      "the takeover done and New's trim applied",
    );
    await s.pauseClock();
    await s.settle();
    await s.pill(level === 2 ? 3 : 2).click();
    await s.page.clock.runFor(50);
    // The slowest a page can be: the address changes, and the page's timers come due before it
    // has drawn anything of the next page. All of it in one task of the page, on its own clock.
    const left = await s.page.evaluate(async () => {
      const clock = globalThis.__pwClock?.controller;
      if (!clock) return "no page clock";
      [...document.querySelectorAll("a")].find((a) => a.textContent === "← Back to Generate").click();
      for (let i = 0; i < 50 && location.pathname !== "/generate"; i += 1) await Promise.resolve();
      if (location.pathname !== "/generate") return `still at ${location.pathname}`;
      void clock.runFor(200);
      return document.querySelector(".audition-page") ? "audition still up" : "audition gone";
    });
    assert.equal(left, "audition still up");
    await s.settle();
    await s.page.clock.resume();
    await until(async () => (await s.page.locator(".audition-page").count()) === 0, "the generate page");
    const status = async () => (await s.bridge.invoke("systemwide_status", {}, "setup")).value;
    await until(async () => (await status()).state.active_profile === "room_a", "Room A selected again");
    assert.deepEqual(await s.pageSent("systemwide_set_intensity"), []);
    assert.deepEqual(await s.sent("systemwide_set_intensity"), []);
    assert.equal((await status()).intensity, 4);
  });

  it("Activate Profile → 50 ms after a pill sends that level at once and lands on the Control Surface with New live at it", async (t) => {
    const s = await audition(t, { engaged: true, clock: true });
    const level = await playingLevel(s);
    const picked = level === 8 ? 2 : 8;
    await pickThenActivate(s, picked);
    await s.page.clock.resume();
    await until(async () => new URL(s.page.url()).pathname === "/", "the Control Surface");
    assert.equal(new URL(s.page.url()).search, `?activated=1&profile=new.sonmerith&intensity=${picked}`);
    await expectLiveOnControlSurface(s, picked);
  });

  it("Activate Profile → waits at most 1500 ms for a level whose answer is held back, then lands on the Control Surface", async (t) => {
    const s = await audition(t, { engaged: true, clock: true });
    const level = await playingLevel(s);
    const picked = level === 8 ? 2 : 8;
    const path = () => new URL(s.page.url()).pathname;
    assert.deepEqual(await s.bridge.holdCommand("systemwide_set_intensity"), { ok: true });
    await pickThenActivate(s, picked);
    // The level reached the bridge and waits there, unseen by the program.
    await until(
      async () =>
        JSON.stringify(await s.bridge.heldCommands()) ===
        JSON.stringify([{ command: "systemwide_set_intensity", waiting: 1 }]),
      "the level to wait at the bridge",
    );
    await s.page.clock.runFor(1499);
    await s.settle();
    assert.equal(path(), "/audition");
    await s.page.clock.runFor(1);
    await s.settle();
    await until(async () => path() === "/", "the Control Surface");
    assert.equal(new URL(s.page.url()).search, `?activated=1&profile=new.sonmerith&intensity=${picked}`);
    assert.deepEqual(await s.sent("systemwide_set_intensity"), []);

    await s.page.clock.resume();
    assert.deepEqual(await s.bridge.releaseCommand("systemwide_set_intensity"), { ok: true, released: 1 });
    await until(
      async () => (await s.sent("systemwide_set_intensity")).length >= 1,
      "the held level to reach the program",
    );
    assert.deepEqual((await s.sent("systemwide_set_intensity"))[0], { intensity: picked, for_profile: "new" });
    await expectLiveOnControlSurface(s, picked);
  });

  it("a trim drag sends a live trim at most every 120 ms and stores it once, 400 ms after the last step", async (t) => {
    const s = await audition(t, { engaged: true, clock: true });
    await playingLevel(s);
    const { page } = s;
    // The trim stored for New is loaded and applied when New starts playing.
    await until(async () => (await s.sent("systemwide_set_bypass_trim")).length >= 1, "the stored trim applied");
    await page.getByRole("button", { name: "Bypass trim" }).click();
    const slider = page.getByRole("slider", { name: "Bypass trim, dB" });
    const box = await slider.boundingBox();
    const y = box.y + box.height / 2;
    const trims = async () => (await s.pageSent("systemwide_set_bypass_trim")).filter((e) => e.at >= started);
    await s.pauseClock();
    await s.settle();
    const started = await s.now();
    await page.mouse.move(box.x + box.width - 2, y);
    await page.mouse.down();
    // Twenty steps, 50 ms apart, toward the slider's low end.
    for (let i = 1; i <= 20; i += 1) {
      await page.mouse.move(box.x + box.width - 2 - (i * (box.width - 4)) / 40, y);
      await page.clock.runFor(50);
    }
    await page.mouse.up();
    // The steps went at 0, 50, … 950 ms.
    const lastStep = started + 950;
    const puts = () =>
      page.evaluate(() =>
        window.__sends.filter((e) => e.method === "PUT" && e.url.endsWith("/api/v1/profiles/new/settings")),
      );
    await page.clock.runFor(lastStep + 399 - (await s.now()));
    await s.settle();
    assert.deepEqual(await puts(), []);
    await page.clock.runFor(1);
    await s.settle();
    const live = await trims();
    assert.ok(live.length >= 2, `several live trims during the drag: ${live.length}`);
    for (let i = 1; i < live.length; i += 1)
      assert.ok(live[i].at - live[i - 1].at >= 120, "at most one live trim per 120 ms");
    const stored = await puts();
    assert.equal(stored.length, 1);
    assert.deepEqual(Object.keys(stored[0].body), ["bypass_trim_db"]);
    assert.equal(stored[0].at, lastStep + 400);
    assert.equal(stored[0].body.bypass_trim_db, live.at(-1).args.trim_db);
    await page.clock.resume();
    await until(
      async () => (await s.sidecar.requests("PUT", "/api/v1/profiles/new/settings")).length === 1,
      "the sidecar to get the trim",
    );
    assert.equal(
      (await s.sidecar.requests("PUT", "/api/v1/profiles/new/settings"))[0].body,
      JSON.stringify(stored[0].body),
    );
  });
});

describe("the audition page with correction idle", () => {
  it("with a remembered output it enables New there and disables it again when left unactivated", async (t) => {
    const s = await audition(t, { remembered: true });
    await until(async () => (await s.sent("systemwide_enable")).length === 1, "the enable");
    const [enable] = await s.sent("systemwide_enable");
    assert.deepEqual(enable, { profile: "new", output: USB_12, intensity: null, current_default: "builtin.out" });
    const level = await playingLevel(s);
    assert.deepEqual(await s.bridge.rig(TONE), { ok: true });
    await s.hears(TONE_DB - (10 - level), `New at level ${level}`);

    await s.page.getByRole("link", { name: "← Back to Generate" }).click();
    await until(async () => (await s.sent("systemwide_disable")).length === 1, "the disable");
    const current = async () => (await s.bridge.invoke("systemwide_get_current_default_output", {}, "setup")).value;
    await until(async () => (await current()) === "builtin.out", "the rig's default output restored");
    assert.deepEqual(s.page.record.errors, []);
  });

  it("without a remembered output it says so and sends nothing", async (t) => {
    const s = await audition(t);
    let seen = "nothing yet";
    await until(
      async () => {
        const line = (await s.page.locator(".au-live-line").count()) > 0 ? await s.liveLine() : null;
        const [asked, answered] = await s.page.evaluate(() =>
          [window.__sends, window.__answered].map(
            (list) => list.filter((e) => e.command === "systemwide_status").length,
          ),
        );
        seen = `${line === null ? "no live line" : JSON.stringify(line)}; status asked ${asked}, answered ${answered}`;
        return (
          line === "Correction is not running yet. Activate, then pick an output on the Control Surface to hear it."
        );
      },
      () => `the idle line (last seen: ${seen})`,
    );
    const polls = (await s.sent("systemwide_status")).length;
    await until(async () => (await s.sent("systemwide_status")).length >= polls + 2, "two more status polls");
    assert.deepEqual(await s.changing(), []);
  });
});

describe("the audition page's results", () => {
  const level = (n, rmse, gain) => ({
    level: n,
    label: `L${n}`,
    rmse_l: rmse,
    rmse_r: rmse,
    rmse_improvement_l: 1,
    rmse_improvement_r: 1,
    restore_bypass_gain_db: gain,
    clip_safe_gain_db: -1,
  });
  const levels = Array.from({ length: 10 }, (_, i) => level(i + 1, 2, 0.5));
  levels[4] = level(5, 1.5, 1.24);
  levels[5] = level(6, 3.01, -1.24);

  it("verdicts and signed gains follow the level; a pill reloads the preview only", async (t) => {
    const s = await audition(t, { record: { intensity_levels: levels } });
    const { page } = s;
    const figure = (title) => page.locator(".au-figure", { hasText: title }).locator(".au-figure-value").textContent();
    await until(
      async () =>
        (await page.locator(".au-level-line").count()) > 0 &&
        (await page.locator(".au-level-line").textContent()).startsWith("Intensity 5 ·"),
      "level 5's figures",
    );
    assert.equal(await page.locator(".au-verdict").textContent(), "Excellent");
    await page.getByRole("button", { name: /Details/ }).click();
    assert.equal(await figure("Δ vs true bypass"), "\u22121.2 dB");
    assert.equal(await figure("Loudness match"), "+1.2 dB");
    assert.equal(await figure("Target Fit (RMSE)"), "1.50 dB");

    // The record and the summary are asked for beside the preview and may be logged after it.
    const reads = async () => [
      (await s.sidecar.requests("GET", "/api/v1/sessions/s")).length,
      (await s.sidecar.requests("GET", "/api/v1/sessions/s/intensity")).length,
    ];
    const [sessionReads, intensityReads] = await until(async () => {
      const counts = await reads();
      return counts.every((n) => n > 0) ? counts : null;
    }, "the session's record and summary read");
    const previews = (await s.sidecar.requests("GET", "/api/v1/sessions/s/preview")).length;
    await s.pill(6).click();
    await until(async () => (await page.locator(".au-verdict").textContent()) === "Fair", "level 6's verdict");
    assert.equal(await figure("Δ vs true bypass"), "+1.2 dB");
    assert.equal(await figure("Loudness match"), "\u22121.2 dB");
    assert.equal(await figure("Target Fit (RMSE)"), "3.01 dB");
    const newPreviews = (await s.sidecar.requests("GET", "/api/v1/sessions/s/preview")).slice(previews);
    assert.deepEqual(
      newPreviews.map((r) => r.query.level),
      [["6"]],
    );
    assert.equal((await s.sidecar.requests("GET", "/api/v1/sessions/s")).length, sessionReads);
    assert.equal((await s.sidecar.requests("GET", "/api/v1/sessions/s/intensity")).length, intensityReads);
    assert.deepEqual(page.record.errors, []);
  });
});
