// Every screen of the capture wizard audited as it stands at 1280 × 820, as a reload finds it
// (the stored flow on each screen): no axe violation of a critical or serious impact, contrast
// included, and every disabled control drawn as disabled.
import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { assertNoBlockingViolations } from "./axe.mjs";
import { Bridge, launchBrowser, openPage, SidecarControl, it } from "./bench.mjs";

const SIZE = { width: 1280, height: 820 };
const FLOW_KEY = "sonmerith.capture.flow.v2";
const RIG = {
  devices: [
    { uid: "builtin.out", name: "Built-in Output", outputs: [2], transport: "built_in" },
    { uid: "builtin.mic", name: "Built-in Microphone", inputs: [1], transport: "built_in" },
    { uid: "usb", name: "USB Audio", inputs: [2], outputs: [4], transport: "usb" },
  ],
  default_output: "builtin.out",
};
const SET_UP = {
  sessionId: null,
  screen: "1.1",
  inputDeviceId: "usb",
  outputDeviceId: "usb",
  inputChannel: 0,
  outputChannelL: 0,
  outputChannelR: 1,
  micCal: { micId: "ecm8000", modelLabel: "Behringer ECM8000", source: "generic", filename: null, serial: null },
  completedPositions: [],
  micGainLevelDb: -21,
  guideDone: true,
};
const seedFlow = (flow) =>
  `(() => { if (window.top === window && sessionStorage.getItem(${JSON.stringify(FLOW_KEY)}) === null) sessionStorage.setItem(${JSON.stringify(FLOW_KEY)}, ${JSON.stringify(JSON.stringify(flow))}); })();`;

async function assertDisabledLookDisabled(page, where) {
  const bright = await page.evaluate(() => {
    const drawnOpacity = (el) => {
      let o = 1;
      for (let e = el; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
      return o;
    };
    return Array.from(document.querySelectorAll("button:disabled, input:disabled, select:disabled"))
      .filter((el) => el.getClientRects().length > 0 && drawnOpacity(el) > 0.5)
      .map((el) => (el.textContent || el.getAttribute("aria-label") || el.tagName).trim());
  });
  assert.deepEqual(bright, [], `${where}: disabled controls drawn as if enabled`);
}

async function audit(page, where) {
  await assertNoBlockingViolations(page, where);
  await assertDisabledLookDisabled(page, where);
}

describe("the capture wizard at 1280 × 820, audited", () => {
  let bridge;
  let sidecar;
  let browser;
  before(async () => {
    bridge = await Bridge.start({ rig: RIG });
    sidecar = new SidecarControl(await bridge.engineBase());
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
  });

  /**
   * The wizard as a reload finds `flow`, once `ready` shows. The page before it is closed first:
   * each screen's streams (meter, noise, pings) end with its page.
   */
  let open = null;
  async function wizardOn(t, flow, ready) {
    await open?.context().close();
    const page = await openPage(browser, { initScripts: [seedFlow(flow)] });
    open = page;
    t.after(() => page.context().close());
    await page.setViewportSize(SIZE);
    await page.goto(bridge.origin + "/capture");
    await ready(page).waitFor();
    return page;
  }

  it("the guide's two pages and each set-up screen", async (t) => {
    const guide = await wizardOn(t, { ...SET_UP, guideDone: false }, (p) => p.getByText("What you'll need"));
    await audit(guide, "the guide's first page");
    await guide.getByRole("button", { name: "Next →" }).click();
    await guide.getByText("Why a measurement mic", { exact: true }).waitFor();
    await audit(guide, "the guide's second page");
    const screens = ["1.1", "1.2", "1.3", "1.3b", "1.4", "1.5", "1.6", "1.7"];
    for (const [i, screen] of screens.entries()) {
      const page = await wizardOn(t, { ...SET_UP, screen }, (p) =>
        p.getByText(`Step ${i + 1} of 8 — Setup`, { exact: true }),
      );
      await page.locator(".setup-title, .measure-heading").first().waitFor();
      await audit(page, `screen ${screen}`);
      if (screen === "1.1") {
        await page.getByRole("button", { name: "Cancel capture" }).click();
        await page.getByRole("dialog").waitFor();
        await audit(page, "the cancel confirmation");
      }
      assert.deepEqual(page.record.errors, [], `screen ${screen}`);
    }
  });

  it("a position's centering and capture screens, its failure, and the quality screen with the retake dialog", async (t) => {
    const centering = await wizardOn(t, { ...SET_UP, screen: "2.P2.pos", completedPositions: ["P1"] }, (p) =>
      p.getByText("Step 2 of 3 — Capture", { exact: true }),
    );
    await centering.locator(".measure-heading").first().waitFor();
    await audit(centering, "P2's centering screen");

    // With no signal on the mic the capture ends in its failure panel.
    const capture = await wizardOn(t, { ...SET_UP, screen: "2.P1" }, (p) => p.getByTestId("dot-P1"));
    await capture
      .getByRole("button", { name: /^▶ Start/ })
      .or(capture.getByTestId("capture-failed"))
      .first()
      .waitFor();
    await audit(capture, "P1's capture screen");
    if (await capture.getByRole("button", { name: /^▶ Start/ }).isVisible()) {
      await capture.getByRole("button", { name: /^▶ Start/ }).click();
    }
    await capture.getByTestId("capture-failed").waitFor();
    await audit(capture, "P1's capture screen after a failed capture");

    await sidecar.fault({
      method: "POST",
      path: "/api/v1/capture/sessions/*/qualify",
      times: 1,
      status: 200,
      body: JSON.stringify({
        capability: "redo",
        confidence: 0.42,
        dimensions: { completeness: 1, mic_calibration: 0.7, repeatability: 0.4, capture_noise_score: 0.8 },
        warnings: ["Traffic noise during P3."],
      }),
    });
    const quality = await wizardOn(t, { ...SET_UP, screen: "3", completedPositions: ["P1", "P3"] }, (p) =>
      p.getByTestId("quality-summary"),
    );
    await audit(quality, "the quality screen");
    await quality.getByRole("button", { name: "↻ Retake any position" }).click();
    await quality.getByRole("dialog", { name: "Retake which position?" }).waitFor();
    await audit(quality, "the retake dialog");

    const missing = await wizardOn(t, { ...SET_UP, screen: "3", completedPositions: ["P1", "P3"] }, (p) =>
      p.getByTestId("missing-note"),
    );
    await audit(missing, "the quality screen asking for a missing position");
  });
});
