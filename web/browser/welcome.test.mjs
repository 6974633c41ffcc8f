import assert from "node:assert/strict";
import { after, afterEach, before, beforeEach, describe } from "node:test";
import { Bridge, launchBrowser, openPage, until, it } from "./bench.mjs";

describe("welcome screen, storage and links", () => {
  let bridge;
  let browser;
  let base;
  // One bridge and one HOME per test; the browser is shared.
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });
  beforeEach(async () => {
    bridge = await Bridge.start();
    base = await bridge.engineBase();
  });
  afterEach(async () => {
    await bridge?.stop();
  });

  const control = (path, body) =>
    fetch(base + path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body ?? {}),
    });

  it("no profiles: Loading..., then the welcome screen and the chooser", async () => {
    await control("/test/ui/reset");
    // The list is held back until the page has been seen loading: a fixed delay can pass
    // between two looks on a busy machine.
    await control("/test/ui/fault", { path: "/api/v1/profiles", hold: "profiles", times: 1 });
    const page = await openPage(browser);
    await page.goto(bridge.origin + "/");
    await page.getByText("Loading...", { exact: true }).waitFor();
    await control("/test/ui/release", { hold: "profiles" });
    await page.getByRole("heading", { name: "Welcome to Sonmerith" }).waitFor();
    await page.getByRole("button", { name: "+ Create Your First Profile" }).click();
    await page.getByText("Create New Profile").waitFor();
    await page.getByText("What are we correcting?").waitFor();
    await page.getByText("Headphones", { exact: true }).click();
    await page.waitForURL(bridge.origin + "/headphones");
    const { requests } = await (await fetch(base + "/test/ui/requests")).json();
    const listed = requests.filter((r) => r.path === "/api/v1/profiles");
    assert.equal(listed.length, 1);
    assert.equal(listed[0].origin, bridge.origin);
    assert.deepEqual(await page.cspViolations(), []);
    assert.deepEqual(page.record.errors, []);
    await page.context().close();
  });

  it("a failing list also shows the welcome screen and logs its line", async () => {
    await control("/test/ui/reset");
    await control("/test/ui/fault", { path: "/api/v1/profiles", status: 500, detail: "disk on fire" });
    const page = await openPage(browser);
    await page.goto(bridge.origin + "/");
    await page.getByText("Welcome to Sonmerith").waitFor();
    assert.ok(
      page.record.console.some((l) => l.startsWith("error: Failed to list profiles, falling back to welcome:")),
      page.record.console.join("\n"),
    );
    await control("/test/ui/reset");
    await page.context().close();
  });

  it("storage that throws on every access breaks no route, and tooltips show", async () => {
    const page = await openPage(browser, {
      initScripts: [
        `(() => {
          const boom = () => { throw new DOMException("denied", "SecurityError"); };
          for (const name of ["localStorage", "sessionStorage"]) Object.defineProperty(window, name, { get: boom });
        })();`,
      ],
    });
    for (const path of ["/", "/capture", "/import", "/headphones", "/generate", "/audition", "/404", "/nope"]) {
      await page.goto(bridge.origin + path);
      await page.locator("#root > *").first().waitFor();
      await page.getByText("Starting the audio engine…").waitFor({ state: "detached" });
    }
    await page.goto(bridge.origin + "/");
    await page.getByRole("button", { name: "Settings" }).hover();
    await page.getByRole("tooltip").filter({ hasText: "Settings" }).waitFor();
    assert.deepEqual(page.record.errors, []);
    assert.deepEqual(await page.cspViolations(), []);
    await page.context().close();
  });

  it("web and mail links go to the opener; page routes and outside addresses do not", async () => {
    const page = await openPage(browser);
    await page.goto(bridge.origin + "/");
    await page.getByText("Welcome to Sonmerith").waitFor();
    const addLink = (href, text) =>
      page.evaluate(
        ([h, t]) => {
          const a = document.createElement("a");
          a.href = h;
          a.textContent = t;
          document.body.append(a);
        },
        [href, text],
      );
    await addLink("https://sonmerith.example/guide#cal-files", "guide");
    await addLink("mailto:support@sonmerith.example", "mail");
    await addLink("https://elsewhere.example/", "outside");
    await addLink("/import", "import");
    await page.evaluate(() => (window.__marker = 1));
    for (const text of ["guide", "mail", "outside"]) await page.getByText(text, { exact: true }).click();
    const opened = async () => (await bridge.shell()).opened;
    // Each click reaches the program as one shell.open, the refused one too.
    const shellOpens = async () =>
      (await bridge.json("/__bridge/invocations")).filter((c) => c.command === "shell.open");
    await until(async () => (await shellOpens()).length === 3, "the three links' shell.open calls");
    const calls = await shellOpens();
    assert.deepEqual(await opened(), ["https://sonmerith.example/guide#cal-files", "mailto:support@sonmerith.example"]);
    assert.deepEqual(
      calls.map((c) => [c.args.address, c.ok]),
      [
        ["https://sonmerith.example/guide#cal-files", true],
        ["mailto:support@sonmerith.example", true],
        ["https://elsewhere.example/", false],
      ],
    );
    assert.equal(await page.evaluate(() => window.__marker), 1);
    await page.getByText("import", { exact: true }).click();
    await page.waitForURL(bridge.origin + "/import");
    assert.equal((await opened()).length, 2);
    assert.deepEqual(await page.cspViolations(), []);
    await page.context().close();
  });
});
