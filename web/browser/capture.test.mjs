// The capture wizard in a real browser against the program and the test sidecar, on a rig whose
// USB Audio outputs 1 and 2 reach its input 1 through acoustic paths: the test moves the
// "microphone" by changing the paths' delays, taps it by making the input loud for a moment, and
// reads what the devices play. The sidecar serves brief long sweeps so a whole run is quick.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe } from "node:test";
import { Bridge, launchBrowser, openPage, pauseClockAhead, SidecarControl, until, it } from "./bench.mjs";

const FLOW_KEY = "sonmerith.capture.flow.v2";
const POSITIONS = ["P1", "P2", "P3"];
const RIG = {
  devices: [
    { uid: "builtin.out", name: "Built-in Output", outputs: [2], transport: "built_in" },
    { uid: "builtin.mic", name: "Built-in Microphone", inputs: [1], transport: "built_in" },
    { uid: "usb", name: "USB Audio", inputs: [2], outputs: [4], transport: "usb" },
  ],
  default_output: "builtin.out",
};
const BRIEF_SWEEPS = { SONMERITH_TEST_SIDECAR: "brief-sweeps", SONMERITH_TEST_SIDECAR_LONG_SWEEP_S: "1.5" };
// The room's own noise on the mic input: uniform in ±0.001, about −65 dBFS.
const QUIET = { kind: "noise", amplitude: 0.001 };
// Frames from each speaker to the mic when it sits in the middle.
const BASE_DELAY = 200;
const SAMPLES_PER_10_CM = 28; // 28 / 48000 s × 34300 cm/s / 2 = 10.0 cm

// Every upload's form and file, kept in the page as it goes out: the bytes a peer receives.
const RECORD_UPLOADS = String.raw`(() => {
  if (window.top !== window) return;
  const uploads = [];
  const answered = [];
  const sends = [];
  const plain = window.fetch.bind(window);
  window.fetch = (input, init = {}) => {
    if (typeof init.body === "string" && String(input).endsWith("/__bridge/invoke")) {
      const entry = { at: Date.now(), command: JSON.parse(init.body).command, answer: null };
      sends.push(entry);
      const done = plain(input, init);
      done.then((res) => res.clone().json().then((a) => (entry.answer = a), () => undefined), () => undefined);
      return done;
    }
    if (init.body instanceof FormData) {
      const entry = { url: typeof input === "string" ? input : input.url, fields: [], file: null };
      uploads.push(entry);
      for (const [name, value] of init.body.entries()) {
        if (value instanceof Blob) {
          entry.fields.push({ name, filename: value.name });
          value.arrayBuffer().then((b) => {
            let s = "";
            const bytes = new Uint8Array(b);
            for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
            entry.file = btoa(s);
          });
        } else entry.fields.push({ name, value });
      }
    }
    const url = typeof input === "string" ? input : input.url;
    const done = plain(input, init);
    const answer = () => answered.push(url);
    done.then((res) => res.clone().text().then(answer, answer), answer);
    return done;
  };
  Object.defineProperty(window, "__uploads", { value: uploads });
  Object.defineProperty(window, "__answered", { value: answered });
  Object.defineProperty(window, "__sends", { value: sends });
})();`;

// The texts a page has shown, counted by the page as they appear: a line shown for a moment (the
// 1.5 s listen before a capture) is seen even when the machine is too busy for a poll to catch it.
const LISTENING = "Listening for room noise…";
const RECORD_SHOWN = String.raw`(() => {
  if (window.top !== window) return;
  const watched = ${JSON.stringify([LISTENING])};
  const shown = {};
  const showing = new Set();
  new MutationObserver(() => {
    const text = document.body?.textContent ?? "";
    for (const line of watched) {
      if (!text.includes(line)) showing.delete(line);
      else if (!showing.has(line)) {
        showing.add(line);
        shown[line] = (shown[line] ?? 0) + 1;
      }
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
  Object.defineProperty(window, "__shown", { value: shown });
})();`;

/** A bridge on the rig, the sidecar's control, and the wizard's page (not yet opened). */
async function captureBench(t, { env = BRIEF_SWEEPS, clock = false, seed = null } = {}) {
  const bridge = await Bridge.start({ env, rig: RIG });
  t.after(() => bridge.stop());
  const base = await bridge.engineBase();
  const sidecar = new SidecarControl(base);
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const page = await openPage(browser, {
    initScripts: seed ? [RECORD_UPLOADS, RECORD_SHOWN, seedFlow(seed)] : [RECORD_UPLOADS, RECORD_SHOWN],
  });
  if (clock) await page.clock.install();
  await bridge.rig({ action: "set_input", uid: "usb", channel: 0, generator: QUIET });

  let paths = [];
  /** Puts the mic `offset` samples nearer the right speaker (negative: nearer the left). */
  const placeMic = async (offset, gain = 0.25) => {
    for (const path_id of paths) await bridge.rig({ action: "remove_acoustic_path", path_id });
    paths = [];
    for (const [channel, delay] of [
      [0, BASE_DELAY + Math.max(0, offset)],
      [1, BASE_DELAY + Math.max(0, -offset)],
    ]) {
      const answer = await bridge.rig({
        action: "add_acoustic_path",
        from: "usb",
        output_channel: channel,
        to: "usb",
        input_channel: 0,
        delay_frames: delay,
        gain,
      });
      assert.equal(answer.ok, true, JSON.stringify(answer));
      paths.push(answer.path_id);
    }
  };
  /** Only the left speaker reaches the mic, with this gain. */
  const leftOnly = async (gain) => {
    for (const path_id of paths) await bridge.rig({ action: "remove_acoustic_path", path_id });
    const answer = await bridge.rig({
      action: "add_acoustic_path",
      from: "usb",
      output_channel: 0,
      to: "usb",
      input_channel: 0,
      delay_frames: BASE_DELAY,
      gain,
    });
    paths = [answer.path_id];
  };
  const rms = async (uid, channel, frames = 4800) =>
    (await bridge.rig({ action: "output_rms", uid, channel, frames })).rms;
  const running = async (uid) => (await bridge.rig({ action: "running", uid })).running;
  const invocations = async () =>
    (await bridge.json("/__bridge/invocations")).filter((c) => c.document !== "rig" && c.document !== "test");
  const sent = async (command) => (await invocations()).filter((c) => c.command === command);
  const title = () => page.locator(".setup-title, .measure-title, h1, h2").first().textContent();
  const heading = (text) => page.getByText(text, { exact: true }).first().waitFor();
  const button = (name) => page.getByRole("button", { name, exact: true });
  const stored = () => page.evaluate((key) => JSON.parse(sessionStorage.getItem(key) ?? "null"), FLOW_KEY);
  const open = async () => {
    await page.goto(bridge.origin + "/capture");
  };
  /** The handles the page was given by `command`, as it received them. */
  const handles = (command) =>
    page.evaluate(
      (c) => window.__sends.filter((e) => e.command === c && e.answer?.ok).map((e) => e.answer.value.handle),
      command,
    );
  /**
   * Waits for the countdown before a sweep and, with the page clock installed, runs through its
   * ten seconds of page time at once: what follows waits on the capture, not on the clock.
   */
  const pastCountdown = async () => {
    await page.getByText("Do not move", { exact: true }).waitFor();
    if (clock) await page.clock.runFor(10_000);
  };
  return {
    bridge,
    base,
    sidecar,
    page,
    handles,
    placeMic,
    leftOnly,
    rms,
    running,
    invocations,
    sent,
    title,
    heading,
    button,
    stored,
    open,
    pastCountdown,
  };
}

/**
 * Each handle `start` gave the page (or these `started` handles) is stopped by `stop`, as the
 * bridge's log shows.
 */
async function everyStreamStopped(s, start, stop, started = null) {
  started ??= await s.handles(start);
  assert.ok(started.length > 0, `${start} was never answered`);
  await until(async () => {
    const stopped = new Set((await s.sent(stop)).map((c) => c.args.handle));
    return started.every((h) => stopped.has(h));
  }, `every ${start} handle to be stopped by ${stop}`);
}

describe("the capture wizard", () => {
  // A whole run does a lot of work in real time (three positions' sweeps on simulated devices):
  // its limit is set for a machine busy with other work.
  it("walks the whole run to the generate page", { timeout: 600_000 }, async (t) => {
    const s = await captureBench(t, { clock: true });
    const { page, button } = s;
    await s.open();
    await page.getByTestId("guide-progress").waitFor();
    assert.equal(await page.getByTestId("guide-progress").textContent(), "1 of 2");
    await button("Skip →").click();
    await s.heading("Place your mic");
    await button("Start →").click();

    await s.heading("Pick your interface");
    await pickUsb(s);
    assert.equal(await page.getByTestId("routing-status").textContent(), "Detected: 2 in / 4 out");
    // Suitable devices first, then the built-in mic with the native side's reason; a built-in
    // output is fine for the speakers.
    const groups = (label) =>
      page
        .getByLabel(label)
        .evaluate((select) =>
          [...select.querySelectorAll("optgroup")].map((g) => [
            g.label,
            [...g.querySelectorAll("option")].map((o) => o.textContent),
          ]),
        );
    assert.deepEqual(await groups("Input (mic)"), [
      ["Suitable", ["USB Audio"]],
      ["Not recommended", ["Built-in Microphone — Built-in mic — not suitable."]],
    ]);
    assert.deepEqual(await groups("Output (to speakers)"), [["Suitable", ["Built-in Output", "USB Audio"]]]);
    await button("Next →").click();

    await s.heading("Mic + calibration");
    await button("Behringer ECM8000").click();
    await button("Use typical curve").click();
    await page.getByTestId("mic-summary").filter({ hasText: /\S/ }).waitFor();
    assert.equal(
      await page.getByTestId("mic-summary").textContent(),
      "✓ Behringer ECM8000 · typical model curve · 20 Hz–20 kHz · 90°",
    );
    await button("Next →").click();

    await s.heading("Mic check");
    await page.getByText("Step 4 of 8 — Setup").waitFor();
    assert.equal(await button("Next →").isDisabled(), true);
    await tapMic(s);
    await page.getByText("✓ Mic heard").waitFor();
    await button("Next →").click();

    await s.heading("Channel test");
    await button("▶ Play Left").click();
    // The left burst is heard on the left output and nowhere else.
    await until(async () => (await s.rms("usb", 0, 480)) > 0.01, "the left burst on output 1");
    assert.equal(await s.rms("usb", 1), 0);
    for (const yes of await page.getByRole("button", { name: "Yes", exact: true }).all()) await yes.click();
    await button("Next →").click();

    await s.heading("Monitor volume");
    await button("▶ Play pink noise").click();
    await until(
      async () => (await s.rms("usb", 0, 480)) > 0.001 && (await s.rms("usb", 1, 480)) > 0.001,
      "pink noise on the pair",
    );
    assert.equal(await s.rms("usb", 2), 0);
    assert.equal(await s.rms("usb", 3), 0);
    // The noise can be heard before the page has read the answer that carries its handle.
    const monitorNoise = await until(async () => {
      const handles = await s.handles("play_pink_noise");
      return handles.length > 0 ? handles : null;
    }, "the monitor screen's pink noise handle");
    await button("Next →").click();
    await everyStreamStopped(s, "play_pink_noise", "stop_playback", monitorNoise);

    await s.heading("Mic input gain");
    // The screen's own pink noise, over a second once that much has played.
    await until(async () => (await s.handles("play_pink_noise")).length === 2, "the gain screen's pink noise");
    await until(
      async () => (await s.rms("usb", 0, 48000)) > 0.9 * (await s.rms("usb", 0, 4800)),
      "a second of pink noise",
    );
    const pinkRms = await s.rms("usb", 0, 48000);
    // The left speaker alone reaches the mic, loud enough for −21 dBFS.
    await s.leftOnly(10 ** (-21 / 20) / pinkRms);
    // The unlock needs 3 s of page time with the readings in the band: whenever the page shows
    // the level in the band, its clock moves on a second; the next reading then unlocks.
    const readout = page.getByTestId("level-readout");
    await until(async () => {
      if (!(await button("Next →").isDisabled())) return true;
      if ((await readout.textContent()).endsWith("✓ in target zone")) await page.clock.runFor(1000);
      return false;
    }, "Next to unlock at −21 dBFS");
    await button("Next →").click();
    await everyStreamStopped(s, "start_mic_meter", "stop_mic_meter");
    await everyStreamStopped(s, "play_pink_noise", "stop_playback");

    // Centred, one sample nearer the right speaker.
    await s.placeMic(1);
    await s.heading("Centre your mic");
    await page
      .getByTestId("centering-status")
      .filter({ hasText: /^✓ in position \(0\.36 cm\)$/ })
      .waitFor();
    const sessionId = (await s.stored()).sessionId;
    await until(
      async () => (await s.sidecar.requests("PUT", `/api/v1/capture/sessions/${sessionId}/stage1`)).length === 1,
      "the stage-1 save",
    );
    const [stage1] = await s.sidecar.requests("PUT", `/api/v1/capture/sessions/${sessionId}/stage1`);
    const level = JSON.parse(stage1.body).stage_1_state.mic_gain_level_db;
    assert.ok(Math.abs(level + 21) < 3, `the stored gain level ${level}`);
    assert.equal(
      stage1.body,
      JSON.stringify({
        audio_config: {
          input_device: "usb",
          output_device: "usb",
          sample_rate: 48000,
          input_channel: 0,
          output_channel_l: 0,
          output_channel_r: 1,
        },
        stage_1_state: {
          mic_cal_path: "",
          mic_input_channel: 0,
          mic_model_detected: "Behringer ECM8000",
          mic_id: "ecm8000",
          mic_cal_source: "generic",
          mic_gain_level_db: level,
        },
      }),
    );
    await everyStreamStopped(s, "start_centering", "stop_centering");

    await capturePosition(s, "P1");
    await button("Next → P2").click();
    await page.getByText(/^Move mic left by /).waitFor();
    await s.placeMic(-SAMPLES_PER_10_CM);
    await until(async () => (await s.stored()).screen === "2.P2", "P2's capture screen");
    // A reload on P2's capture screen resumes the same session.
    const beforeReload = await readUploads(s, 1);
    await s.page.reload();
    await page.getByText("Capturing P2", { exact: false }).first().waitFor();
    assert.equal((await s.stored()).sessionId, sessionId);
    assert.equal((await s.sidecar.requests("POST", "/api/v1/capture/sessions")).length, 1);
    if (!(await s.stored()).completedPositions.includes("P2")) await capturePosition(s, "P2");
    await button("Next → P3").click();
    await s.placeMic(SAMPLES_PER_10_CM);
    await capturePosition(s, "P3");
    await checkUploads(s, sessionId, [...beforeReload, ...(await readUploads(s, 1))]);
    await button("Continue to qualification →").click();
    await s.heading("Measurement quality");
    await page.getByTestId("quality-summary").waitFor();
    assert.match(await page.getByTestId("quality-summary").textContent(), / · 0\.\d\d confidence$/);
    assert.deepEqual(
      await page.locator("[data-testid^=score-]").evaluateAll((rows) => rows.map((r) => r.firstChild?.textContent)),
      [
        "Completeness",
        "Mic calibration",
        "Repeatability",
        "Timing integrity",
        "Signal quality",
        "L/R consistency",
        "Capture noise",
      ],
    );
    await button("Continue →").click();
    await page.waitForURL((url) => url.pathname === "/generate");
    assert.equal(new URL(page.url()).search, `?session=${encodeURIComponent(sessionId)}`);
  });
});

// A flow left on P1's capture screen after the set-up, as a reload finds it; the page creates
// its session as it opens.
const AT_P1 = {
  sessionId: null,
  screen: "2.P1",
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
// Uniform noise in ±a has an RMS of a / √3.
const noiseAt = (db) => ({ kind: "noise", amplitude: 10 ** (db / 20) * Math.sqrt(3) });

describe("leaving the capture wizard", () => {
  // Requests a discarded capture could still send.
  const captureRequests = async (s, from = 0) =>
    (await s.sidecar.requests()).slice(from).filter((r) => /^\/api\/v1\/(capture|mic|sessions)/.test(r.path));

  it("shows the set-up step and stage dots, and Discard leaves without a trace", async (t) => {
    const s = await captureBench(t, { seed: { ...AT_P1, screen: "1.3b", completedPositions: [] } });
    const { page } = s;
    await s.open();
    await s.heading("Mic check");
    await page.locator("header").getByText("Step 4 of 8 — Setup", { exact: true }).waitFor();
    assert.deepEqual(
      await page.locator("header [role=img]").evaluateAll((dots) => dots.map((d) => d.getAttribute("aria-label"))),
      ["Setup active", "Capture", "Qualify"],
    );
    assert.notEqual((await s.stored()).sessionId, null);
    await until(async () => (await s.handles("start_mic_meter")).length > 0, "the mic meter");

    await page.getByRole("button", { name: "Cancel capture" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Cancel this capture?").waitFor();
    await dialog.getByText("Any captured positions will be discarded.").waitFor();
    await dialog.getByRole("button", { name: "Keep going" }).click();
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await s.heading("Mic check");

    await page.getByRole("button", { name: "Cancel capture" }).click();
    const before = (await s.sidecar.requests()).length;
    await page.getByRole("dialog").getByRole("button", { name: "Discard capture" }).click();
    await page.waitForURL((url) => url.pathname === "/");
    assert.equal(await s.stored(), null);
    // The meter of the screen left behind is stopped with its own handle.
    await everyStreamStopped(s, "start_mic_meter", "stop_mic_meter");
    // The home page with no profiles yet, once it has asked for them.
    await page.getByText("Welcome to Sonmerith", { exact: true }).waitFor();
    assert.deepEqual(await captureRequests(s, before), []);
  });

  it("stops the streams a reloaded document left running", async (t) => {
    const s = await captureBench(t, { seed: { ...AT_P1, screen: "1.6", completedPositions: [] } });
    const { page } = s;
    await s.open();
    await s.heading("Mic input gain");
    const started = async () =>
      (await s.handles("play_pink_noise")).length === 1 && (await s.handles("start_mic_meter")).length === 1;
    await until(started, "the screen's pink noise and meter");
    const noise = await s.handles("play_pink_noise");
    const meter = await s.handles("start_mic_meter");
    await page.reload();
    await s.heading("Mic input gain");
    await everyStreamStopped(s, "play_pink_noise", "stop_playback", noise);
    await everyStreamStopped(s, "start_mic_meter", "stop_mic_meter", meter);
  });

  it("drops a session creation answered after leaving from the guide", async (t) => {
    const s = await captureBench(t);
    const { page } = s;
    await s.sidecar.fault({ method: "POST", path: "/api/v1/capture/sessions", hold: "create", times: 1 });
    await s.open();
    await page.getByTestId("guide-progress").waitFor();
    await until(
      async () => (await s.sidecar.requests("POST", "/api/v1/capture/sessions")).length === 1,
      "the session creation",
    );
    await page.getByRole("button", { name: "Leave the capture flow" }).click();
    await page.waitForURL((url) => url.pathname === "/");
    assert.equal(await s.stored(), null);
    const before = (await s.sidecar.requests()).length;

    await s.sidecar.release("create");
    await until(
      () => page.evaluate(() => window.__answered.some((u) => u.endsWith("/api/v1/capture/sessions"))),
      "the held creation to be answered",
    );
    // Past the answer's own handlers: a task queued after it has run.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.equal(await s.stored(), null);
    assert.deepEqual(await captureRequests(s, before), []);
    assert.equal(new URL(page.url()).pathname, "/");
  });

  it("resumes the same session after a reload on a capture screen", async (t) => {
    const s = await captureBench(t, { seed: { ...AT_P1, screen: "2.P2", completedPositions: ["P1"] } });
    const { page } = s;
    // Each visit to a capture screen listens to the room first, for 1.5 s.
    let showing = null;
    const listened = (what) =>
      until(
        async () => {
          showing = await page.locator("h2").first().textContent();
          return (await page.evaluate((line) => window.__shown[line] ?? 0, LISTENING)) > 0;
        },
        () => `${what} (the page's heading: ${JSON.stringify(showing)})`,
      );
    await s.open();
    await listened("the room-noise listen");
    const { sessionId } = await s.stored();
    assert.notEqual(sessionId, null);
    await page.reload();
    await listened("the room-noise listen after the reload");
    assert.match(await page.locator("h2").textContent(), /^Capturing P2 /);
    assert.deepEqual(await s.stored(), { ...AT_P1, screen: "2.P2", completedPositions: ["P1"], sessionId });
    assert.equal((await s.sidecar.requests("POST", "/api/v1/capture/sessions")).length, 1);
  });
});

// The margins sit well inside their bands: the level the page folds from the meter's readings
// reads low when the machine is too busy to run the simulated devices on time. The exact
// wording of each margin is pinned by the page's unit tests.
describe("the room-noise check before a capture (test signal at −21 dBFS)", () => {
  const cases = [
    {
      name: "a floor 7 dB under counts down with a note",
      input: noiseAt(-28),
      shows: [
        "close-note",
        /^Noise floor is only \d+ dB under the test signal \(15 or more is ideal\)\. Capturing anyway; /,
      ],
      counts: true,
    },
    {
      name: "a floor louder than the signal stops",
      input: noiseAt(-14),
      shows: ["noise-panel", /^Background noise is \d+ dB louder than the test signal\./],
      counts: false,
    },
    {
      name: "a silent input is a dead mic",
      input: { kind: "silence" },
      shows: [
        null,
        /^The mic isn't delivering any signal\. Check it's connected and selected as the input, then retake\.$/,
      ],
      counts: false,
    },
  ];
  for (const c of cases) {
    it(c.name, async (t) => {
      const s = await captureBench(t, { seed: AT_P1 });
      const { page, button } = s;
      await s.bridge.rig({ action: "set_input", uid: "usb", channel: 0, generator: c.input });
      await s.open();
      const [testId, text] = c.shows;
      const where = testId ? page.getByTestId(testId) : page.getByText(text);
      // The capture screen starts by itself after centering; a reload shows its Start button.
      const start = button("▶ Start (P1)");
      await start.or(where).first().waitFor({ state: "attached" });
      if ((await start.count()) > 0) await start.click();
      await where.first().waitFor();
      assert.match(await where.first().innerText(), text);
      if (c.counts) {
        await page.getByText("Do not move", { exact: true }).waitFor();
      } else {
        assert.equal(await page.getByText("Do not move", { exact: true }).count(), 0);
        assert.deepEqual(await s.sent("capture_position"), []);
      }
    });
  }
});

const FORM_FIELDS = [
  "short_start",
  "long_l_start",
  "long_r_start",
  "short_duration_s",
  "long_duration_s",
  "start_hz",
  "end_hz",
  "pre_sweep_noise_db",
  "noise_warning",
  "pre_sweep_snr_db",
];

/** The page's `count` uploads since it was loaded, once their files are read. */
const readUploads = (s, count) =>
  until(async () => {
    const all = await s.page.evaluate(() => window.__uploads.filter((u) => /\/positions\/P\d$/.test(u.url)));
    return all.length >= count && all.every((u) => u.file !== null) ? all : null;
  }, `${count} uploads to be read`);

/** Each position's upload: the fields in order, and a mono 32-bit float WAV of 44 + 4n bytes. */
async function checkUploads(s, sessionId, pageUploads) {
  const uploads = ["P1", "P2", "P3"].map((p) => pageUploads.findLast((u) => u.url.endsWith(`/positions/${p}`)));
  const logged = await s.sidecar.requests();
  for (const [i, position] of ["P1", "P2", "P3"].entries()) {
    const upload = uploads[i];
    assert.ok(upload.url.endsWith(`/api/v1/capture/sessions/${sessionId}/positions/${position}`), upload.url);
    assert.deepEqual(
      upload.fields.map((f) => f.name),
      ["capture", ...FORM_FIELDS],
    );
    assert.equal(upload.fields[0].filename, `${position}.wav`);
    const bytes = Buffer.from(upload.file, "base64");
    const n = bytes.readUInt32LE(40) / 4;
    assert.equal(bytes.length, 44 + 4 * n);
    assert.equal(bytes.toString("latin1", 0, 4), "RIFF");
    assert.equal(bytes.readUInt32LE(4), 36 + 4 * n);
    assert.equal(bytes.toString("latin1", 8, 16), "WAVEfmt ");
    assert.deepEqual(
      [
        bytes.readUInt32LE(16),
        bytes.readUInt16LE(20),
        bytes.readUInt16LE(22),
        bytes.readUInt32LE(24),
        bytes.readUInt32LE(28),
        bytes.readUInt16LE(32),
        bytes.readUInt16LE(34),
      ],
      [16, 3, 1, 48000, 192000, 4, 32],
    );
    assert.equal(bytes.toString("latin1", 36, 40), "data");
    const file = join(s.bridge.home, `${position}.wav`);
    writeFileSync(file, bytes);
    const soxi = spawnSync("soxi", [file], { encoding: "utf8" });
    assert.equal(soxi.status, 0, soxi.stderr);
    assert.match(soxi.stdout, /Channels\s+: 1\n/);
    assert.match(soxi.stdout, /Sample Rate\s+: 48000\n/);
    assert.match(soxi.stdout, /Precision\s+: 25-bit\n/);
    assert.match(soxi.stdout, new RegExp(`Duration\\s+: .* = ${n} samples`));
    assert.match(soxi.stdout, /Sample Encoding: 32-bit Floating Point PCM\n/);
    // What the sidecar received: the same fields with the same file size.
    const received = logged.filter(
      (r) => r.method === "POST" && r.path === `/api/v1/capture/sessions/${sessionId}/positions/${position}`,
    );
    assert.equal(received.length, 1);
    assert.deepEqual(
      received[0].form.map((f) => f.name),
      ["capture", ...FORM_FIELDS],
    );
    assert.equal(received[0].form[0].size, bytes.length);
  }
}

describe("the centering pings", () => {
  it("time out after 6 s when the sweep is held back, ping again 400 ms later, and stop the late stream", async (t) => {
    const s = await captureBench(t, { seed: { ...AT_P1, screen: "1.7" }, clock: true });
    const { page } = s;
    await s.placeMic(0);
    await s.sidecar.fault({ method: "GET", path: "/api/v1/capture/sweep", hold: "sweep", times: 1 });
    // The page clock stands still from before the first ping: a timer the page sets and the
    // time it reads at that moment are then the same page time.
    await s.sidecar.fault({ method: "POST", path: "/api/v1/capture/sessions", hold: "create", times: 1 });
    await s.open();
    await until(
      async () => (await s.sidecar.requests("POST", "/api/v1/capture/sessions")).length === 1,
      "the session creation",
    );
    await pauseClockAhead(page, 1000);
    await s.sidecar.release("create");
    const pings = () =>
      page.evaluate(() => window.__sends.filter((e) => e.command === "start_centering").map((e) => e.at));
    const [pingAt] = await until(async () => {
      await page.clock.runFor(10);
      const at = await pings();
      return at.length ? at : null;
    }, "the first ping");
    const timedOut = () => page.getByText("centering ping timed out", { exact: true }).count();
    await page.clock.runFor(pingAt + 5999 - (await page.evaluate(() => Date.now())));
    assert.equal(await timedOut(), 0);
    await page.clock.runFor(1);
    await page.getByText("centering ping timed out", { exact: true }).waitFor();
    // The next ping follows 400 ms after the last one ended.
    await page.clock.runFor(399);
    assert.equal((await pings()).length, 1);
    await page.clock.runFor(1);
    await until(async () => (await pings()).length === 2, "the next ping");
    assert.equal((await pings())[1] - pingAt, 6400);

    // The sweep arrives after all: the stream it starts is stopped with its own handle, and
    // the outputs fall silent.
    await s.sidecar.release("sweep");
    const late = await until(async () => {
      const [first] = await page.evaluate(() => window.__sends.filter((e) => e.command === "start_centering"));
      return first.answer?.value?.handle;
    }, "the late handle");
    await until(
      async () => (await s.sent("stop_centering")).some((c) => c.args.handle === late),
      "the late handle to be stopped",
    );
    await everyStreamStopped(s, "start_centering", "stop_centering");
    await until(async () => !(await s.running("usb")), "USB Audio to stop after the last stop");
  });
});

/** Picks USB Audio for both sides, speakers on outputs 1 and 2, the mic on input 1. */
async function pickUsb(s) {
  const { page } = s;
  await page.getByLabel("Output (to speakers)").locator("option").nth(1).waitFor({ state: "attached" });
  await page.getByLabel("Output (to speakers)").selectOption({ label: "USB Audio" });
  await page.getByLabel("Input (mic)").selectOption({ label: "USB Audio" });
  await page.getByTestId("routing-status").filter({ hasText: "Detected" }).waitFor();
}

/** The user taps the mic: a moment of loud sound on its input. */
async function tapMic(s) {
  await s.bridge.rig({ action: "set_input", uid: "usb", channel: 0, generator: { kind: "noise", amplitude: 0.5 } });
  await s.page.getByText("✓ Mic heard").waitFor();
  await s.bridge.rig({ action: "set_input", uid: "usb", channel: 0, generator: QUIET });
}

/** From the position's centering (or its preflight, pressing Start) to "✓ {P} captured". */
async function capturePosition(s, position) {
  const { page, button } = s;
  const start = button(`▶ Start (${position})`);
  const counting = page.getByText("Do not move", { exact: true });
  await start.or(counting).first().waitFor({ state: "attached" });
  if ((await start.count()) > 0) await start.click();
  await s.pastCountdown();
  await page.getByText(`✓ ${position} captured`, { exact: true }).waitFor();
}

describe("stopping and retaking a capture", () => {
  // The capture waits for its sweep, which the sidecar holds back until the test lets it go.
  const holdCapture = async (s) => {
    await s.sidecar.fault({ method: "GET", path: "/api/v1/capture/sweep", hold: "capture", times: 1 });
    await s.open();
    await s.pastCountdown();
    await s.button("Stop").waitFor();
    await until(
      async () =>
        (await s.sent("capture_position")).length + (await s.sidecar.requests("GET", "/api/v1/capture/sweep")).length >=
        1,
      "the capture",
    );
  };
  const cases = [
    { press: "Stop", shows: (s) => s.button("▶ Start (P1)"), screen: "2.P1" },
    { press: "Retake", shows: (s) => s.page.getByTestId("centering-status"), screen: "2.P1.pos" },
  ];
  for (const c of cases) {
    it(`"${c.press}" cancels the capture`, async (t) => {
      const s = await captureBench(t, { seed: AT_P1, clock: true });
      await s.placeMic(0);
      await holdCapture(s);
      await s.button(c.press).click();
      await until(async () => (await s.sent("cancel_capture")).length === 1, "cancel_capture");
      await s.sidecar.release("capture");
      await c.shows(s).waitFor();
      assert.equal((await s.stored()).screen, c.screen);
      // Stop keeps the screen and cancels once; Retake's screen also cancels as it is left.
      const cancels = (await s.sent("cancel_capture")).map((x) => x.args);
      if (c.press === "Stop") assert.deepEqual(cancels, [{}]);
      else
        assert.deepEqual(
          cancels,
          cancels.map(() => ({})),
        );
      assert.deepEqual(
        await s.sidecar.requests("POST", `/api/v1/capture/sessions/${(await s.stored()).sessionId}/positions/P1`),
        [],
      );
    });
  }

  it("gives up on a capture that never answers after 70.2 s", async (t) => {
    const s = await captureBench(t, { seed: AT_P1, clock: true });
    const { page } = s;
    await s.sidecar.fault({ method: "GET", path: "/api/v1/capture/sweep", hold: "capture", times: 1 });
    await s.open();
    await page.getByText("Do not move", { exact: true }).waitFor();
    // Page time stands still from here; the countdown's rest is run through at once.
    await pauseClockAhead(page, 100);
    await page.clock.runFor(10_000);
    const [{ at: began }] = await until(async () => {
      const sends = await page.evaluate(() => window.__sends.filter((e) => e.command === "capture_position"));
      return sends.length ? sends : null;
    }, "the capture's start");
    const failed = page.getByTestId("capture-failed");
    await page.clock.runFor(began + 70_199 - (await page.evaluate(() => Date.now())));
    assert.equal(await failed.count(), 0);
    await page.clock.runFor(1);
    await failed.waitFor();
    assert.equal(
      await failed.innerText(),
      "Capture failed.\nCapture timed out — the audio device stopped responding. Check your interface and retake.\nRetake",
    );
    await until(async () => (await s.sent("cancel_capture")).length === 1, "cancel_capture");
    await s.sidecar.release("capture");
  });
});

describe("the quality screen", () => {
  it("asks for the one position cleared for a retake, and clears it again before capturing it", async (t) => {
    const s = await captureBench(t, { seed: { ...AT_P1, screen: "3", completedPositions: ["P1", "P3"] } });
    const { page } = s;
    await s.open();
    const note = page.getByTestId("missing-note");
    await note.waitFor();
    assert.equal(
      await note.textContent(),
      "Position P2 was cleared for a retake and hasn't been captured yet. Capture it to finish — the other positions are kept.",
    );
    assert.deepEqual(await page.getByRole("button", { name: /^Capture P/ }).allTextContents(), ["Capture P2"]);
    await s.button("Capture P2").click();
    await until(async () => (await s.stored()).screen === "2.P2.pos", "P2's centering");
    const { sessionId } = await s.stored();
    assert.equal((await s.sidecar.requests("DELETE", `/api/v1/capture/sessions/${sessionId}/positions/P2`)).length, 1);
    assert.deepEqual((await s.stored()).completedPositions, ["P1", "P3"]);
  });

  it("shows the sidecar's warnings as text", async (t) => {
    const s = await captureBench(t, { seed: { ...AT_P1, screen: "3", completedPositions: ["P1", "P2", "P3"] } });
    const { page } = s;
    const warning = '<img src=x onerror="document.title=1"><b>Loud</b> & noisy';
    const dimensions = {
      completeness: 1,
      mic_calibration: 0.7,
      repeatability: 0.9,
      timing_integrity: 1,
      signal_quality: 0.8,
      lr_consistency: 0.9,
      capture_noise_score: 0.8,
    };
    await s.sidecar.fault({
      method: "POST",
      path: "/api/v1/capture/sessions/*/qualify",
      status: 200,
      body: JSON.stringify({ capability: "full", confidence: 0.87, dimensions, warnings: [warning] }),
    });
    await s.open();
    const box = page.getByTestId("quality-warnings");
    await box.waitFor();
    assert.equal(await box.innerText(), warning);
    assert.equal(await box.locator("img, b").count(), 0);
  });
});

describe("a capture's verdict", () => {
  it("shows the sidecar's reasons as text", async (t) => {
    const s = await captureBench(t, { seed: AT_P1, clock: true });
    await s.placeMic(0);
    const reason = "<b>clipped</b> & <i>late</i>";
    await s.sidecar.fault({
      method: "POST",
      path: "/api/v1/capture/sessions/*/positions/P1",
      status: 200,
      body: JSON.stringify({ l_sanity: { passed: false, reason }, r_sanity: { passed: true, reason: "" } }),
    });
    await s.open();
    await s.pastCountdown();
    const failed = s.page.getByTestId("capture-failed");
    await failed.waitFor();
    assert.deepEqual(await failed.locator("li").allInnerTexts(), [`L: ${reason}`]);
    assert.equal(await failed.locator("b, i").count(), 0);
  });
});

// ---- How the screens look: what a user can actually see at the two window sizes -------------

const SIZES = [
  { width: 1280, height: 820 },
  { width: 960, height: 600 },
];

/**
 * Where an element is drawn and how much of it shows: its box, the part of that box no
 * clipping ancestor cuts away, whether its content fits its box, and whether the element
 * (or something inside it) is what lies on top at the box's centre.
 */
const drawn = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    let visible = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    for (let a = el.parentElement; a; a = a.parentElement) {
      const style = getComputedStyle(a);
      if (style.overflowX === "visible" && style.overflowY === "visible") continue;
      const c = a.getBoundingClientRect();
      visible = {
        left: Math.max(visible.left, c.left),
        top: Math.max(visible.top, c.top),
        right: Math.min(visible.right, c.right),
        bottom: Math.min(visible.bottom, c.bottom),
      };
    }
    const top = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return {
      box: { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height },
      visible,
      fits: el.scrollWidth <= el.clientWidth + 1 && el.scrollHeight <= el.clientHeight + 1,
      onTop: top !== null && (el === top || el.contains(top)),
    };
  });

/** The element is on screen whole: not clipped, not overflowing its box, not covered. */
async function assertSeenWhole(locator, what) {
  const d = await drawn(locator);
  const { box, visible } = d;
  const clipped =
    visible.left > box.left + 0.5 ||
    visible.top > box.top + 0.5 ||
    visible.right < box.right - 0.5 ||
    visible.bottom < box.bottom - 0.5;
  assert.ok(box.width >= 8 && box.height >= 8, `${what}: drawn ${box.width.toFixed(1)} × ${box.height.toFixed(1)} px`);
  assert.ok(!clipped, `${what}: only ${JSON.stringify(visible)} of ${JSON.stringify(box)} shows`);
  assert.ok(d.fits, `${what}: its content overflows its box`);
  assert.ok(d.onTop, `${what}: something else is drawn over it`);
  return box;
}

const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

describe("the wizard as it shows at 1280 × 820 and 960 × 600", () => {
  let bridge;
  let browser;
  before(async () => {
    bridge = await Bridge.start({ env: BRIEF_SWEEPS, rig: RIG });
    await bridge.engineBase();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
  });

  /** The wizard on `screen` (a stored flow, as a reload finds it) at each window size. */
  async function atEachSize(flow, check) {
    for (const size of SIZES) {
      const page = await openPage(browser, { initScripts: [seedFlow(flow)] });
      try {
        await page.setViewportSize(size);
        await page.goto(bridge.origin + "/capture");
        await check(page, `${size.width} × ${size.height}`);
        assert.deepEqual(page.record.errors, []);
      } finally {
        await page.context().close();
      }
    }
  }

  it("shows the step caption and the stage dots in the header, and the position dots on a capture screen", async () => {
    const cases = [
      {
        flow: { ...AT_P1, screen: "1.3b" },
        caption: "Step 4 of 8 — Setup",
        ready: (page) => page.getByText("Mic check", { exact: true }).first(),
      },
      // The capture screen's position dots stay while its 1.5 s listen comes and goes.
      {
        flow: { ...AT_P1, screen: "2.P2", completedPositions: ["P1"] },
        caption: "Step 2 of 3 — Capture",
        ready: (page) => page.getByTestId("dot-P2"),
        positions: true,
      },
    ];
    for (const c of cases) {
      await atEachSize(c.flow, async (page, size) => {
        await c.ready(page).waitFor();
        const header = page.locator("header");
        await assertSeenWhole(header.getByText(c.caption, { exact: true }), `${size}: the caption "${c.caption}"`);
        for (const dot of await header.locator("[role=img]").all()) {
          await assertSeenWhole(dot, `${size}: the stage dot "${await dot.getAttribute("aria-label")}"`);
        }
        if (!c.positions) return;
        for (const p of POSITIONS)
          await assertSeenWhole(page.getByTestId(`dot-${p}`), `${size}: the position dot ${p}`);
        // Side by side in one frame: measured one call apart, the row may have moved between them
        // (the listen's line coming or going reflows the screen).
        const boxes = await page.evaluate(
          (ids) => ids.map((id) => document.querySelector(`[data-testid="${id}"]`).getBoundingClientRect().toJSON()),
          POSITIONS.map((p) => `dot-${p}`),
        );
        for (let i = 1; i < boxes.length; i += 1)
          assert.ok(
            boxes[i].left >= boxes[i - 1].right,
            `${size}: the position dots overlap: ${JSON.stringify(boxes)}`,
          );
      });
    }
  });

  it("keeps the placement drawing's labels clear of what it draws, on screen 1.1 and the guide's second page", async () => {
    const open = {
      "screen 1.1": async (page) => page.getByText("Place your mic", { exact: true }).waitFor(),
      "the guide's second page": async (page) => {
        await page.getByRole("button", { name: "Next →" }).click();
        await page.getByText("Why a measurement mic", { exact: true }).waitFor();
      },
    };
    for (const [where, reach] of Object.entries(open)) {
      await atEachSize({ ...AT_P1, screen: "1.1", guideDone: where === "screen 1.1" }, async (page, size) => {
        await reach(page);
        const clashes = await page.locator("svg[role=img]").evaluate((svg) => {
          const box = (e) => {
            const b = e.getBBox();
            return { left: b.x, top: b.y, right: b.x + b.width, bottom: b.y + b.height };
          };
          const within = (inner, outer) =>
            inner.left >= outer.left &&
            inner.right <= outer.right &&
            inner.top >= outer.top &&
            inner.bottom <= outer.bottom;
          const hits = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
          const view = svg.viewBox.baseVal;
          const frame = { left: view.x, top: view.y, right: view.x + view.width, bottom: view.y + view.height };
          const shapes = [...svg.querySelectorAll("line, rect, circle, path")];
          const out = [];
          for (const label of svg.querySelectorAll("text")) {
            const l = box(label);
            if (!within(l, frame)) out.push(`"${label.textContent}" leaves the drawing`);
            for (const shape of shapes) {
              const b = box(shape);
              // A label inside a panel belongs to it.
              if (shape.classList.contains("setup-ill-panel") && within(l, b)) continue;
              if (hits(l, b))
                out.push(`"${label.textContent}" meets a ${shape.tagName} (${shape.getAttribute("class")})`);
            }
          }
          return out;
        });
        assert.deepEqual(clashes, [], `${where} at ${size}`);
        await assertSeenWhole(
          page.locator("svg[role=img] text").filter({ hasText: "ear height" }),
          `${where} at ${size}: "ear height"`,
        );
      });
    }
  });

  it("shows a chosen device's reason for not being recommended in full", async () => {
    await atEachSize({ ...AT_P1, screen: "1.2" }, async (page, size) => {
      await page.getByLabel("Input (mic)").locator("option").nth(1).waitFor({ state: "attached" });
      await page
        .getByLabel("Input (mic)")
        .selectOption({ label: "Built-in Microphone — Built-in mic — not suitable." });
      await page.getByLabel("Output (to speakers)").selectOption({ label: "USB Audio" });
      await page.getByText("This device isn't recommended", { exact: true }).waitFor();
      const reason = page.getByText("Built-in mic — not suitable.", { exact: true });
      assert.equal(await reason.count(), 1, `${size}: the reason is shown`);
      await assertSeenWhole(reason, `${size}: the reason`);
    });
  });

  it("leaves room between each calibration panel's text and its buttons", async () => {
    const choices = ["Other calibrated mic", "miniDSP UMIK-1", "Behringer ECM8000", "I don't have a calibration file"];
    await atEachSize({ ...AT_P1, screen: "1.3", micCal: null }, async (page, size) => {
      for (const choice of choices) {
        await page.getByRole("button", { name: choice }).click();
        const panel = page.getByTestId("mic-panel");
        await panel.waitFor();
        const gaps = await panel.evaluate((el) => {
          const texts = [...el.querySelectorAll("p")];
          const lastText = texts[texts.length - 1].getBoundingClientRect();
          return [...el.querySelectorAll("button, a")].map((b) => [
            b.textContent,
            b.getBoundingClientRect().top - lastText.bottom,
          ]);
        });
        for (const [name, gap] of gaps)
          assert.ok(gap >= 8, `${size}, ${choice}: "${name}" sits ${gap.toFixed(1)} px under the text above it`);
      }
    });
  });

  it("opens the mic-gain tooltip on the bar alone, clear of the hint above it", async () => {
    await atEachSize({ ...AT_P1, screen: "1.6" }, async (page, size) => {
      const bar = page.getByRole("meter", { name: "Mic input level" });
      await bar.waitFor();
      const hint = page.getByText(/^(Pink noise playing — adjust your preamp\.|If you don't hear it, press Play\.)$/);
      const tooltip = page.getByRole("tooltip");
      const barBox = await bar.boundingBox();
      await page.mouse.move(barBox.x + barBox.width - 4, barBox.y + barBox.height / 2);
      await tooltip.waitFor();
      const tipBox = (await drawn(tooltip)).box;
      const hintBox = (await drawn(hint)).box;
      assert.ok(
        !overlaps(tipBox, hintBox),
        `${size}: the tooltip ${JSON.stringify(tipBox)} covers the hint ${JSON.stringify(hintBox)}`,
      );
      // The row around the bar (its scale and readout) is no part of it.
      const readout = await page.getByTestId("level-readout").boundingBox();
      await page.mouse.move(readout.x + 2, readout.y + readout.height / 2);
      await tooltip.waitFor({ state: "detached" });
    });
  });
});
