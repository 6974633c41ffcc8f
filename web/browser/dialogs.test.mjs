// The modal dialogs with the keyboard, in a real browser against the program: the focus moves in
// when a dialog opens, Tab and Shift+Tab go round inside it, Escape closes it wherever the focus
// is, the focus goes back to the control that opened it, and the page behind is inert meanwhile,
// a dialog over a dialog included.
import assert from "node:assert/strict";
import { describe } from "node:test";
import { Bridge, launchBrowser, openPage, SidecarControl, until, it } from "./bench.mjs";

const SESSION = "5e551011-aaaa-bbbb-cccc-0123456789ab";
const FLOW_KEY = "sonmerith.capture.flow.v2";

async function bench(t, { rig, seed, profiles = [] } = {}) {
  const bridge = await Bridge.start(rig ? { rig } : {});
  t.after(() => bridge.stop());
  const sidecar = new SidecarControl(await bridge.engineBase());
  await sidecar.reset();
  if (seed) await sidecar.seed(seed);
  for (const [slug, room] of profiles) bridge.writeProfile(slug, ["--room", room]);
  const browser = await launchBrowser();
  t.after(() => browser.close());
  return { bridge, sidecar, browser };
}

const hasFocus = (locator) => locator.evaluate((el) => el === document.activeElement);
const focusInside = (locator) => locator.evaluate((el) => el.contains(document.activeElement));
const focusedText = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "the page itself";
    return `<${el.tagName.toLowerCase()}> "${(el.getAttribute("aria-label") ?? el.textContent ?? "").trim().slice(0, 40)}"`;
  });

async function tabTo(page, locator, what, limit = 80) {
  for (let i = 0; i < limit; i += 1) {
    await page.keyboard.press("Tab");
    if (await hasFocus(locator)) return;
  }
  assert.fail(`Tab never reached ${what}`);
}

/**
 * Tab (or Shift+Tab) pressed more times than `dialog` has controls, twice round: the focus never
 * leaves it, and it comes back to where it started.
 */
async function assertTabGoesRound(page, dialog, what, key = "Tab") {
  const controls = await dialog.evaluate(
    (el) =>
      Array.from(el.querySelectorAll("a[href], button, input, select, textarea, [tabindex]")).filter(
        (c) => c.tabIndex >= 0 && !c.disabled && c.getClientRects().length > 0,
      ).length,
  );
  assert.ok(controls > 0, `${what}: no control to go round`);
  const start = await focusedText(page);
  const visited = new Set();
  for (let i = 0; i < 2 * controls; i += 1) {
    await page.keyboard.press(key);
    assert.equal(
      await focusInside(dialog),
      true,
      `${what}: ${key} #${i + 1} left the dialog for ${await focusedText(page)}`,
    );
    visited.add(await focusedText(page));
  }
  assert.ok(visited.size >= Math.min(controls, 2), `${what}: ${key} went through only ${[...visited].join(", ")}`);
  assert.equal(await focusedText(page), start, `${what}: twice round ${key} ends where it began`);
}

/** Whether the element `selector` names lies inside something inert. */
const inertBehind = (page, selector) =>
  page.evaluate((s) => {
    const el = document.querySelector(s);
    return el !== null && el.closest("[inert]") !== null;
  }, selector);

describe("dialogs on the Control Surface", () => {
  it("Settings and the new-profile chooser take the focus, keep it, close on Escape and give it back", async (t) => {
    const { bridge, browser } = await bench(t, { profiles: [["room_a", "Room A"]] });
    const page = await openPage(browser);
    await page.setViewportSize({ width: 1280, height: 820 });
    await page.goto(bridge.origin + "/");
    await page.getByText("OUTPUT:").waitFor();

    const gear = page.getByRole("button", { name: "Settings" });
    await tabTo(page, gear, "the gear");
    await page.keyboard.press("Enter");
    const settings = page.getByRole("dialog", { name: "Settings" });
    await settings.waitFor();
    assert.equal(await focusInside(settings), true, `the focus stayed on ${await focusedText(page)}`);
    for (const behind of [".cs-body", ".cs-header", ".cs-bottom"])
      assert.equal(await inertBehind(page, behind), true, `${behind} behind Settings is not inert`);
    await assertTabGoesRound(page, settings, "Settings");
    await assertTabGoesRound(page, settings, "Settings", "Shift+Tab");
    // Escape from a control deep inside: the tooltips switch.
    await settings.getByRole("switch", { name: "Show tooltips" }).focus();
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });
    assert.equal(await hasFocus(gear), true, `the focus went to ${await focusedText(page)}, not back to the gear`);
    assert.equal(await inertBehind(page, ".cs-body"), false, "the page is still inert after Settings closed");

    const add = page.getByRole("button", { name: "+ New Profile" }).last();
    await tabTo(page, add, "+ New Profile");
    await page.keyboard.press("Enter");
    const chooser = page.getByRole("dialog", { name: "Create New Profile" });
    await chooser.waitFor();
    assert.equal(await focusInside(chooser), true, `the focus stayed on ${await focusedText(page)}`);
    assert.equal(await inertBehind(page, ".cs-body"), true);
    await assertTabGoesRound(page, chooser, "the chooser");
    await page.keyboard.press("Escape");
    await chooser.waitFor({ state: "detached" });
    assert.equal(await hasFocus(add), true, `the focus went to ${await focusedText(page)}`);
    assert.deepEqual(page.record.errors, []);
  });
});

describe("Tab as the desktop window's web view reports it", () => {
  // WebKitGTK reports Shift+Tab's key as "Unidentified", with the code "Tab" and the keyCode 9;
  // chromium's own key presses never take that form, so the suite sends it as an event.
  const webkitTab = (page, shiftKey) =>
    page.evaluate((shift) => {
      const init = { key: shift ? "Unidentified" : "Tab", code: "Tab", keyCode: 9, shiftKey: shift };
      const event = new KeyboardEvent("keydown", { ...init, bubbles: true, cancelable: true });
      (document.activeElement ?? document.body).dispatchEvent(event);
      return event.defaultPrevented;
    }, shiftKey);

  it("Shift+Tab from the chooser's first control goes round to its last, and from nowhere to the page's last", async (t) => {
    const { bridge, browser } = await bench(t);
    const page = await openPage(browser);
    await page.setViewportSize({ width: 1280, height: 820 });
    await page.goto(bridge.origin + "/");
    const create = page.getByRole("button", { name: /Create Your First Profile/ });
    await tabTo(page, create, "+ Create Your First Profile");
    await page.keyboard.press("Enter");
    const chooser = page.getByRole("dialog", { name: "Create New Profile" });
    await chooser.waitFor();
    const close = chooser.getByRole("button", { name: "Close" });
    assert.equal(await hasFocus(close), true, await focusedText(page));
    assert.equal(await webkitTab(page, true), true, "the dialog did not take WebKitGTK's Shift+Tab");
    assert.equal(await hasFocus(chooser.getByRole("button", { name: /Headphones/ })), true, await focusedText(page));
    assert.equal(await webkitTab(page, false), true);
    assert.equal(await hasFocus(close), true, await focusedText(page));

    // A page change takes the focused control with it: the focus goes to the new page's title,
    // never to nothing. From nowhere, Shift+Tab goes to the last control of the new page.
    await page.keyboard.press("Tab");
    assert.match(await focusedText(page), /Room/);
    await page.keyboard.press("Enter");
    await page.waitForURL(/\/capture$/);
    await until(
      async () => (await page.evaluate(() => document.activeElement?.tagName)) === "H2",
      "the focus on the new page's title",
    );
    await until(async () => (await page.locator("button:not([disabled])").count()) > 0, "the capture page's controls");
    await page.evaluate(() => document.activeElement?.blur());
    assert.equal(await focusedText(page), "the page itself");
    assert.equal(await webkitTab(page, true), true, "Shift+Tab from nowhere was left to the browser");
    assert.equal(
      await page.evaluate(() => {
        const all = Array.from(
          document.querySelectorAll("a[href], button, input, select, textarea, [tabindex]"),
        ).filter((c) => c.tabIndex >= 0 && !c.disabled && c.getClientRects().length > 0 && !c.closest("[inert]"));
        return all[all.length - 1] === document.activeElement;
      }),
      true,
      `Shift+Tab from nowhere went to ${await focusedText(page)}`,
    );
    assert.deepEqual(page.record.errors, []);
  });
});

describe("dialogs on the generate page", () => {
  it("the Target Editor, a confirmation over it and the name dialog hold the focus and give it back", async (t) => {
    const { bridge, browser } = await bench(t, { seed: { sessions: [SESSION] } });
    const page = await openPage(browser);
    await page.setViewportSize({ width: 1280, height: 820 });
    await page.goto(`${bridge.origin}/generate?session=${SESSION}`);
    await page.getByText("Detection confidence").waitFor();

    const custom = page.locator(".gen-card", { hasText: "Custom" });
    await tabTo(page, custom, "the Custom card");
    await page.keyboard.press("Enter");
    const editor = page.getByRole("dialog", { name: "Target Editor" });
    await editor.getByTestId("target-line").waitFor();
    assert.equal(await hasFocus(editor), true, `the focus is on ${await focusedText(page)}, not the editor`);
    for (const behind of [".header-bar", ".gen-body", ".gen-bottom-bar"])
      assert.equal(await inertBehind(page, behind), true, `${behind} behind the editor is not inert`);
    // The first Tab reaches the editor's own first control, not one hidden behind it.
    await page.keyboard.press("Tab");
    assert.equal(await focusInside(editor), true, `the first Tab went to ${await focusedText(page)}`);
    await assertTabGoesRound(page, editor, "the Target Editor");
    await page.keyboard.press("Escape");
    await editor.waitFor({ state: "detached" });
    assert.equal(await hasFocus(custom), true, `the focus went to ${await focusedText(page)}`);

    // With an edit, Escape first drops the band's selection, then asks about the unsaved change.
    await page.keyboard.press("Enter");
    await editor.getByTestId("target-line").waitFor();
    const chart = editor.getByRole("application", { name: "Target curve" });
    await tabTo(page, chart, "the chart");
    await page.keyboard.press("Enter");
    await editor.getByTestId("band-popup").waitFor();
    const node = editor.locator("[data-node-zone]");
    assert.equal(await hasFocus(node), true);
    await page.keyboard.press("Escape");
    await editor.getByTestId("band-popup").waitFor({ state: "detached" });
    await page.keyboard.press("Escape");
    const confirm = page.getByRole("dialog", { name: /^Save changes to / });
    await confirm.waitFor();
    // Cancel, not Discard, takes the focus: an Enter pressed at once keeps the edit.
    assert.equal(
      await hasFocus(confirm.getByRole("button", { name: "Cancel" })),
      true,
      `the confirmation's Cancel does not have the focus: ${await focusedText(page)}`,
    );
    assert.equal(await inertBehind(page, ".target-editor-panel"), true, "the editor behind the confirmation");
    await assertTabGoesRound(page, confirm, "the confirmation");
    await page.keyboard.press("Escape");
    await confirm.waitFor({ state: "detached" });
    assert.equal(await hasFocus(node), true, `the focus went to ${await focusedText(page)}, not back to the band`);
    assert.equal(await inertBehind(page, ".target-editor-panel"), false);
    // The band back in focus is the selected one again, as a band reached from the keyboard is.
    await editor.getByTestId("band-popup").waitFor();
    await page.keyboard.press("Escape");
    await editor.getByTestId("band-popup").waitFor({ state: "detached" });
    await page.keyboard.press("Escape");
    await confirm.waitFor();
    await page.keyboard.press("Enter");
    await confirm.waitFor({ state: "detached" });
    assert.equal(await hasFocus(node), true, `Enter on Cancel left the focus on ${await focusedText(page)}`);
    await editor.getByTestId("band-popup").waitFor();
    await page.keyboard.press("Escape");
    await editor.getByTestId("band-popup").waitFor({ state: "detached" });
    await page.keyboard.press("Escape");
    await confirm.waitFor();
    await page.keyboard.press("Shift+Tab");
    assert.equal(await hasFocus(confirm.getByRole("button", { name: "Discard" })), true, await focusedText(page));
    await page.keyboard.press("Enter");
    await editor.waitFor({ state: "detached" });
    assert.equal(await hasFocus(custom), true, `the focus went to ${await focusedText(page)}`);

    // The name dialog: its field takes the focus; Escape closes it back onto the main button.
    const main = page.locator(".gen-create");
    await main.focus();
    await page.keyboard.press("Enter");
    const naming = page.getByRole("dialog", { name: "Name this profile" });
    await naming.waitFor();
    assert.equal(await hasFocus(naming.getByLabel("Profile name")), true);
    await assertTabGoesRound(page, naming, "the name dialog");
    await page.keyboard.press("Escape");
    await naming.waitFor({ state: "detached" });
    assert.equal(await hasFocus(main), true, `the focus went to ${await focusedText(page)}`);
    assert.deepEqual(page.record.errors, []);
  });
});

describe("a dialog in the capture wizard", () => {
  it("the retake dialog takes the focus, keeps it and gives it back", async (t) => {
    const rig = {
      devices: [
        { uid: "builtin.out", name: "Built-in Output", outputs: [2], transport: "built_in" },
        { uid: "usb", name: "USB Audio", inputs: [2], outputs: [4], transport: "usb" },
      ],
      default_output: "builtin.out",
    };
    const { bridge, sidecar, browser } = await bench(t, { rig });
    await sidecar.fault({
      method: "POST",
      path: "/api/v1/capture/sessions/*/qualify",
      status: 200,
      body: JSON.stringify({ capability: "full", confidence: 0.9, dimensions: { completeness: 1 }, warnings: [] }),
    });
    const flow = {
      sessionId: null,
      screen: "3",
      inputDeviceId: "usb",
      outputDeviceId: "usb",
      inputChannel: 0,
      outputChannelL: 0,
      outputChannelR: 1,
      micCal: null,
      completedPositions: ["P1", "P3"],
      micGainLevelDb: -21,
      guideDone: true,
    };
    const page = await openPage(browser, {
      initScripts: [
        `if (window.top === window && sessionStorage.getItem(${JSON.stringify(FLOW_KEY)}) === null) sessionStorage.setItem(${JSON.stringify(FLOW_KEY)}, ${JSON.stringify(JSON.stringify(flow))});`,
      ],
    });
    await page.goto(bridge.origin + "/capture");
    const retake = page.getByRole("button", { name: "↻ Retake any position" });
    await retake.waitFor();
    await tabTo(page, retake, "↻ Retake any position");
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("dialog", { name: "Retake which position?" });
    await dialog.waitFor();
    // The focus starts on Cancel: an Enter at once starts over no captured position.
    assert.equal(await hasFocus(dialog.getByRole("button", { name: "Cancel" })), true, await focusedText(page));
    assert.equal(await inertBehind(page, ".capture-header"), true);
    await assertTabGoesRound(page, dialog, "the retake dialog");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal(await hasFocus(retake), true, `the focus went to ${await focusedText(page)}`);
    await until(async () => (await page.locator("[inert]").count()) === 0, "nothing left inert");
  });
});
