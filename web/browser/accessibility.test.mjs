// Every screen of the Control Surface, the import page and the generate page (with the Target
// Editor and the dialogs over it) audited as it stands at 1280 × 820: no axe violation of a
// critical or serious impact (contrast included), every disabled control drawn as disabled, and
// the symbols drawn by a font that has them.
import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { assertNoBlockingViolations } from "./axe.mjs";
import { Bridge, launchBrowser, openPage, SidecarControl, until, it } from "./bench.mjs";

const SIZE = { width: 1280, height: 820 };
const SESSION = "5e551011-aaaa-bbbb-cccc-0123456789ab";
const USB_12 = { device_uid: "usb", ch_l: 0, ch_r: 1 };

/**
 * Every disabled control on screen is drawn dimmed: the opacity it is drawn with (its own and its
 * ancestors') is at most one half.
 */
async function assertDisabledLookDisabled(page, where) {
  const bright = await page.evaluate(() => {
    const drawnOpacity = (el) => {
      let o = 1;
      for (let e = el; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
      return o;
    };
    return Array.from(document.querySelectorAll("button:disabled, input:disabled, select:disabled"))
      .filter((el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden")
      .filter((el) => drawnOpacity(el) > 0.5)
      .map((el) => `${el.tagName.toLowerCase()} "${(el.textContent || el.getAttribute("aria-label") || "").trim()}"`);
  });
  assert.deepEqual(bright, [], `${where}: disabled controls drawn as if enabled`);
}

/** The audit of one screen. */
async function audit(page, where) {
  await assertNoBlockingViolations(page, where);
  await assertDisabledLookDisabled(page, where);
}

describe("every screen at 1280 × 820, audited", () => {
  let bridge;
  let sidecar;
  let browser;
  before(async () => {
    bridge = await Bridge.start();
    sidecar = new SidecarControl(await bridge.engineBase());
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
  });

  /** A fresh page at the audited size on `path`. */
  async function pageOn(t, path) {
    const page = await openPage(browser);
    t.after(() => page.context().close());
    await page.setViewportSize(SIZE);
    await page.goto(bridge.origin + path);
    return page;
  }

  it("the welcome screen, the new-profile chooser and Settings", async (t) => {
    await sidecar.reset();
    const page = await pageOn(t, "/");
    await page.getByRole("heading", { name: "Welcome to Sonmerith" }).waitFor();
    await audit(page, "the welcome screen");
    await page.getByRole("button", { name: "+ Create Your First Profile" }).click();
    await page.getByRole("dialog", { name: "Create New Profile" }).waitFor();
    await audit(page, "the new-profile chooser");
    await page.getByRole("button", { name: "Close" }).click();
    await page.getByRole("button", { name: "Settings" }).click();
    const settings = page.getByRole("dialog", { name: "Settings" });
    await settings.getByText("No profiles yet.", { exact: true }).waitFor();
    await audit(page, "Settings");
    assert.deepEqual(page.record.errors, []);
  });

  it("the Control Surface at rest and playing, its menus, the delete confirmation and the symbols", async (t) => {
    await sidecar.reset();
    bridge.writeProfile("room_a", ["--room", "Room A"]);
    bridge.writeProfile("room_b", ["--room", "Room B"]);
    const page = await pageOn(t, "/");
    await page.getByText("OUTPUT:").waitFor();
    await page.getByTestId("correction-pill").and(page.locator("[data-state]")).waitFor();
    await audit(page, "the Control Surface at rest");

    const on = await bridge.invoke(
      "systemwide_enable",
      { profile: "room_a", output: USB_12, intensity: null, current_default: "builtin.out" },
      "rig",
    );
    assert.equal(on.ok, true, JSON.stringify(on));
    await until(
      async () => (await page.getByTestId("correction-pill").getAttribute("data-state")) === "engaged",
      "the pill to show correction engaged",
    );
    await audit(page, "the Control Surface with correction live");

    await page.getByRole("button", { name: /USB Audio|Choose output/ }).click();
    await page.getByRole("menu", { name: "Output Device" }).waitFor();
    await audit(page, "the output menu");
    await page.keyboard.press("Escape");

    await page.locator(".profile-button").click();
    await page.getByTestId("profile-menu").waitFor();
    await audit(page, "the profile menu");
    // The delete button's symbol is drawn by a colour emoji font, not as an empty box.
    const remove = page.getByRole("button", { name: "Delete Room B" });
    const fonts = await platformFontsOf(page, remove);
    assert.ok(
      fonts.some((f) => /emoji/i.test(f.familyName)),
      `🗑 is drawn by ${JSON.stringify(fonts)}, no emoji font among them`,
    );
    assert.ok(await drawsInColour(page, "🗑"), "🗑 draws no colour of its own: the box of a missing glyph");

    await remove.click();
    await page.getByRole("dialog", { name: /Room B/ }).waitFor();
    await audit(page, "the delete confirmation");
    await page.keyboard.press("Escape");
    assert.deepEqual(page.record.errors, []);
  });

  it("the import page in each of its steps", async (t) => {
    await sidecar.reset();
    await sidecar.seed({
      qualify: {
        confidence: { overall: 0.81, completeness: 1 },
        capability: "full",
        repeatability_l: { num_repeats: 3, passed: true },
        repeatability_r: { num_repeats: 3, passed: false },
        validation: { timing_coherent: true },
        mic_calibration: 0.3,
        repeatability: 0.7,
        timing_integrity: 0.9,
        signal_quality: 0.8,
        lr_consistency: 0.9,
        warnings: ["Right speaker ran warm."],
      },
      timing_warnings: ["P2 sits closer than 10 cm."],
    });
    const page = await pageOn(t, "/import");
    await page.getByText("Import Measurements", { exact: true }).waitFor();
    await audit(page, "the import step");
    await page
      .getByTestId("imp-session-input")
      .setInputFiles({ name: "wrong.txt", mimeType: "text/plain", buffer: Buffer.from("x") });
    await page.getByText("Upload failed", { exact: true }).waitFor();
    await audit(page, "the import step with its error");
    await page
      .getByTestId("imp-session-input")
      .setInputFiles({ name: "room.mdat", mimeType: "application/octet-stream", buffer: Buffer.from("x") });
    await page.getByText("6 / 6 assigned", { exact: true }).waitFor();
    await audit(page, "the assign step");
    await page.getByTestId("chip-m1").click();
    await page.getByRole("menu", { name: /^Assign / }).waitFor();
    await audit(page, "the assign step with a chip's menu of slots");
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Confirm & Qualify" }).click();
    await page.getByTestId("imp-confidence").waitFor();
    await audit(page, "the qualified step");
    assert.deepEqual(page.record.errors, []);
  });

  it("the generate page in both flows, its dialogs and the Target Editor with its menus", async (t) => {
    await sidecar.reset();
    await sidecar.seed({
      sessions: [SESSION],
      session_records: { [SESSION]: { profiles: [{ target_curve: "harman", room_blend: 0.6 }] } },
      correct_run: { level_ms: 0, hold_at_level: 3, hold: "level3" },
    });
    const page = await pageOn(t, `/generate?session=${SESSION}`);
    await page.getByText("Detection confidence").waitFor();
    await audit(page, "the generate page, room flow");

    await page.getByText("Custom", { exact: true }).click();
    const editor = page.getByRole("dialog", { name: "Target Editor" });
    await editor.getByTestId("target-line").waitFor();
    await audit(page, "the Target Editor");
    const chart = editor.getByTestId("target-chart");
    const box = await chart.boundingBox();
    await page.mouse.dblclick(box.x + box.width * 0.3, box.y + box.height * 0.4);
    await editor.getByTestId("band-popup").waitFor();
    await audit(page, "the Target Editor with a band and its card");
    await editor.getByRole("button", { name: /^Reference: / }).click();
    await editor.getByRole("menu").waitFor();
    await audit(page, "the Target Editor's reference menu");
    await page.keyboard.press("Escape");
    await editor.getByRole("button", { name: /^Choose target: / }).click();
    await editor.getByRole("menu").waitFor();
    await audit(page, "the Target Editor's target menu");
    await page.keyboard.press("Escape");
    await editor.getByRole("button", { name: "Cancel", exact: true }).click();
    await page.getByRole("dialog", { name: /^Save changes to / }).waitFor();
    await audit(page, "the unsaved-changes confirmation over the Target Editor");
    await page.getByRole("button", { name: "Discard" }).click();
    await editor.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Create Correction", exact: true }).click();
    await page.getByRole("dialog", { name: "Name this profile" }).waitFor();
    await audit(page, "the name dialog");
    await page.keyboard.press("Enter");
    await page.getByRole("dialog", { name: "A Harman profile already exists for this room" }).waitFor();
    await audit(page, "the re-target conflict over the name dialog");
    await page.getByRole("button", { name: "Keep both" }).click();
    await page.getByRole("progressbar").first().waitFor();
    await audit(page, "the generating view");
    await sidecar.release("level3");
    await page.waitForURL((url) => url.pathname === "/audition");

    await sidecar.fault({ method: "POST", path: "/api/v1/sessions/*/correct", status: 500, detail: "solver diverged" });
    await page.goto(`${bridge.origin}/generate?session=${SESSION}&retarget=1&target=studio`);
    await page.getByText("Detection confidence").waitFor();
    await page.getByRole("button", { name: "Create Correction", exact: true }).click();
    await page.getByRole("dialog", { name: "Name this profile" }).getByLabel("Profile name").fill("Another");
    await page.keyboard.press("Enter");
    await page.getByRole("alert").waitFor();
    await audit(page, "the generate page after a failed generation");

    await page.goto(`${bridge.origin}/generate?source=headphone&headphone=acme&hpname=Acme%20One`);
    await page.getByText("Configure Headphone Correction", { exact: true }).waitFor();
    await audit(page, "the generate page, headphone flow");
    assert.deepEqual(page.record.errors, []);
  });

  it("the page for an address that is not there", async (t) => {
    const page = await pageOn(t, "/404");
    await page.getByRole("heading", { name: "404" }).waitFor();
    await audit(page, "the not-found page");
  });
});

/** The fonts the browser draws `locator`'s text with (DevTools' own account of it). */
async function platformFontsOf(page, locator) {
  const cdp = await page.context().newCDPSession(page);
  try {
    await locator.evaluate((el) => el.setAttribute("data-font-probe", ""));
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    const { root } = await cdp.send("DOM.getDocument", { depth: 0 });
    const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector: "[data-font-probe]" });
    const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
    return fonts;
  } finally {
    await locator.evaluate((el) => el.removeAttribute("data-font-probe")).catch(() => undefined);
    await cdp.detach();
  }
}

/**
 * Whether `text`, drawn in the page's own font in pure red, comes out in colours of its own: a
 * colour emoji keeps its colours whatever the fill; a missing glyph's box is drawn in the fill.
 */
function drawsInColour(page, text) {
  return page.evaluate((t) => {
    const canvas = document.createElement("canvas");
    canvas.width = 64;
    canvas.height = 64;
    const context = canvas.getContext("2d");
    context.font = `40px ${getComputedStyle(document.body).fontFamily}`;
    context.fillStyle = "#ff0000";
    context.textBaseline = "top";
    context.fillText(t, 8, 8);
    const { data } = context.getImageData(0, 0, 64, 64);
    let own = 0;
    for (let i = 0; i < data.length; i += 4) {
      const [r, g, b, a] = [data[i], data[i + 1], data[i + 2], data[i + 3]];
      if (a > 128 && (g > 60 || b > 60 || r < 128)) own += 1;
    }
    return own > 40;
  }, text);
}
