// The generate page in a real browser against the program and the test sidecar: what it sends
// (the sidecar's request log, exact bodies in their key order; the invocation log), what it shows,
// and what the simulated rig plays around it. Profiles are gain ladders (level k plays 10 − k dB
// below unity), so the level heard on the USB output tells which profile level is engaged.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe } from "node:test";
import { Bridge, SidecarControl, launchBrowser, openPage, pageProbe, RECORD_SENDS, until, it } from "./bench.mjs";

const USB_12 = { device_uid: "usb", ch_l: 0, ch_r: 1 };
const TONE = { action: "tone", frequency: 1000, seconds: 120, amplitude: 0.5 };
const TONE_DB = 20 * Math.log10(0.5 / Math.SQRT2);
const SESSION = "5e551011-aaaa-bbbb-cccc-0123456789ab";
// Today for the page: the default profile name carries it.
const TODAY = new Date("2026-03-05T10:00:00");
const CUT_LINE = "Sound is off while you choose a target. You will hear the new profile on the next screen.";

/** A bridge, its sidecar's control, a browser page (page clock installed at TODAY). */
async function bench(t, { engaged = false, seed = {}, before } = {}) {
  const bridge = await Bridge.start();
  t.after(() => bridge.stop());
  const base = await bridge.engineBase();
  const sidecar = new SidecarControl(base);
  if (engaged) {
    bridge.writeProfile("room_a", ["--room", "Room A"]);
    const on = await bridge.invoke(
      "systemwide_enable",
      { profile: "room_a", output: USB_12, intensity: null, current_default: "builtin.out" },
      "rig",
    );
    assert.equal(on.ok, true, JSON.stringify(on));
  }
  await sidecar.seed({ sessions: [SESSION], ...seed });
  if (before) await before({ bridge, sidecar, base });
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const page = await openPage(browser, { initScripts: [RECORD_SENDS] });
  await page.clock.install({ time: TODAY });
  const invocations = () => bridge.invocations();
  const sent = (command) => bridge.sent(command);
  /** The page's requests to the sidecar, as the sidecar logged them. */
  const pageRequests = async () => (await sidecar.requests()).filter((r) => r.origin === bridge.origin);
  const sessionWrites = async () =>
    (await pageRequests())
      .filter((r) => r.method !== "GET" && r.path.startsWith(`/api/v1/sessions/${SESSION}/`))
      .map((r) => [
        r.method,
        r.path.slice(`/api/v1/sessions/${SESSION}`.length),
        r.body === undefined || r.body === null || r.body === "" ? null : r.body,
      ]);
  const heardDb = () => bridge.heardDb();
  const hears = (db, what) => bridge.hears(db, what);
  const silent = (what) => bridge.silent(what);
  const { pageSends } = pageProbe(page);
  return {
    bridge,
    base,
    sidecar,
    page,
    invocations,
    sent,
    pageRequests,
    sessionWrites,
    heardDb,
    hears,
    silent,
    pageSends,
  };
}

/** Waits for the locator's text to read `expected`; on failure says what it read last. */
async function untilText(locator, expected, what) {
  let last = null;
  await until(
    async () => (last = (await locator.count()) > 0 ? await locator.first().textContent() : null) === expected,
    () => `${what}: expected ${JSON.stringify(expected)}, last read ${JSON.stringify(last)}`,
  );
}

const correctBody = (extra) =>
  JSON.stringify({
    filter_engine: "autonomous",
    room_blend: 0.4,
    speaker_lf_hz: 30,
    boost_limit_db: 6,
    cut_limit_db: 20,
    correction_mode: "studio_balanced",
    no_excess_phase: true,
    apply_polarity_correction: false,
    apply_delay_correction: false,
    ...extra,
  });

const ENTRY_ANALYZE = ["POST", "/analyze", null];

describe("the generate page, room flow", () => {
  it("shows the session, sends target, analyze and correct in order, polls progress every 3 s and lands on audition", async (t) => {
    const s = await bench(t, {
      seed: { correct_run: { level_ms: 0, hold_at_level: 3, hold: "level3" } },
    });
    const { page } = s;
    await page.goto(`${s.bridge.origin}/generate?session=${SESSION}`);
    const summary = page.locator(".gen-summary");
    await untilText(summary, "Session: 5e551011Measurements: 6 L+RConfidence: 0.87", "the summary");
    assert.deepEqual(
      await page
        .locator(".gen-summary-item")
        .evaluateAll((items) => items.map((i) => [i.firstChild.textContent, i.querySelector("b").textContent])),
      [
        ["Session: ", "5e551011"],
        ["Measurements: ", "6 L+R"],
        ["Confidence: ", "0.87"],
      ],
    );
    const harman = page.locator(".gen-card", { hasText: "Harman" });
    assert.equal(await harman.getAttribute("aria-pressed"), "true");
    assert.equal(await harman.locator(".gen-card-badge").textContent(), "★ Recommended");
    assert.equal(await page.locator(".gen-card.selected").count(), 1);
    // The alignment section comes from the page's analyze on entry.
    await page.getByText("Detection confidence").waitFor();
    assert.equal(await page.locator(".gen-alignment-values dd").first().textContent(), "In phase");
    assert.deepEqual(await s.sessionWrites(), [ENTRY_ANALYZE]);

    await page.getByRole("button", { name: "Create Correction", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Name this profile" });
    await dialog.waitFor();
    assert.equal(await dialog.getByLabel("Profile name").inputValue(), "Harman 40% · 05 Mar 2026");
    // The poll's timing is judged on the page's own clock, paused from here.
    await page.clock.pauseAt(TODAY.getTime() + 60_000);
    await dialog.getByRole("button", { name: "Create Correction" }).click();

    await until(async () => (await s.sessionWrites()).length === 4, "target, analyze and correct");
    assert.deepEqual(await s.sessionWrites(), [
      ENTRY_ANALYZE,
      ["PUT", "/target", JSON.stringify({ target_name: "harman" })],
      ["POST", "/analyze", null],
      ["POST", "/correct", correctBody({ profile_name: "Harman 40% · 05 Mar 2026" })],
    ]);
    const progressSends = () => s.pageSends(`e.method === "GET" && e.url.endsWith("/correct/progress")`);
    const [correctSend] = await s.pageSends(`e.method === "POST" && e.url.endsWith("/correct")`);
    const now = await page.evaluate(() => Date.now());
    assert.deepEqual(await progressSends(), []);
    await page.clock.runFor(correctSend.at + 2999 - now);
    assert.deepEqual(await progressSends(), [], "no poll before 3 s");
    await page.clock.runFor(1);
    assert.deepEqual(
      (await progressSends()).map((e) => e.at - correctSend.at),
      [3000],
    );
    // The run is parked at level 3 with no label: the page names the level itself.
    await untilText(page.locator(".gen-name-dialog .gen-level-text"), "Level 3 / 10 · Light", "the progress");
    await page.clock.runFor(3000);
    assert.deepEqual(
      (await progressSends()).map((e) => e.at - correctSend.at),
      [3000, 6000],
    );

    await s.sidecar.release("level3");
    const address = `/audition?session=${SESSION}&profile=harman_40_05_mar_2026.sonmerith&name=${encodeURIComponent("Harman 40% · 05 Mar 2026").replace(/%20/g, "+")}`;
    await until(async () => {
      const url = new URL(page.url());
      return url.pathname === "/audition";
    }, "the audition page");
    const landed = new URL(page.url());
    assert.equal(landed.pathname + landed.search, address);
    assert.deepEqual(
      [...landed.searchParams],
      [
        ["session", SESSION],
        ["profile", "harman_40_05_mar_2026.sonmerith"],
        ["name", "Harman 40% · 05 Mar 2026"],
      ],
    );
    const polls = (await progressSends()).length;
    await page.clock.runFor(9000);
    assert.equal((await progressSends()).length, polls, "no progress request after leaving");

    // The profile written is a real file: engaged, it plays its level 5 on the rig.
    const on = await s.bridge.invoke(
      "systemwide_enable",
      { profile: "harman_40_05_mar_2026", output: USB_12, intensity: null, current_default: "builtin.out" },
      "rig",
    );
    assert.equal(on.ok, true, JSON.stringify(on));
    assert.deepEqual(await s.bridge.rig(TONE), { ok: true });
    await s.hears(TONE_DB - 5, "the new profile at level 5");
    assert.deepEqual(page.record.errors, []);
  });
});

/** Opens the page on the session and waits for its alignment section (the entry analyze). */
async function openRoom(s) {
  await s.page.goto(`${s.bridge.origin}/generate?session=${SESSION}`);
  await s.page.getByText("Detection confidence").waitFor();
}

/** "▶  Create Correction", then the dialog's own button with the default name. */
async function createWithDefaultName(page) {
  await page.getByRole("button", { name: "Create Correction", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Name this profile" });
  await dialog.getByRole("button", { name: "Create Correction" }).click();
  return dialog;
}

describe("the generate page and the running correction", () => {
  it("mutes an engaged correction on entry, says so, and unmutes on the way back to Import", async (t) => {
    const s = await bench(t, { engaged: true });
    assert.deepEqual(await s.bridge.rig(TONE), { ok: true });
    await s.hears(TONE_DB - 5, "Room A before the page");
    await openRoom(s);
    await s.page.getByText(CUT_LINE).waitFor();
    await until(async () => (await s.sent("systemwide_set_mute")).length === 1, "the mute");
    assert.deepEqual(await s.sent("systemwide_set_mute"), [{ mute: true }]);
    await s.silent("the rig silent while choosing");
    assert.deepEqual(await s.sent("systemwide_set_mute"), [{ mute: true }], "muted once");

    await s.page.getByRole("button", { name: "← Back to Import" }).click();
    await until(async () => new URL(s.page.url()).pathname === "/import", "the import page");
    assert.deepEqual(await s.sent("systemwide_set_mute"), [{ mute: true }, { mute: false }]);
    await s.hears(TONE_DB - 5, "the tone back after leaving");
    assert.deepEqual(s.page.record.errors, []);
  });

  it("a successful generation leaves the correction muted for the next screen", async (t) => {
    const s = await bench(t, { engaged: true });
    await openRoom(s);
    await until(async () => (await s.sent("systemwide_set_mute")).length === 1, "the mute");
    await createWithDefaultName(s.page);
    await until(async () => new URL(s.page.url()).pathname === "/audition", "the audition page");
    const fromGenerate = await s.pageSends(`e.command === "systemwide_set_mute" && e.where === "/generate"`);
    assert.deepEqual(
      fromGenerate.map((e) => e.args),
      [{ mute: true }],
    );
  });
});

describe("the generate page's conflicts", () => {
  it("an unreadable profile of that name: amber text, and Save as new version resends only correct", async (t) => {
    const s = await bench(t, {
      seed: { correct_run: { level_ms: 0, hold_at_level: 2, hold: "level2" } },
      before: ({ bridge }) => {
        mkdirSync(bridge.profilesDir, { recursive: true });
        writeFileSync(join(bridge.profilesDir, "harman_40_05_mar_2026.sonmerith"), "not a profile");
      },
    });
    const { page } = s;
    await openRoom(s);
    const dialog = await createWithDefaultName(page);
    const amber = dialog.locator(".gen-conflict-text");
    await amber.waitFor();
    assert.equal(
      await amber.textContent(),
      "A profile named “Harman 40% · 05 Mar 2026” already exists. The existing profile can’t be read — it’s from an older version of Sonmerith, or the file is damaged. Replace it, or save as a new version to keep both.",
    );
    assert.deepEqual(await dialog.getByRole("button").allTextContents(), ["Save as new version", "Replace"]);
    const before = (await s.sessionWrites()).length;

    // The titles rotate every 2000 ms while generating: judged on the paused page clock.
    await page.clock.pauseAt(TODAY.getTime() + 60_000);
    await dialog.getByRole("button", { name: "Save as new version" }).click();
    const generating = page.getByRole("dialog", { name: "Generating" });
    const title = generating.locator(".gen-dialog-title");
    await until(
      async () => (await title.count()) === 1 && (await title.textContent()) === "Generating…",
      "the first title",
    );
    await page.clock.runFor(1999);
    assert.equal(await title.textContent(), "Generating…");
    await page.clock.runFor(1);
    assert.equal(await title.textContent(), "Crunching the numbers…");
    await page.clock.runFor(2000);
    assert.equal(await title.textContent(), "Tuning your room…");

    assert.deepEqual((await s.sessionWrites()).slice(before), [
      ["POST", "/correct", correctBody({ resolution: "new_version", profile_name: "Harman 40% · 05 Mar 2026" })],
    ]);
    await page.clock.resume();
    await s.sidecar.release("level2");
    await until(async () => new URL(page.url()).pathname === "/audition", "the audition page");
    assert.deepEqual(
      [...new URL(page.url()).searchParams],
      [
        ["session", SESSION],
        ["profile", "harman_40_05_mar_2026_v2.sonmerith"],
        ["name", "Harman 40% · 05 Mar 2026 (v2)"],
      ],
    );
    assert.deepEqual((await s.sessionWrites()).slice(before).length, 1, "no target or analyze again");
  });

  it("an earlier Harman profile of this room with another Top-End: Keep both resends correct with keep_both", async (t) => {
    const s = await bench(t, {
      seed: { session_records: { [SESSION]: { profiles: [{ target_curve: "harman", room_blend: 0.6 }] } } },
    });
    const { page } = s;
    await openRoom(s);
    await createWithDefaultName(page);
    const dialog = page.getByRole("dialog", { name: "A Harman profile already exists for this room" });
    await dialog.waitFor();
    assert.equal(
      await dialog.locator(".gen-dialog-title").textContent(),
      "A Harman profile already exists for this room",
    );
    assert.deepEqual(await dialog.locator(".gen-retarget-panel-value").allTextContents(), [
      "Top-End 60%",
      "Top-End 40%",
    ]);
    const before = (await s.sessionWrites()).length;
    await dialog.getByRole("button", { name: "Keep both" }).click();
    await until(async () => new URL(page.url()).pathname === "/audition", "the audition page");
    assert.deepEqual((await s.sessionWrites()).slice(before), [
      ["POST", "/correct", correctBody({ resolution: "keep_both", profile_name: "Harman 40% · 05 Mar 2026" })],
    ]);
    assert.equal(new URL(page.url()).searchParams.get("profile"), "harman_40_05_mar_2026.sonmerith");
  });
});

describe("the generate page, headphone flow", () => {
  it("preselects Studio, posts the headphone body and lands on the Control Surface with the file", async (t) => {
    const s = await bench(t, {
      seed: {
        headphones: [
          {
            id: "acme hd600",
            brand: "Acme",
            model: "HD600",
            variant_label: null,
            condition_label: null,
            type: "Over-ear",
            source: "Studio measurements",
            subtype: "over_the_ear",
          },
        ],
      },
    });
    const { page } = s;
    await page.goto(`${s.bridge.origin}/generate?source=headphone&headphone=acme+hd600&hpname=Acme+HD600`);
    const studio = page.locator(".gen-card", { hasText: "Studio" });
    await until(async () => (await studio.getAttribute("aria-pressed")) === "true", "Studio preselected");
    assert.equal(await page.locator(".gen-card.selected").count(), 1);
    await page.getByRole("button", { name: "Create Correction", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Name this profile" });
    assert.equal(await dialog.getByLabel("Profile name").inputValue(), "Acme HD600 · Studio · 05 Mar 2026");
    await dialog.getByRole("button", { name: "Create Correction" }).click();
    await until(async () => new URL(page.url()).pathname === "/", "the Control Surface");
    assert.equal(new URL(page.url()).search, "?profile=acme_hd600_studio_05_mar_2026.sonmerith");
    const posts = (await s.pageRequests()).filter(
      (r) => r.method === "POST" && r.path.startsWith("/api/v1/headphones/"),
    );
    assert.deepEqual(
      posts.map((r) => [r.path, r.body]),
      [
        [
          "/api/v1/headphones/acme%20hd600/generate",
          JSON.stringify({ target: "studio", blend: 0.2, profile_name: "Acme HD600 · Studio · 05 Mar 2026" }),
        ],
      ],
    );
  });
});

/** The room page with the Target Editor opened from the Custom card. */
async function openEditor(s) {
  await openRoom(s);
  await s.page.locator(".gen-card", { hasText: "Custom" }).click();
  const editor = s.page.getByRole("dialog", { name: "Target Editor" });
  await editor.waitFor();
  return editor;
}

/** The toast's path form: a long path as "…/" and its last two parts. */
const shortPath = (path) => (path.length <= 48 ? path : `…/${path.split("/").filter(Boolean).slice(-2).join("/")}`);

describe("the Target Editor's files", () => {
  it("exports a target named a/b:c through the save panel; the toast goes after 3.5 s; cancelled, no toast", async (t) => {
    const s = await bench(t, {
      seed: { custom_targets: [{ slug: "a-b-c", name: "a/b:c", domain: "room", base_reference: "harman", bands: [] }] },
    });
    const { page } = s;
    const editor = await openEditor(s);
    await until(
      async () => (await editor.getByRole("button", { name: "Choose target" }).textContent()).includes("a/b:c"),
      "the target loaded",
    );
    const exported = Buffer.from(await (await fetch(`${s.base}/api/v1/targets/custom/a-b-c/export`)).arrayBuffer());
    assert.deepEqual(await s.bridge.scriptSavePanel({ choose: "a-b-c.sonmerith-target" }), {
      ok: true,
      path: join(s.bridge.homeDir, "a-b-c.sonmerith-target"),
    });

    await page.clock.pauseAt(TODAY.getTime() + 60_000);
    await editor.getByRole("button", { name: "Export" }).click();
    const toast = editor.locator(".target-toast");
    const saved = join(s.bridge.homeDir, "a-b-c.sonmerith-target");
    await until(async () => (await toast.count()) === 1, "the toast");
    assert.equal(await toast.textContent(), `✓ Saved to ${shortPath(saved)}`);
    assert.deepEqual(await s.sent("save_file_with_dialog"), [
      { suggested_name: "a-b-c.sonmerith-target", contents: exported.toString("utf8") },
    ]);
    assert.deepEqual(readFileSync(saved), exported);
    await page.clock.runFor(3499);
    assert.equal(await toast.count(), 1);
    await page.clock.runFor(1);
    assert.equal(await toast.count(), 0);

    await page.clock.resume();
    await s.bridge.scriptSavePanel("cancel");
    await editor.getByRole("button", { name: "Export" }).click();
    await until(
      async () => (await s.invocations()).filter((c) => c.command === "save_file_with_dialog").length === 2,
      "the second panel",
    );
    assert.equal((await s.invocations()).filter((c) => c.command === "save_file_with_dialog")[1].ok, true);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await toast.count(), 0, "no toast when cancelled");
  });

  it("a headphone target imported in the room editor goes to the other flow; a signature mismatch offers no Replace", async (t) => {
    const signature = { author: "Ada", author_location: "Oslo", author_quote: "Less is more." };
    const s = await bench(t, {
      seed: {
        custom_targets: [
          { slug: "ada-warm", name: "Ada Warm", domain: "room", base_reference: "harman", bands: [], signature },
        ],
      },
    });
    const { page } = s;
    const editor = await openEditor(s);
    await until(
      async () => (await editor.getByRole("button", { name: "Choose target" }).textContent()).includes("Ada Warm"),
      "the target loaded",
    );
    const file = JSON.parse(await (await fetch(`${s.base}/api/v1/targets/custom/ada-warm/export`)).text());

    const cans = { ...file, name: "Cans", domain: "headphone", base_reference: "studio", signature: null };
    await page.getByTestId("target-import-file").setInputFiles({
      name: "cans.sonmerith-target",
      mimeType: "application/json",
      buffer: Buffer.from(JSON.stringify(cans)),
    });
    const other = page.getByRole("dialog", { name: "Imported to the other flow" });
    await other.waitFor();
    assert.equal(
      await other.getByText('"Cans" is a headphone target').textContent(),
      '"Cans" is a headphone target — it was imported, but you\'ll find it in the headphone editor.',
    );
    await other.getByRole("button", { name: "OK" }).click();

    const forged = { ...file, signature: { ...signature, author: "Eve" } };
    await page.getByTestId("target-import-file").setInputFiles({
      name: "ada.sonmerith-target",
      mimeType: "application/json",
      buffer: Buffer.from(JSON.stringify(forged)),
    });
    const mismatch = page.getByRole("dialog", { name: "Cannot replace — signature mismatch" });
    await mismatch.waitFor();
    assert.deepEqual(await mismatch.getByRole("button").allTextContents(), ["Cancel", "Import as copy"]);
    const imports = (await s.pageRequests()).filter((r) => r.path === "/api/v1/targets/custom/import");
    assert.deepEqual(
      imports.map((r) => r.query),
      [{}, {}],
    );
  });
});

describe("the Target Editor's canvas and library", () => {
  it("adds, moves and bounds bands, refuses a ninth, undoes, saves as a new version and hands the target to generation", async (t) => {
    // A signed headphone target holds the name the editor will suggest: the room list stays
    // empty, and the conflict offers no "replace".
    const s = await bench(t, {
      seed: {
        custom_targets: [
          {
            slug: "harman-custom",
            name: "Harman custom",
            domain: "headphone",
            base_reference: "studio",
            bands: [],
            signature: { author: "Ada", author_location: "Oslo" },
          },
        ],
      },
    });
    const { page } = s;
    // A tall window: the chart takes the editor's height rather than leaving the panel empty.
    await page.setViewportSize({ width: 1280, height: 900 });
    const editor = await openEditor(s);
    const picker = editor.getByRole("button", { name: "Choose target" });
    await until(async () => (await picker.textContent()).includes("New Target"), "New Target");
    await until(
      async () => (await editor.locator(".target-legend").textContent()).includes("Reference"),
      "the overlay",
    );
    assert.equal(await editor.locator(".target-overlay").first().getByRole("button").first().textContent(), "Harman ▾");
    const left = await editor.evaluate((panel) => {
      const body = panel.querySelector(".target-editor-body").getBoundingClientRect();
      const chart = panel.querySelector("[data-testid=target-chart]").getBoundingClientRect();
      return body.bottom - chart.bottom;
    });
    assert.ok(left <= 16, `${left.toFixed(0)} px of panel left under the chart`);

    const chart = editor.getByTestId("target-chart");
    const box = await chart.boundingBox();
    // The chart's margins: 40 px left (with the dB axis), 20 right, 20 top, 28 bottom (with the Hz axis).
    const plot = { left: box.x + 40, width: box.width - 60, top: box.y + 20, height: box.height - 48 };
    const x = (hz) => plot.left + (Math.log(hz / 20) / Math.log(1000)) * plot.width;
    const y = (db) => plot.top + ((8 - db) / 16) * plot.height;
    const zones = () =>
      editor
        .locator("[data-node-zone]")
        .evaluateAll((nodes) => nodes.map((n) => n.getAttribute("data-node-zone")).sort());
    const drag = async (zone, toHz) => {
      const node = await editor.locator(`[data-node-zone="${zone}"]`).first().boundingBox();
      const from = { x: node.x + node.width / 2, y: node.y + node.height / 2 };
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      for (let i = 1; i <= 8; i += 1) await page.mouse.move(from.x + ((x(toHz) - from.x) * i) / 8, from.y);
      await page.mouse.up();
    };

    // The pointer is read where the chart draws: the preview, the new band and its dot all sit on
    // the +3 dB line under the pointer.
    await page.mouse.move(x(175), y(3));
    const previewValues = editor.locator(".target-card-preview > div").nth(1);
    await previewValues.waitFor();
    assert.match(await previewValues.textContent(), /^17\d Hz · \+3\.0 dB · Q 0\.70$/);
    const ring = await editor.getByTestId("hover-preview").locator("circle").first().boundingBox();
    assert.ok(
      Math.abs(ring.y + ring.height / 2 - y(3)) < 1.5,
      `the preview ring at ${ring.y + ring.height / 2}, the pointer at ${y(3)}`,
    );
    await page.mouse.dblclick(x(175), y(3));
    await until(async () => (await zones()).join() === "warmth", "a Warmth band");
    assert.match(await editor.getByTestId("band-popup").textContent(), /· \+3\.0 dB ·/);
    const dot = await editor.locator('[data-node-zone="warmth"]').boundingBox();
    assert.ok(
      Math.abs(dot.y + dot.height / 2 - y(3)) < 1.5,
      `the dot at ${dot.y + dot.height / 2}, the pointer at ${y(3)}`,
    );
    await drag("warmth", 355);
    await until(async () => (await zones()).join() === "body", "the band moved into Body");
    await page.mouse.dblclick(x(85), y(2));
    await page.mouse.dblclick(x(35), y(4));
    await until(async () => (await zones()).join() === "bass_punch,body,sub", "Bass Punch and Sub");
    await drag("sub", 100);
    for (const hz of [1000, 3160, 7070, 14140, 175]) await page.mouse.dblclick(x(hz), y(1));
    await until(async () => (await zones()).length === 8, "eight bands");

    await page.clock.pauseAt(TODAY.getTime() + 60_000);
    await page.mouse.dblclick(x(1500), y(-3));
    const note = editor.getByText("All 8 bands used — delete one to add another");
    await note.waitFor();
    await page.clock.runFor(1999);
    assert.equal(await note.count(), 1);
    await page.clock.runFor(1);
    assert.equal(await note.count(), 0);
    await page.clock.resume();
    assert.equal((await zones()).length, 8);
    await page.keyboard.press("Control+z");
    await until(async () => !(await zones()).includes("warmth"), "the last band undone");

    await editor.getByRole("button", { name: "Save As" }).click();
    const naming = page.getByRole("dialog", { name: "Name this target" });
    assert.equal(await naming.locator("input").inputValue(), "Harman custom");
    await naming.getByRole("button", { name: "Save", exact: true }).click();
    await naming.locator(".target-modal-conflict").waitFor();
    assert.deepEqual(await naming.getByRole("button").allTextContents(), ["Cancel", "Save as new version"]);
    await naming.getByRole("button", { name: "Save as new version" }).click();
    await until(async () => (await picker.textContent()).includes("Harman custom (2)"), "the saved target");

    const saves = (await s.pageRequests()).filter((r) => r.method === "POST" && r.path === "/api/v1/targets/custom");
    assert.deepEqual(
      saves.map((r) => r.query),
      [{}, { resolution: ["new_version"] }],
    );
    const body = JSON.parse(saves[1].body);
    assert.deepEqual(Object.keys(body), ["name", "base_reference", "domain", "bands"]);
    assert.deepEqual([body.name, body.base_reference, body.domain], ["Harman custom", "harman", "room"]);
    assert.deepEqual(
      body.bands.map((b) => Object.keys(b).join()),
      Array(7).fill("zone,gain_db,q,fc_hz"),
    );
    assert.deepEqual(body.bands.map((b) => b.zone).sort(), [
      "air",
      "bass_punch",
      "body",
      "presence",
      "sheen",
      "sub",
      "vocals",
    ]);
    assert.equal(body.bands.find((b) => b.zone === "sub").fc_hz, 59.99, "Sub stops short of the occupied Bass Punch");
    assert.equal(saves[0].body, saves[1].body);

    await editor.getByRole("button", { name: "Use", exact: true }).click();
    const custom = page.locator(".gen-card", { hasText: "Harman custom (2)" });
    await until(
      async () => (await custom.getAttribute("aria-pressed")) === "true",
      "the Custom card named after the target",
    );
    assert.equal(await custom.locator(".gen-card-name").textContent(), "Harman custom (2)");
    const before = (await s.sessionWrites()).length;
    await createWithDefaultName(page);
    await until(async () => new URL(page.url()).pathname === "/audition", "the audition page");
    assert.deepEqual((await s.sessionWrites()).slice(before, before + 1), [
      ["PUT", "/target", JSON.stringify({ target_name: "custom", custom_target_slug: "harman-custom-2" })],
    ]);
  });
});

describe("names from the sidecar", () => {
  it("a target name with markup shows as text in the editor and on the Custom card", async (t) => {
    const name = '<b id="x">Bold</b> & <img src=x>';
    const s = await bench(t, {
      seed: { custom_targets: [{ slug: "bold", name, domain: "room", base_reference: "harman", bands: [] }] },
    });
    const { page } = s;
    const editor = await openEditor(s);
    const picker = editor.getByRole("button", { name: "Choose target" });
    await until(async () => (await picker.textContent()).includes(name), "the name as text");
    await editor.getByRole("button", { name: "Use", exact: true }).click();
    const card = page.locator(".gen-card.selected .gen-card-name");
    await untilText(card, name, "the Custom card");
    assert.equal(await page.locator(`#x, img[src="x"]`).count(), 0, "no markup made into elements");
    assert.deepEqual(page.record.errors, []);
  });
});
