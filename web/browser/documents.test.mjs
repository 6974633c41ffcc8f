import assert from "node:assert/strict";
import { after, afterEach, before, beforeEach, describe } from "node:test";
import { Bridge, launchBrowser, openPage, until, it } from "./bench.mjs";

const DESCRIPTION = "Hear your music as it was made. Professional room and headphone correction.";

describe("documents and navigation", () => {
  let bridge;
  let browser;
  // One bridge and one HOME per test; the browser is shared.
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });
  beforeEach(async () => {
    bridge = await Bridge.start();
    await bridge.engineBase();
  });
  afterEach(async () => {
    await bridge?.stop();
  });

  const documentFacts = (page) =>
    page.evaluate(() => ({
      lang: document.documentElement.lang,
      dark: document.documentElement.classList.contains("dark"),
      document: document.documentElement.dataset.document,
      description: document.querySelector('meta[name="description"]')?.getAttribute("content"),
      icon: document.querySelector('link[rel="icon"]')?.getAttribute("href"),
    }));

  for (const [path, served, text] of [
    ["/", "index", "Welcome to Sonmerith"],
    ["/headphones/", "headphones", "Pick Headphone"],
    ["/nope", "index", "Welcome to Sonmerith"],
    ["/404", "404", "This page could not be found."],
  ]) {
    it(`${path} serves the ${served} document`, async () => {
      const page = await openPage(browser);
      await page.goto(bridge.origin + path);
      await page.getByText(text, { exact: true }).first().waitFor();
      assert.deepEqual(await documentFacts(page), {
        lang: "en",
        dark: true,
        document: served,
        description: DESCRIPTION,
        icon: "/favicon.ico",
      });
      if (path !== "/404") assert.equal(await page.title(), "Sonmerith");
      assert.deepEqual(page.record.errors, []);
      assert.deepEqual(await page.cspViolations(), []);
      await page.context().close();
    });
  }

  it("each document fetches its own page's script and no other page's", async () => {
    // The page chunks are named after the module each route loads.
    const pageScripts = [
      "HomePage.js",
      "CapturePage.js",
      "ImportPage.js",
      "HeadphonesPage.js",
      "GenerateRoute.js",
      "AuditionPage.js",
    ];
    for (const [path, own] of [
      ["/", "HomePage.js"],
      ["/capture", "CapturePage.js"],
      ["/import", "ImportPage.js"],
      ["/headphones", "HeadphonesPage.js"],
      ["/generate", "GenerateRoute.js"],
      ["/audition", "AuditionPage.js"],
      ["/404", null],
    ]) {
      const page = await openPage(browser);
      await page.goto(bridge.origin + path);
      await page.waitForFunction(() => document.getElementById("root")?.childElementCount > 0);
      const fetched = await page.evaluate(() =>
        performance
          .getEntriesByType("resource")
          .map((entry) => new URL(entry.name).pathname)
          .filter((p) => p.endsWith(".js"))
          .map((p) => p.slice(p.lastIndexOf("/") + 1)),
      );
      assert.deepEqual(
        pageScripts.filter((script) => fetched.includes(script)),
        own ? [own] : [],
        `${path} fetched ${fetched.join(", ")}`,
      );
      assert.deepEqual(page.record.errors, []);
      assert.deepEqual(await page.cspViolations(), []);
      await page.context().close();
    }
  });

  it("an unknown path logs the shell's fallback line", async () => {
    await fetch(bridge.origin + "/nope");
    await until(() => bridge.output.includes("Asset `/nope` not found; fallback to index.html"), "the fallback line");
  });

  it("the mock-up document", async () => {
    const page = await openPage(browser, { shell: false });
    await page.goto(bridge.origin + "/plugin-mockup.html");
    assert.equal(await page.title(), "Sonmerith Plugin — 700x360");
    await page.getByText("ON", { exact: true }).click();
    await page.getByText("OFF", { exact: true }).waitFor();
    assert.deepEqual(await page.cspViolations(), []);
    await page.context().close();
  });

  it("a push keeps the document; the brand link loads it anew", async () => {
    const page = await openPage(browser);
    await page.goto(bridge.origin + "/");
    await page.getByRole("button", { name: "+ Create Your First Profile" }).click();
    await page.evaluate(() => (window.__marker = "kept"));
    await page.getByText("Headphones", { exact: true }).click();
    await until(() => page.url().endsWith("/headphones"), "the push to /headphones");
    // The page pushed to arrives with its own code, fetched then.
    await page.getByText("Pick Headphone", { exact: true }).first().waitFor();
    assert.equal(await page.evaluate(() => window.__marker), "kept");
    await page.getByRole("link", { name: /Sonmerith/ }).click();
    await page.getByText("Welcome to Sonmerith").waitFor();
    assert.equal(await page.evaluate(() => window.__marker), undefined);
    assert.deepEqual(page.record.errors, []);
    assert.deepEqual(await page.cspViolations(), []);
    await page.context().close();
  });
});
