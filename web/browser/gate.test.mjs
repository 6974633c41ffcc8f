import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe } from "node:test";
import { Bridge, FOREIGN_SERVER, launchBrowser, openPage, until, it } from "./bench.mjs";

const HEADING = "The audio engine didn’t start";
const PARAGRAPH =
  "Sonmerith can’t load anything without its audio engine. Quit Sonmerith and open it again — that usually fixes it.";

describe("the sidecar gate", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it("shows the starting line, then the page", async () => {
    const bridge = await Bridge.start({
      env: { SONMERITH_TEST_SIDECAR: "slow", SONMERITH_TEST_SIDECAR_DELAY_S: "10" },
    });
    try {
      const page = await openPage(browser);
      await page.goto(bridge.origin + "/");
      await page.getByText("Starting the audio engine…").waitFor();
      await page
        .getByText("Welcome to Sonmerith")
        .waitFor()
        .catch((error) => {
          throw new Error(
            `${error}\nbridge output:\n${bridge.output}\npage console:\n${page.record.console.join("\n")}`,
          );
        });
      assert.deepEqual(await page.cspViolations(), []);
      assert.deepEqual(page.record.errors, []);
    } finally {
      await bridge.stop();
    }
  });

  it("a sidecar that exits at once ends on the error screen with the program's message", async () => {
    const bridge = await Bridge.start({ env: { SONMERITH_TEST_SIDECAR: "exit" } });
    try {
      const page = await openPage(browser);
      await page.goto(bridge.origin + "/");
      await page.getByText(HEADING).waitFor();
      await page.getByText(PARAGRAPH).waitFor();
      const detail = await page.locator(".engine-gate-detail").textContent();
      assert.match(detail ?? "", /^Engine failed to start on ports 8002-8011\. /);
      assert.deepEqual(await page.cspViolations(), []);
    } finally {
      await bridge.stop();
    }
  });

  // The page's clock stands still from the start: the failure can only come from the program's
  // start-failure event, never from the page's own ticks or give-up.
  it("without a sidecar executable the start failure shows within 2 s, with the page clock stopped", async () => {
    const empty = mkdtempSync(join(tmpdir(), "sonmerith-no-sidecar-"));
    const bridge = await Bridge.start({ resources: empty });
    try {
      const page = await openPage(browser);
      const installed = new Date("2026-03-05T09:00:00Z").getTime();
      await page.clock.install({ time: installed });
      // Paused well past the install time: the clock runs on in real time until the pause
      // arrives, and a pause it has already passed is refused. No document runs before it.
      const opened = installed + 10_000;
      await page.clock.pauseAt(opened);
      await page.goto(bridge.origin + "/");
      // The real time this takes is the machine's business; the page time is what is judged.
      await page.getByText(HEADING).waitFor();
      const took = (await page.evaluate(() => Date.now())) - opened;
      assert.ok(took < 2000, `took ${took} ms of page time`);
      assert.notEqual((await page.locator(".engine-gate-detail").textContent())?.trim(), "");
    } finally {
      await bridge.stop();
      rmSync(empty, { recursive: true, force: true });
    }
  });

  it("with a foreign server on 8002 the page's requests go to 8003", async () => {
    const foreign = spawn("/usr/bin/python3", [FOREIGN_SERVER, "--ports", "8002"], {
      stdio: ["pipe", "pipe", "inherit"],
    });
    let out = "";
    foreign.stdout.on("data", (d) => (out += d.toString()));
    await until(() => out.includes("LISTENING 8002"), "the foreign server");
    const bridge = await Bridge.start();
    try {
      assert.equal(await bridge.engineBase(), "http://127.0.0.1:8003");
      const page = await openPage(browser);
      const asked = [];
      page.on("request", (r) => asked.push(r.url()));
      await page.goto(bridge.origin + "/");
      await page.getByText("Welcome to Sonmerith").waitFor();
      assert.ok(asked.includes("http://127.0.0.1:8003/api/v1/profiles"), asked.join("\n"));
      assert.ok(!asked.some((u) => u.startsWith("http://127.0.0.1:8002")));
    } finally {
      await bridge.stop();
      foreign.stdin.end();
      foreign.kill();
    }
  });
});
