// Tasks done with the keyboard alone, in a real browser against the program and the test sidecar:
// what the keys reach, what the page then shows and what the sidecar and the program receive. The
// pointer is never used in these journeys. Also what the pages tell: the Correction switch's
// state as drawn and as reported, the presence chip's explanation, the way on after a failed
// generation, the Target Editor in a small window and the units on the scales.
import assert from "node:assert/strict";
import { describe } from "node:test";
import { settleAnimations } from "./axe.mjs";
import { Bridge, launchBrowser, openPage, SidecarControl, until, it } from "./bench.mjs";

const SESSION = "5e551011-aaaa-bbbb-cccc-0123456789ab";
const USB_12 = { device_uid: "usb", ch_l: 0, ch_r: 1 };

/** A bridge, its sidecar (reset, then seeded), a browser and a page at `size`; all closed at the end. */
async function bench(t, { seed, size = { width: 1280, height: 820 } } = {}) {
  const bridge = await Bridge.start();
  t.after(() => bridge.stop());
  const sidecar = new SidecarControl(await bridge.engineBase());
  await sidecar.reset();
  if (seed) await sidecar.seed(seed);
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const page = await openPage(browser);
  await page.setViewportSize(size);
  return { bridge, sidecar, page };
}

/** What has the focus, in words: for a failure's message. */
const focusedText = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "the page itself";
    const name = el.getAttribute("aria-label") ?? el.textContent?.trim().slice(0, 40) ?? "";
    return `<${el.tagName.toLowerCase()}> "${name}"`;
  });

const hasFocus = (locator) => locator.evaluate((el) => el === document.activeElement);

/** Presses Tab until `locator` has the focus; fails, naming where the focus went, if it never does. */
async function tabTo(page, locator, what, { limit = 80 } = {}) {
  const seen = [];
  for (let i = 0; i < limit; i += 1) {
    await page.keyboard.press("Tab");
    if (await hasFocus(locator)) return;
    seen.push(await focusedText(page));
  }
  assert.fail(`Tab never reached ${what}; it went through ${seen.join(", ")}`);
}

/**
 * Opens Import, reaches its upload zone with Tab, chooses a file with Enter and waits for the
 * board to read `assigned` ("5 / 6 assigned"). The chooser is listened for from the page's start:
 * the browser intercepts it only once told to, which takes a while on a busy machine.
 */
async function importByKeyboard(page, bridge, assigned) {
  const choosers = [];
  page.on("filechooser", (chooser) => choosers.push(chooser));
  await page.goto(`${bridge.origin}/import`);
  const zone = page.getByTestId("imp-upload-zone");
  // The document carries the page's first render as markup: keys pressed before the page's
  // scripts have taken it over would do nothing.
  await until(
    () => zone.evaluate((el) => Object.keys(el).some((k) => k.startsWith("__reactProps"))),
    "the import page's scripts to take over its markup",
  );
  await tabTo(page, zone, "the upload zone");
  await page.keyboard.press("Enter");
  const chooser = await until(() => choosers[0], "the file chooser the upload zone opens");
  await chooser.setFiles({ name: "room.mdat", mimeType: "application/octet-stream", buffer: Buffer.from("x") });
  await page.getByText(assigned, { exact: true }).waitFor();
}

describe("the import page from the keyboard", () => {
  it("a file whose names leave a slot empty reaches Confirm & Qualify through a chip's menu of slots", async (t) => {
    const { bridge, sidecar, page } = await bench(t, {
      seed: { import_measurements: ["L_P1", "R_P1", "L-P2", "R P2", "P3L", "Sweep 6"] },
    });
    await importByKeyboard(page, bridge, "5 / 6 assigned");
    const confirm = page.getByRole("button", { name: "Confirm & Qualify" });
    assert.equal(await confirm.isDisabled(), true);

    const chip = page.getByTestId("chip-m6");
    await tabTo(page, chip, 'the chip "Sweep 6"');
    await page.keyboard.press("Enter");
    const menu = page.getByRole("menu", { name: "Assign Sweep 6 to" });
    await menu.waitFor();
    assert.deepEqual(await menu.getByRole("menuitemradio").evaluateAll((items) => items.map((i) => i.textContent)), [
      "P2 L+10 cm LL-P2",
      "P2 R+10 cm LR P2",
      "P1 LCENTERL_P1",
      "P1 RCENTERR_P1",
      "P3 L+10 cm RP3L",
      "P3 R+10 cm R— empty —",
    ]);
    assert.equal(await hasFocus(menu.getByRole("menuitemradio").first()), true, "the menu opens on its first slot");
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    await page.getByText("6 / 6 assigned", { exact: true }).waitFor();
    await menu.waitFor({ state: "detached" });
    assert.equal(await hasFocus(chip), true, "the focus is back on the chip");
    assert.equal(await page.getByTestId("slot-P3_R").locator(".imp-slot-name").textContent(), "Sweep 6");

    // A chip that holds a slot moves by the menu as by a drop: the two change places.
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("ArrowDown");
    await page.getByRole("menu", { name: "Assign P3L to" }).waitFor();
    await page.keyboard.press("Home");
    await page.keyboard.press("Enter");
    await until(
      async () => (await page.getByTestId("slot-P2_L").locator(".imp-slot-name").textContent()) === "P3L",
      "P3L in P2 L",
    );
    assert.equal(await page.getByTestId("slot-P3_L").locator(".imp-slot-name").textContent(), "L-P2");

    await tabTo(page, confirm, "Confirm & Qualify");
    await page.keyboard.press("Enter");
    await page.getByTestId("imp-confidence").waitFor();
    const [placed] = await sidecar.requests(
      "PUT",
      `/api/v1/sessions/${await sessionOf(sidecar)}/measurements/assignments`,
    );
    assert.deepEqual(JSON.parse(placed.body).assignments, [
      { measurement_id: "m1", position: "P1", channel: "L" },
      { measurement_id: "m2", position: "P1", channel: "R" },
      { measurement_id: "m3", position: "P3", channel: "L" },
      { measurement_id: "m4", position: "P2", channel: "R" },
      { measurement_id: "m5", position: "P2", channel: "L" },
      { measurement_id: "m6", position: "P3", channel: "R" },
    ]);
    assert.deepEqual(page.record.errors, []);
  });
});

describe("a small window from the keyboard", () => {
  it("at 960 × 600 every control Tab reaches on Import's assign step, Confirm & Qualify included, is clear of the bottom bar", async (t) => {
    const { bridge, page } = await bench(t, {
      seed: { import_measurements: ["L_P1", "R_P1", "L_P2", "R_P2", "L_P3", "R_P3"] },
      size: { width: 960, height: 600 },
    });
    await importByKeyboard(page, bridge, "6 / 6 assigned");
    const confirm = page.getByRole("button", { name: "Confirm & Qualify" });
    await until(async () => !(await confirm.isDisabled()), "Confirm & Qualify enabled");

    // Where the focused control lies against the bar: the part of it hidden under the bar, in px.
    const hidden = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        const bar = document.querySelector(".bottom-bar");
        if (!el || !bar || bar.contains(el)) return { name: "", under: 0 };
        const box = el.getBoundingClientRect();
        const top = Math.max(box.top, 0);
        const under = Math.max(0, box.bottom - Math.max(top, bar.getBoundingClientRect().top));
        return { name: (el.getAttribute("aria-label") ?? el.textContent ?? "").trim().slice(0, 40), under };
      });
    for (let i = 0; i < 80; i += 1) {
      await page.keyboard.press("Tab");
      await settleAnimations(page);
      const { name, under } = await hidden();
      assert.equal(under, 0, `"${name}" is ${under} px under the bottom bar`);
      if (await hasFocus(confirm)) return;
    }
    assert.fail("Tab never reached Confirm & Qualify");
  });
});

/** The one import session the page created. */
async function sessionOf(sidecar) {
  const [created] = (await sidecar.requests()).filter((r) => r.method === "POST" && r.path.endsWith("/measurements"));
  return created.path.split("/")[4];
}

describe("the Target Editor from the keyboard", () => {
  it("adds, selects, moves and removes bands with keys and saves what it shows", async (t) => {
    const { bridge, sidecar, page } = await bench(t, { seed: { sessions: [SESSION] } });
    await page.goto(`${bridge.origin}/generate?session=${SESSION}`);
    await page.getByText("Detection confidence").waitFor();
    const custom = page.locator(".gen-card", { hasText: "Custom" });
    await tabTo(page, custom, "the Custom card");
    await page.keyboard.press("Enter");
    const editor = page.getByRole("dialog", { name: "Target Editor" });
    await editor.getByTestId("target-line").waitFor();

    const chart = editor.getByRole("application", { name: "Target curve" });
    await tabTo(page, chart, "the chart");
    // The cursor starts on the first zone without a band, at 0 dB, and shows where a band would go.
    const preview = editor.locator(".target-card-preview");
    await until(async () => (await preview.count()) === 1, "the cursor's preview");
    assert.match(await preview.innerText(), /^Sub preview\n35 Hz · \+0\.0 dB · Q 0\.70/);
    for (const key of ["ArrowRight", "ArrowRight", "ArrowUp", "ArrowUp", "ArrowUp", "ArrowUp"])
      await page.keyboard.press(key);
    assert.match(await preview.innerText(), /^Warmth preview\n175 Hz · \+2\.0 dB · Q 0\.70/);
    await page.keyboard.press("Enter");

    const focusedBand = async () => page.evaluate(() => document.activeElement?.getAttribute("aria-label"));
    const popup = editor.getByTestId("band-popup");
    const popupValues = async () => (await popup.locator(".target-popup-values").innerText()).replace(/\s+/g, " ");
    await until(async () => (await focusedBand()) === "Warmth band: 175 Hz, +2.0 dB, Q 0.70", "the new band focused");
    assert.equal(await popupValues(), "175 Hz · +2.0 dB · Q 0.70");

    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("PageDown");
    await page.keyboard.press("Shift+ArrowRight");
    await until(
      async () => (await focusedBand()) === "Warmth band: 220 Hz, +1.1 dB, Q 0.70",
      "gain and frequency stepped",
    );
    // One more third of an octave crosses 250 Hz into the free Body zone; the focus stays on the band.
    await page.keyboard.press("Shift+ArrowRight");
    await until(async () => (await focusedBand()) === "Body band: 278 Hz, +1.1 dB, Q 0.70", "the band moved to Body");
    assert.equal(await popup.locator(".target-popup-zone").textContent(), "Body");

    // A second band from the chart; Tab goes from band to band and selects the one it reaches.
    await page.keyboard.press("Shift+Tab");
    assert.equal(await hasFocus(chart), true);
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("Enter");
    await until(async () => (await focusedBand()) === "Sub band: 35 Hz, +0.5 dB, Q 0.70", "a Sub band");
    await page.keyboard.press("Shift+Tab");
    await until(async () => (await focusedBand()) === "Body band: 278 Hz, +1.1 dB, Q 0.70", "the Body band by Tab");
    assert.equal(await popup.locator(".target-popup-zone").textContent(), "Body");
    await page.keyboard.press("Tab");
    await until(async () => (await focusedBand()) === "Sub band: 35 Hz, +0.5 dB, Q 0.70", "the Sub band by Tab");
    await page.keyboard.press("Delete");
    await until(async () => (await editor.locator("[data-node-zone]").count()) === 1, "the Sub band removed");
    assert.equal(await hasFocus(chart), true, "the focus is back on the chart");

    const use = editor.getByRole("button", { name: "Use", exact: true });
    await tabTo(page, use, "Use ▶");
    await page.keyboard.press("Enter");
    const naming = page.getByRole("dialog", { name: "Name this target" });
    await naming.waitFor();
    await page.keyboard.type("Keys");
    await page.keyboard.press("Enter");
    await editor.waitFor({ state: "detached" });
    const [saved] = await sidecar.requests("POST", "/api/v1/targets/custom");
    const body = JSON.parse(saved.body);
    assert.equal(body.name, "Keys");
    assert.equal(body.bands.length, 1);
    const [band] = body.bands;
    assert.deepEqual([band.zone, band.gain_db, band.q], ["body", 1.1, 0.7]);
    assert.ok(Math.abs(band.fc_hz - 175 * 2 ** (2 / 3)) < 1e-6, `the centre sent: ${band.fc_hz}`);
    await until(async () => (await custom.innerText()).includes("Keys"), "the Custom card named Keys");
    assert.equal(await hasFocus(custom), true, "the focus is back on the card that opened the editor");
    assert.deepEqual(page.record.errors, []);
  });

  it("fits a 960 × 600 window: the chart shrinks and its frequency axis shows without scrolling", async (t) => {
    const { bridge, page } = await bench(t, { seed: { sessions: [SESSION] }, size: { width: 960, height: 600 } });
    await page.goto(`${bridge.origin}/generate?session=${SESSION}`);
    await page.getByText("Custom", { exact: true }).click();
    const editor = page.getByRole("dialog", { name: "Target Editor" });
    await editor.getByTestId("target-line").waitFor();
    const layout = await editor.evaluate((panel) => {
      const body = panel.querySelector(".target-editor-body");
      const seen = body.getBoundingClientRect();
      const ticks = Array.from(panel.querySelectorAll(".target-tick")).map((t) => {
        const r = t.getBoundingClientRect();
        return { text: t.textContent, top: r.top, bottom: r.bottom };
      });
      return {
        scrolls: body.scrollHeight > body.clientHeight + 1,
        hidden: ticks.filter((t) => t.top < seen.top || t.bottom > seen.bottom).map((t) => t.text),
        axis: ticks.map((t) => t.text),
      };
    });
    assert.equal(layout.scrolls, false, "the editor's body scrolls");
    assert.deepEqual(layout.hidden, [], "labels outside the body's visible part");
    for (const label of ["20", "2k", "20k", "Hz", "dB", "-6", "6"])
      assert.ok(layout.axis.includes(label), `the axis label ${label} in ${layout.axis}`);
    // Disabled until there is something to save: drawn dimmed.
    const save = editor.getByRole("button", { name: "Save", exact: true });
    assert.equal(await save.isDisabled(), true);
    assert.ok(Number(await save.evaluate((b) => getComputedStyle(b).opacity)) <= 0.5, "Save drawn as enabled");
  });
});

describe("the Control Surface from the keyboard", () => {
  it("picks an output pair from the menu, and the Correction switch reports what it draws", async (t) => {
    const { bridge, page } = await bench(t);
    bridge.writeProfile("room_a", ["--room", "Room A"]);
    await page.goto(bridge.origin + "/");
    await page.getByText("OUTPUT:").waitFor();
    await until(async () => (await page.locator(".cs-header-middle").innerText()).includes("Room A"), "Room A loaded");
    await until(async () => (await page.locator(".cs-pill-word").count()) === 1, "the pill");

    // No correction runs: the switch rests, dimmed, and is drawn as what it reports: on (not bypassed).
    const correction = page.getByRole("switch", { name: "Correction" });
    const drawn = async () => {
      await settleAnimations(page);
      return correction.evaluate((s) => {
        const track = s.querySelector(".cs-switch-track").getBoundingClientRect();
        const thumb = s.querySelector(".cs-switch-thumb");
        const box = thumb.getBoundingClientRect();
        const over = box.left + box.width / 2 > track.left + track.width / 2;
        const colour = getComputedStyle(thumb).backgroundColor;
        const accent = colour === "rgb(71, 154, 255)";
        if (over && accent) return "on";
        if (!over && !accent) return "off";
        return `neither: thumb ${over ? "over" : "home"} in ${colour}`;
      });
    };
    assert.deepEqual([await correction.getAttribute("aria-checked"), await drawn()], ["true", "on"]);

    const button = page.locator(".cs-output-button");
    await tabTo(page, button, "the output button");
    await page.keyboard.press("Enter");
    const menu = page.getByRole("menu", { name: "Output Device" });
    await menu.waitFor();
    const focused = () => page.evaluate(() => document.activeElement?.textContent);
    assert.equal(await focused(), "Built-in Output", "the menu opens on its first row");
    await page.keyboard.press("ArrowDown");
    assert.equal(await focused(), "USB Audio▸");
    await page.keyboard.press("ArrowRight");
    await page.getByRole("menu", { name: "USB Audio" }).waitFor();
    await until(async () => (await focused()) === "1 & 2", "the first pair focused");
    await page.keyboard.press("ArrowDown");
    assert.equal(await focused(), "3 & 4");
    await page.keyboard.press("Enter");
    await menu.waitFor({ state: "detached" });
    await until(async () => (await bridge.sent("systemwide_select_output")).length === 1, "the output selected");
    assert.deepEqual(await bridge.sent("systemwide_select_output"), [
      { output: { device_uid: "usb", ch_l: 2, ch_r: 3 } },
    ]);
    await until(async () => (await button.innerText()).startsWith("USB Audio · 3 & 4"), "the button's label");

    // Escape closes the menu from inside it and gives the focus back to its button.
    await button.focus();
    await page.keyboard.press("Enter");
    await menu.waitFor();
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    assert.equal(await hasFocus(button), true);

    // Playing: drawn on, reported on; bypassed: drawn off, reported off.
    const on = await bridge.invoke(
      "systemwide_enable",
      { profile: "room_a", output: USB_12, intensity: null, current_default: "builtin.out" },
      "rig",
    );
    assert.equal(on.ok, true, JSON.stringify(on));
    await until(
      async () => (await page.getByTestId("correction-pill").getAttribute("data-state")) === "engaged",
      "correction engaged",
    );
    assert.deepEqual([await correction.getAttribute("aria-checked"), await drawn()], ["true", "on"]);
    await correction.focus();
    await page.keyboard.press("Space");
    await until(async () => (await correction.getAttribute("aria-checked")) === "false", "the switch reported off");
    assert.equal(await drawn(), "off");
    await until(async () => (await bridge.sent("systemwide_set_bypass")).length === 1, "the bypass sent");
    assert.deepEqual(await bridge.sent("systemwide_set_bypass"), [{ bypass: true }]);
    assert.match(await page.locator(".cs-meter-scale").innerText(), /^dB\n/, "the meters' scale names its unit");
    assert.deepEqual(page.record.errors, []);
  });

  it("the presence chip's explanation reaches the keyboard", async (t) => {
    const { bridge, sidecar, page } = await bench(t, {
      seed: {
        presence: { dot: "amber", plugins: [{ active_profile: "gone.sonmerith" }], plugin_count: 1, message: "" },
      },
    });
    bridge.writeProfile("room_a", ["--room", "Room A"]);
    await page.goto(bridge.origin + "/");
    const chip = page.getByTestId("presence-chip");
    await until(async () => (await chip.getAttribute("class")) === "presence-chip amber", "the amber chip");
    await tabTo(page, chip, "the presence chip");
    await page.getByRole("tooltip").filter({ hasText: "gone.sonmerith (not in your profiles)" }).waitFor();
    const description = await chip.evaluate((el) =>
      el
        .getAttribute("aria-describedby")
        .split(" ")
        .map((id) => document.getElementById(id)?.textContent)
        .join(" "),
    );
    assert.equal(description, "• gone.sonmerith (not in your profiles)");
    await sidecar.reset();
  });
});

describe("a failed generation", () => {
  it("offers Create Correction again, in words, and it opens the name dialog", async (t) => {
    const { bridge, sidecar, page } = await bench(t, { seed: { sessions: [SESSION] } });
    await sidecar.fault({
      method: "POST",
      path: `/api/v1/sessions/${SESSION}/correct`,
      status: 500,
      detail: "solver diverged",
      times: 1,
    });
    await page.goto(`${bridge.origin}/generate?session=${SESSION}`);
    const main = page.locator(".gen-create");
    await tabTo(page, main, "the main button");
    await page.keyboard.press("Enter");
    await page.getByRole("dialog", { name: "Name this profile" }).waitFor();
    await page.keyboard.press("Enter");
    await page.getByRole("alert").filter({ hasText: "solver diverged" }).waitFor();
    assert.equal(await main.textContent(), "▶  Create Correction");
    assert.equal(await main.isEnabled(), true);
    assert.equal(await hasFocus(main), true, "the focus is back on the button that opened the dialog");
    await page.keyboard.press("Enter");
    await page.getByRole("dialog", { name: "Name this profile" }).waitFor();
  });
});

/** Where the focus is, in words, and whether the page itself holds nothing focused. */
const focusIsNowhere = (page) => page.evaluate(() => document.activeElement === document.body);

describe("what the keyboard leaves behind: popovers, edits, dialogs and menus", () => {
  it("the trim panel closes as Shift+Tab leaves it; the new-profile chooser from the profile menu gives the focus back; Shift+Tab out of the output menu stops on its button", async (t) => {
    const { bridge, page } = await bench(t);
    bridge.writeProfile("room_a", ["--room", "Room A"]);
    await page.goto(bridge.origin + "/");
    await page.getByText("OUTPUT:").waitFor();
    await until(async () => (await page.locator(".cs-header-middle").innerText()).includes("Room A"), "Room A loaded");

    // The trim panel is no modal dialog: the focus leaving it closes it, so nothing it covers
    // takes keys unseen.
    const trim = page.getByRole("button", { name: "Bypass trim" });
    await tabTo(page, trim, "Bypass trim");
    await page.keyboard.press("Enter");
    const panel = page.getByRole("group", { name: "Bypass Trim" });
    await panel.waitFor();
    assert.equal(await page.getByRole("dialog").count(), 0, "announced as a dialog it is not");
    await page.keyboard.press("Shift+Tab");
    await panel.waitFor({ state: "detached" });
    await trim.focus();
    await page.keyboard.press("Enter");
    await panel.waitFor();
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    await panel.waitFor({ state: "detached" });

    // "+ New Profile": its row goes with the menu; Escape gives the focus to the menu's button.
    const profiles = page.locator(".profile-button");
    await profiles.focus();
    await page.keyboard.press("Enter");
    const newProfile = page.getByTestId("profile-menu").getByRole("button", { name: "+ New Profile" });
    await tabTo(page, newProfile, "+ New Profile");
    await page.keyboard.press("Enter");
    const chooser = page.getByRole("dialog", { name: "Create New Profile" });
    await chooser.waitFor();
    await page.keyboard.press("Escape");
    await chooser.waitFor({ state: "detached" });
    assert.equal(await hasFocus(profiles), true, `the focus is on ${await focusedText(page)}`);

    // The loaded profile is the current row as a state, not by its ✓ in the name.
    await page.keyboard.press("Enter");
    const loadedRow = page.locator(".profile-row-pick", { hasText: "Room A" });
    assert.equal(await loadedRow.getAttribute("aria-current"), "true");
    await page.keyboard.press("Escape");

    // Shift+Tab out of the output menu stops on the button that opened it.
    const output = page.locator(".cs-output-button");
    await output.focus();
    await page.keyboard.press("Enter");
    const menu = page.getByRole("menu", { name: "Output Device" });
    await menu.waitFor();
    await page.keyboard.press("Shift+Tab");
    await menu.waitFor({ state: "detached" });
    assert.equal(await hasFocus(output), true, `the focus is on ${await focusedText(page)}`);

    // The status dot with nothing to act on takes no Tab stop.
    assert.equal(await page.getByTestId("presence-chip").getAttribute("tabindex"), null);
    assert.deepEqual(page.record.errors, []);
  });

  for (const size of [
    { width: 1280, height: 820 },
    { width: 960, height: 600 },
  ]) {
    it(`at ${size.width} × ${size.height} the Target Editor tells its cursor, keeps the focus on an edited value, names its eyes and keeps its cards inside the chart`, async (t) => {
      const { bridge, page } = await bench(t, { seed: { sessions: [SESSION] }, size });
      await page.goto(`${bridge.origin}/generate?session=${SESSION}`);
      await page.getByText("Detection confidence").waitFor();
      const custom = page.locator(".gen-card", { hasText: "Custom" });
      await tabTo(page, custom, "the Custom card");
      await page.keyboard.press("Enter");
      const editor = page.getByRole("dialog", { name: "Target Editor" });
      await editor.getByTestId("target-line").waitFor();
      // The eyes are named by their overlays.
      assert.equal(await editor.getByRole("button", { name: /^(Show|Hide) Reference overlay$/ }).count(), 1);
      assert.equal(await editor.getByRole("button", { name: /^(Show|Hide) Compare overlay$/ }).count(), 1);

      // The cursor, told: its words are in a polite live region of the chart.
      const chart = editor.getByRole("application", { name: "Target curve" });
      await tabTo(page, chart, "the chart");
      const words = editor.getByTestId("cursor-words");
      assert.equal(await words.getAttribute("aria-live"), "polite");
      await page.keyboard.press("ArrowRight");
      await page.keyboard.press("ArrowRight");
      await page.keyboard.press("ArrowUp");
      await until(
        async () => (await words.textContent()) === "Warmth preview: 175 Hz, +0.5 dB, Q 0.70. Enter adds a band.",
        "the cursor's words",
      );

      // The rightmost zone: its card stays inside the chart, which does not scroll sideways.
      for (let i = 0; i < 12; i += 1) await page.keyboard.press("ArrowRight");
      const card = editor.locator(".target-card-preview");
      await until(async () => (await card.count()) === 1, "the cursor's card");
      const fits = await card.evaluate((c) => {
        const area = c.closest(".target-chart-area") ?? c.parentElement;
        const a = area.getBoundingClientRect();
        const r = c.getBoundingClientRect();
        const scroller = c.closest(".target-editor-body") ?? document.scrollingElement;
        return {
          inside: r.right <= a.right + 0.5 && r.left >= a.left - 0.5,
          wide: scroller.scrollWidth > scroller.clientWidth,
        };
      });
      assert.deepEqual(fits, { inside: true, wide: false });

      // A band, then its gain edited: Enter and Escape leave the focus on the value, Shift+Tab goes back.
      for (let i = 0; i < 12; i += 1) await page.keyboard.press("ArrowLeft");
      await page.keyboard.press("ArrowRight");
      await page.keyboard.press("ArrowRight");
      await page.keyboard.press("Enter");
      const gain = editor.locator(".target-popup-value[data-field='db']");
      await gain.waitFor();
      for (const end of ["Escape", "Enter"]) {
        await gain.focus();
        await page.keyboard.press("Enter");
        const field = editor.getByRole("textbox", { name: "Edit gain" });
        await field.waitFor();
        await page.keyboard.press("Shift+Tab");
        await editor.getByRole("textbox", { name: "Edit frequency" }).waitFor();
        await page.keyboard.press("Tab");
        await field.waitFor();
        await page.keyboard.press(end);
        await field.waitFor({ state: "detached" });
        assert.equal(await focusIsNowhere(page), false, `after ${end} the focus is on nothing`);
        assert.equal(await hasFocus(gain), true, `after ${end} the focus is on ${await focusedText(page)}`);
      }
      assert.deepEqual(page.record.errors, []);
    });
  }
});
