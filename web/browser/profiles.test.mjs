import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { Bridge, launchBrowser, openPage, it } from "./bench.mjs";

describe("with profiles on disk", () => {
  let bridge;
  let browser;
  let base;
  before(async () => {
    bridge = await Bridge.start();
    browser = await launchBrowser();
    base = await bridge.engineBase();
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
  });

  it("the sidecar lists the written files and the home page opens the Control Surface", async () => {
    bridge.writeProfile("room_b3", ["--room", "Den", "--target", "harman"]);
    bridge.writeProfile("hd600_b1", ["--headphone", "HD 600"]);
    const listed = await (await fetch(base + "/api/v1/profiles")).json();
    assert.equal(listed.profile_count, 2);
    assert.deepEqual(
      listed.profiles.map((p) => [
        p.slug,
        p.room_name,
        p.headphone_name ?? null,
        p.deployment_profile,
        p.levels.length,
        "parse_error" in p,
      ]),
      [
        ["hd600_b1", "Listening room", "HD 600", "headphone", 10, false],
        ["room_b3", "Den", null, "tracking", 10, false],
      ],
    );
    const page = await openPage(browser);
    await page.goto(bridge.origin + "/");
    await page.getByText("OUTPUT:").waitFor();
    assert.equal(await page.getByText("Welcome to Sonmerith").count(), 0);
    await page.getByRole("button", { name: "+ New Profile" }).click();
    await page.getByText("What are we correcting?").waitFor();
    assert.deepEqual(page.record.errors, []);
    assert.deepEqual(await page.cspViolations(), []);
    await page.context().close();
  });
});
