// The import and headphones pages in a real browser against the program and the test sidecar:
// what the user sees, what the sidecar receives (its request log, bodies in order) and where a
// pick leads. Timers the page owns (search debounce, pick delay) run on the page clock.
import assert from "node:assert/strict";
import { describe } from "node:test";
import { Bridge, launchBrowser, openPage, pageProbe, RECORD_SENDS, SidecarControl, until, it } from "./bench.mjs";

/** A bridge and its sidecar's control interface, a browser page on `path`; all closed at the end. */
async function openOn(t, path, { clock = false, seed, before } = {}) {
  const bridge = await Bridge.start();
  t.after(() => bridge.stop());
  const sidecar = new SidecarControl(await bridge.engineBase());
  await sidecar.reset();
  if (seed) await sidecar.seed(seed);
  if (before) await before(sidecar);
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const page = await openPage(browser, { initScripts: [RECORD_SENDS] });
  if (clock) await page.clock.install();
  await page.goto(bridge.origin + path);
  /** Fetches the page has made to paths starting with `prefix` (`answered` for completed ones). */
  const fetches = (prefix, which = "__sends") =>
    page.evaluate(
      ([p, w]) =>
        window[w]
          .filter((e) => e.url)
          .map((e) => ({ method: e.method, url: new URL(e.url, location.href) }))
          .filter((e) => e.url.pathname.startsWith(p))
          .map((e) => e.method + " " + e.url.pathname + e.url.search),
      [prefix, which],
    );
  return { ...pageProbe(page), bridge, sidecar, page, fetches };
}

/** A file for a picker: its name and text content. */
const file = (name, text = "x") => ({ name, mimeType: "application/octet-stream", buffer: Buffer.from(text) });

describe("the import page", () => {
  const slotName = (page, key) => page.getByTestId(`slot-${key}`).locator(".imp-slot-name").textContent();
  const tile = (page, title) => page.getByTestId(`tile-${title}`).locator(".imp-tile-value").textContent();

  it("a session file fills the slots; a swap, a confirmation in order, the summary and on to generate", async (t) => {
    const qualify = {
      confidence: { overall: 0.876, completeness: 1.0 },
      capability: "full",
      repeatability_l: { num_repeats: 3, passed: true },
      repeatability_r: { num_repeats: 3, passed: true },
      validation: { timing_coherent: true },
      mic_calibration: 0.35,
      repeatability: 0.9,
      timing_integrity: 0.95,
      signal_quality: 0.88,
      lr_consistency: 0.93,
      warnings: ["No mic calibration file: accuracy in the highs is reduced.", "Right speaker ran warm."],
    };
    const { sidecar, page } = await openOn(t, "/import", {
      seed: { qualify, timing_warnings: ["P2 sits closer than 10 cm."] },
    });
    const picker = page.getByTestId("imp-session-input");

    await picker.setInputFiles(file("notes.txt"));
    await page.getByText("Only .mdat files are accepted. Got: notes.txt", { exact: true }).waitFor();
    assert.equal(await page.getByRole("alert").locator(".imp-error-title").textContent(), "Upload failed");
    assert.deepEqual(await sidecar.requests("POST", "/api/v1/sessions"), [], "nothing sent for the wrong file");

    await picker.setInputFiles(file("room.mdat"));
    await page.getByText("6 / 6 assigned", { exact: true }).waitFor();
    const board = async () => {
      const names = {};
      for (const key of ["P1_L", "P1_R", "P2_L", "P2_R", "P3_L", "P3_R"]) names[key] = await slotName(page, key);
      return names;
    };
    assert.deepEqual(await board(), {
      P1_L: "L_P1",
      P1_R: "R_P1",
      P2_L: "L-P2",
      P2_R: "R P2",
      P3_L: "P3L",
      P3_R: "P3_R",
    });

    // L_P1 (m1, in P1 L) dropped on P2 L, which L-P2 (m3) holds: the two change places.
    await page.getByTestId("chip-m1").dragTo(page.getByTestId("slot-P2_L"));
    await until(async () => (await slotName(page, "P2_L")) === "L_P1", "the dropped chip in P2 L");
    assert.deepEqual(await board(), {
      P1_L: "L-P2",
      P1_R: "R_P1",
      P2_L: "L_P1",
      P2_R: "R P2",
      P3_L: "P3L",
      P3_R: "P3_R",
    });
    assert.equal(await page.locator(".imp-counter").textContent(), "6 / 6 assigned");

    await page.getByRole("textbox", { name: "Room Name" }).fill("Den");
    await page.getByRole("button", { name: "Confirm & Qualify" }).click();
    await page.getByTestId("imp-confidence").waitFor();

    const uploads = (await sidecar.requests()).filter((r) => r.method === "POST" && r.path.endsWith("/measurements"));
    assert.equal(uploads.length, 1);
    const id = uploads[0].path.split("/")[4];
    const confirmation = (await sidecar.requests()).filter((r) => r.method === "PUT" || r.path.endsWith("/qualify"));
    assert.deepEqual(
      confirmation.map((r) => [r.method, r.path, r.body === "" ? null : JSON.parse(r.body)]),
      [
        ["PUT", `/api/v1/sessions/${id}/metadata`, { room_name: "Den", speakers: "" }],
        [
          "PUT",
          `/api/v1/sessions/${id}/measurements/assignments`,
          {
            assignments: [
              { measurement_id: "m1", position: "P2", channel: "L" },
              { measurement_id: "m2", position: "P1", channel: "R" },
              { measurement_id: "m3", position: "P1", channel: "L" },
              { measurement_id: "m4", position: "P2", channel: "R" },
              { measurement_id: "m5", position: "P3", channel: "L" },
              { measurement_id: "m6", position: "P3", channel: "R" },
            ],
          },
        ],
        ["POST", `/api/v1/sessions/${id}/qualify`, null],
      ],
    );

    assert.equal(await tile(page, "Positions"), "3L + 3R");
    assert.equal(await tile(page, "Repeatability"), "Passed");
    assert.equal(await page.getByTestId("imp-confidence").textContent(), "0.88");
    assert.deepEqual(await page.locator(".imp-notes li").allTextContents(), [
      "P2 sits closer than 10 cm.",
      "No mic calibration file: accuracy in the highs is reduced.",
      "Right speaker ran warm.",
    ]);

    // The same document goes on to the generate page: a mark left on the window survives.
    await page.evaluate(() => (window.__stayed = true));
    await page.getByRole("button", { name: "Continue to Generate →" }).click();
    await page.waitForURL(new URL(`/generate?session=${id}`, page.url()).href);
    assert.equal(await page.evaluate(() => window.__stayed), true);
    assert.deepEqual(page.record.errors, []);
    assert.deepEqual(await page.cspViolations(), []);
  });

  it("without a room name or speakers the confirmation sends no metadata", async (t) => {
    const { sidecar, page } = await openOn(t, "/import");
    await page.getByTestId("imp-session-input").setInputFiles(file("room.mdat"));
    await page.getByText("6 / 6 assigned", { exact: true }).waitFor();
    await page.getByRole("textbox", { name: "Speakers" }).fill("   ");
    await page.getByRole("button", { name: "Confirm & Qualify" }).click();
    await page.getByTestId("imp-confidence").waitFor();
    const sent = (await sidecar.requests()).filter((r) => r.method === "PUT" || r.path.endsWith("/qualify"));
    assert.deepEqual(
      sent.map((r) => [r.method, r.path.split("/").slice(5).join("/")]),
      [
        ["PUT", "measurements/assignments"],
        ["POST", "qualify"],
      ],
    );
  });

  it("a calibration file picked after the session file starts a new import; its failure is a note in order", async (t) => {
    const { sidecar, page } = await openOn(t, "/import", {
      seed: { timing_warnings: ["P3 sits far from the cluster."] },
      before: (sidecar) =>
        sidecar.fault({
          method: "POST",
          path: "/api/v1/sessions/*/mic-cal",
          status: 422,
          detail: "calibration unreadable",
          times: 1,
        }),
    });
    await page.getByTestId("imp-session-input").setInputFiles(file("room.mdat"));
    await page.getByText("6 / 6 assigned", { exact: true }).waitFor();
    await page.getByTestId("imp-cal-input").setInputFiles(file("mic.cal", "20 0\n"));
    await page.getByRole("button", { name: "Cal ✓" }).waitFor();
    await until(async () => (await sidecar.requests("POST", "/api/v1/sessions")).length === 2, "a second session");
    await page.getByText("6 / 6 assigned", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Confirm & Qualify" }).click();
    await page.locator(".imp-notes").waitFor();
    assert.deepEqual(await page.locator(".imp-notes li").allTextContents(), [
      "P3 sits far from the cluster.",
      "Mic cal upload failed: calibration unreadable",
      "No mic calibration file: accuracy in the highs is reduced.",
    ]);
    const second = (await sidecar.requests()).filter((r) => r.path.endsWith("/mic-cal"));
    assert.deepEqual(
      second.map((r) => r.form.map((f) => [f.name, f.filename])),
      [[["file", "mic.cal"]]],
    );
    // The confirmation went to the second session, the one the calibration was sent with.
    const [qualified] = await sidecar.requests().then((all) => all.filter((r) => r.path.endsWith("/qualify")));
    assert.equal(qualified.path, second[0].path.replace(/mic-cal$/, "qualify"));
    assert.deepEqual(await page.locator(".imp-file-line > span").allTextContents(), [
      "✓",
      "6 positions assigned",
      "· room.mdat",
      "· mic.cal",
    ]);
  });

  it("a second file picked while the first upload is held back: only the second import's measurements appear", async (t) => {
    const { sidecar, page, fetches, settle } = await openOn(t, "/import", {
      seed: {
        import_measurements: {
          "first.mdat": ["First L_P1", "First R_P1", "First L_P2", "First R_P2", "First L_P3", "First R_P3"],
          "second.mdat": ["Second L_P1", "Second R_P1", "Second L_P2", "Second R_P2", "Second L_P3", "Second R_P3"],
        },
      },
    });
    await sidecar.fault({ method: "POST", path: "/api/v1/sessions/*/measurements", hold: "first", times: 1 });
    const picker = page.getByTestId("imp-session-input");
    await picker.setInputFiles(file("first.mdat"));
    await page.getByText("Uploading and parsing measurements…").waitFor();
    await until(
      async () => (await sidecar.requests()).some((r) => r.path.endsWith("/measurements")),
      "the first upload to arrive",
    );
    await picker.setInputFiles(file("second.mdat"));
    await page.getByText("6 / 6 assigned", { exact: true }).waitFor();
    await sidecar.release("first");
    const uploads = async () =>
      (await fetches("/api/v1/sessions/", "__answered")).filter((f) => f.endsWith("/measurements"));
    await until(async () => (await uploads()).length === 2, "the held upload to be answered");
    await settle();
    // Had the first run gone on, it would have read its own session next: it must not.
    const reads = (await fetches("/api/v1/sessions/")).filter((f) => f.startsWith("GET "));
    assert.equal(reads.length, 1, reads.join("\n"));
    assert.deepEqual(await page.locator(".imp-chip-name").allTextContents(), [
      "Second L_P1",
      "Second R_P1",
      "Second L_P2",
      "Second R_P2",
      "Second L_P3",
      "Second R_P3",
    ]);
    assert.match(await page.locator(".imp-file-line").textContent(), /second\.mdat/);
  });
});

describe("the headphones page", () => {
  const rowNames = (page) =>
    page.locator(".hp-row-name").evaluateAll((els) => els.map((e) => e.firstChild.textContent));

  it("loading, then the count; one character lists all after 200 ms, a late answer for an older text is dropped", async (t) => {
    const entries = [
      { id: "acme-x", brand: "Acme", model: "X", type: "Over-ear", subtype: "over_the_ear" },
      { id: "pacific-y", brand: "Pacific", model: "Y", type: "Over-ear", subtype: "over_the_ear" },
      { id: "acme-z", brand: "Acme", model: "Z", type: "In-ear", subtype: "in_ear" },
      { id: "dunmore-q", brand: "Dunmore", model: "Q", type: "On-ear", subtype: "on_ear" },
    ];
    const { sidecar, page, settle, pauseClock } = await openOn(t, "/headphones", {
      clock: true,
      seed: { headphones: entries },
      before: (sidecar) => sidecar.fault({ method: "GET", path: "/api/v1/headphones", hold: "first", times: 1 }),
    });
    const count = page.getByTestId("hp-count");
    await until(
      async () => (await count.count()) > 0 && (await count.textContent()) === "Loading catalog…",
      "Loading catalog…",
    );
    await sidecar.release("first");
    await until(async () => (await count.textContent()) === "Results: 4", "Results: 4");
    await pauseClock();

    const fetches = (which = "__sends") =>
      page.evaluate(
        (w) =>
          window[w]
            .filter((e) => e.url)
            .map((e) => new URL(e.url, location.href))
            .filter((u) => u.pathname === "/api/v1/headphones")
            .map((u) => u.search),
        which,
      );
    assert.deepEqual(await fetches(), [""]);
    const search = page.getByRole("textbox");
    await search.fill("a");
    await page.clock.runFor(199);
    assert.deepEqual(await fetches(), [""], "nothing before 200 ms");
    await page.clock.runFor(1);
    assert.deepEqual(await fetches(), ["", ""], "one character lists everything, without q");

    await sidecar.fault({ method: "GET", path: "/api/v1/headphones", query: { q: "ac" }, hold: "ac", times: 1 });
    await search.fill("ac");
    await page.clock.runFor(200);
    assert.deepEqual(await fetches(), ["", "", "?q=ac"]);
    await until(
      async () => (await sidecar.requests("GET", "/api/v1/headphones")).length === 3,
      "the held ac listing to arrive",
    );
    await search.fill("acm");
    await page.clock.runFor(200);
    assert.deepEqual(await fetches(), ["", "", "?q=ac", "?q=acm"]);
    await until(async () => (await count.textContent()) === "Results: 2", "acm's answer");
    await sidecar.release("ac");
    await until(async () => (await fetches("__answered")).length === 4, "ac's late answer");
    await settle();
    assert.equal(await count.textContent(), "Results: 2");
    assert.deepEqual(await rowNames(page), ["Acme X", "Acme Z"]);
    assert.deepEqual(
      (await sidecar.requests("GET", "/api/v1/headphones")).map((r) => r.query),
      [{}, {}, { q: ["ac"] }, { q: ["acm"] }],
    );

    // Clearing the field lists the whole catalog at once, without waiting on the clock.
    await search.fill("");
    assert.deepEqual(await fetches(), ["", "", "?q=ac", "?q=acm", ""]);
    await until(async () => (await count.textContent()) === "Results: 4", "the whole catalog again");
  });

  it("a family lists its versions in order; a pick leads on to generate 300 ms later", async (t) => {
    const { page, pauseClock } = await openOn(t, "/headphones", { clock: true });
    const count = page.getByTestId("hp-count");
    await until(async () => (await count.textContent()) === "Results: 12", "Results: 12");
    await pauseClock();
    const family = page.getByTestId("hp-row-f:acme-one");
    await family.getByRole("button", { name: "Choose version ▾" }).click();
    await family.getByText("Which one do you have?").waitFor();
    assert.deepEqual(await family.locator(".hp-versions-buttons button").allTextContents(), [
      "Standard",
      "2020",
      "Mk II",
    ]);
    assert.equal(await family.locator(".hp-standard").textContent(), "Not sure — use the standard");
    const before = page.url();
    await family.getByRole("button", { name: "2020", exact: true }).click();
    await page.clock.runFor(299);
    assert.equal(page.url(), before, "still on the page before 300 ms");
    await page.clock.runFor(1);
    await page.waitForURL(
      new URL("/generate?source=headphone&headphone=acme-one-2020&hpname=Acme+One&hpcond=Velour+pads", before).href,
    );
    assert.deepEqual(page.record.errors, []);
  });

  it("61 rows show 60 with the line to narrow; a drawing the sidecar lacks shows its subtype's own", async (t) => {
    const { page } = await openOn(t, "/headphones", { seed: { headphones: 61 } });
    const count = page.getByTestId("hp-count");
    await until(async () => (await count.textContent()) === "Showing 60 of 61 — type to narrow", "the capped count");
    assert.equal(await page.locator(".hp-row").count(), 60);
    // Acme Two's drawing answers 404: its in-ear fallback, kept in the page, shows instead.
    const missing = page.getByTestId("hp-row-m:acme-two").locator("img");
    await until(async () => (await missing.getAttribute("data-fallback")) === "in_ear", "the in-ear fallback");
    assert.match(await missing.getAttribute("src"), /^data:image\/png;base64,/);
    const own = page.getByTestId("hp-row-f:acme-one").locator("img");
    await until(() => own.evaluate((img) => img.complete && img.naturalWidth === 96), "the family's own drawing");
    assert.equal(await own.getAttribute("data-fallback"), null);
  });

  it("a failing list shows its line and keeps the rows; a CSV import is announced and highlighted", async (t) => {
    const { sidecar, page } = await openOn(t, "/headphones");
    const count = page.getByTestId("hp-count");
    await until(async () => (await count.textContent()) === "Results: 12", "Results: 12");
    const names = await rowNames(page);
    await sidecar.fault({ method: "GET", path: "/api/v1/headphones", status: 500, detail: "catalog gone", times: 1 });
    await page.getByRole("textbox").fill("zz");
    await page.getByRole("alert").filter({ hasText: "Could not load" }).waitFor();
    assert.equal(
      await page.getByRole("alert").textContent(),
      "Could not load the headphone catalog — is the engine running?",
    );
    assert.deepEqual(await rowNames(page), names, "the rows are kept");

    const importPicker = page.getByTestId("hp-import-input");
    await importPicker.setInputFiles({ name: "Short.csv", mimeType: "text/csv", buffer: Buffer.from("20,1\n") });
    await page.locator(".hp-import-error").waitFor();
    assert.equal(await page.locator(".hp-import-error").textContent(), "the CSV holds fewer than two frequency points");
    assert.deepEqual(await rowNames(page), names, "the rows stay after a failed import");

    await importPicker.setInputFiles({
      name: "Studio Cans.csv",
      mimeType: "text/csv",
      buffer: Buffer.from("frequency,raw\n20,1.5\n1000,0\n20000,-3\n"),
    });
    await page.getByRole("status").waitFor();
    assert.equal(await page.getByRole("status").textContent(), "Imported Studio Cans — it's in the list below.");
    const row = page.getByTestId("hp-row-m:import-studio-cans");
    await row.waitFor();
    assert.equal(await row.getAttribute("data-selected"), "true");
    assert.equal(await page.locator(".hp-row").count(), 1);
    await until(async () => !(await page.getByRole("alert").count()), "the failure line to go");
    assert.equal(await page.locator(".hp-import-error").count(), 0);
    const [, imported] = await sidecar.requests("POST", "/api/v1/headphones/import");
    assert.deepEqual(
      imported.form.map((f) => [f.name, f.filename]),
      [["file", "Studio Cans.csv"]],
    );
    assert.deepEqual(page.record.errors, []);
  });

  it("the footer's links go through the opener", async (t) => {
    const { page, bridge } = await openOn(t, "/headphones");
    await page.getByTestId("hp-count").filter({ hasText: "Results:" }).waitFor();
    await page.getByRole("link", { name: "OPRA project ↗" }).click();
    await page.getByRole("link", { name: "CC BY-SA 4.0 ↗" }).click();
    await until(async () => (await bridge.shell()).opened.length === 2, "two opened addresses");
    assert.deepEqual((await bridge.shell()).opened, [
      "https://github.com/opra-project/OPRA",
      "https://creativecommons.org/licenses/by-sa/4.0/",
    ]);
    assert.equal(page.context().pages().length, 1, "no second window");
  });
});
