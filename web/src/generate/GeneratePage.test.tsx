import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { createMemoryRouter, RouterProvider, useLocation } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SystemwideStatus } from "../systemwide/types";
import type { TargetEditorSlotProps } from "./GeneratePage";
import { fakeNative, fakeSidecar, makeStatus, type FakeSidecar } from "./testing/testSidecar";

const boundary = vi.hoisted(() => ({
  invoke: (...args: unknown[]): Promise<unknown> => Promise.reject(new Error(`no native for ${String(args[0])}`)),
}));
vi.mock("../native/bridge", () => ({ IN_SHELL: true, invoke: (...args: unknown[]) => boundary.invoke(...args) }));
vi.mock("../api/boot", () => ({ apiBase: () => "http://127.0.0.1:8002" }));

const { GeneratePage } = await import("./GeneratePage");
type EditorProps = TargetEditorSlotProps;

const MARCH_5 = () => new Date(2026, 2, 5, 10, 0, 0);
const SESSION = "abcdef12-3456-7890";
const SIX = ["L", "R", "L", "R", "L", "R"].map((channel) => ({ channel }));
const ALIGNMENT = {
  detected: true,
  polarity_inverted: true,
  delay_ms: 0.42,
  threshold_ms: 0.1,
  confidence: 0.93,
  needs_polarity_correction: true,
  needs_delay_correction: true,
  delay_samples: 20,
};

let sidecar: FakeSidecar;
let native: ReturnType<typeof fakeNative>;

function Landed() {
  const location = useLocation();
  return <div data-testid="landed">{location.pathname + location.search}</div>;
}

const tick = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

function roomSidecar(
  session: Record<string, unknown> = {
    status: "qualified",
    measurements: SIX,
    qualification: { confidence: { overall: 0.8712 } },
  },
) {
  sidecar.on("GET", `/api/v1/sessions/${SESSION}`, { json: session });
  sidecar.on("POST", `/api/v1/sessions/${SESSION}/analyze`, { json: { alignment: ALIGNMENT } });
  sidecar.on("PUT", `/api/v1/sessions/${SESSION}/target`, { status: 204 });
}

async function show(
  address: string,
  status: SystemwideStatus = makeStatus("idle"),
  extra: { editor?: (p: EditorProps) => null } = {},
) {
  native = fakeNative(status);
  boundary.invoke = native.invoke as never;
  const router = createMemoryRouter(
    [
      { path: "/generate", element: <GeneratePage now={MARCH_5} targetEditor={extra.editor} /> },
      { path: "*", element: <Landed /> },
    ],
    { initialEntries: [address] },
  );
  render(<RouterProvider router={router} />);
  await tick(0);
  await tick(0);
  return router;
}

const where = (router: ReturnType<typeof createMemoryRouter>) =>
  router.state.location.pathname + router.state.location.search;
const pressed = (name: string) =>
  screen.getByRole("button", { name: new RegExp(`^${name}`) }).getAttribute("aria-pressed");

async function openAndSubmit() {
  fireEvent.click(screen.getByRole("button", { name: /Create Correction$/ }));
  await tick(0);
  fireEvent.click(
    within(screen.getByRole("dialog", { name: "Name this profile" })).getByRole("button", {
      name: "Create Correction",
    }),
  );
  await tick(0);
  await tick(0);
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  sidecar = fakeSidecar();
  vi.stubGlobal("fetch", sidecar.fetch);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("room flow", () => {
  it("shows the session summary, Harman preselected and the alignment from analyze", async () => {
    roomSidecar();
    await show(`/generate?session=${SESSION}`);
    const summary = document.querySelector(".gen-summary")?.textContent;
    expect(summary).toBe("Session: abcdef12Measurements: 6 L+RConfidence: 0.87");
    expect(pressed("Harman")).toBe("true");
    expect(pressed("Flat")).toBe("false");
    expect(screen.getByText("★ Recommended")).toBeTruthy();
    expect(document.querySelectorAll("[data-card]").length).toBe(4);
    expect(sidecar.calls()).toEqual([`GET /api/v1/sessions/${SESSION}`, `POST /api/v1/sessions/${SESSION}/analyze`]);
    const alignment = document.querySelector(".gen-alignment")?.textContent;
    expect(alignment).toContain("R inverted");
    expect(alignment).toContain("0.42 ms (R later)");
    expect(alignment).toContain("0.93");
    expect(screen.getByRole("checkbox", { name: "Flip R polarity" })).toHaveProperty("checked", true);
    expect(screen.getByRole("checkbox", { name: "Align timing (delay L by 20 samples)" })).toHaveProperty(
      "checked",
      true,
    );
    expect(
      screen.getByText(
        "Choose your target curve and correction profile. The engine will generate 10 intensity levels.",
      ),
    ).toBeTruthy();
    expect(document.querySelector(".gen-bottom-text")?.textContent).toBe(
      "Saves a plugin-ready .sonmerith to your profiles folder — the DAW plugin picks it up. A few minutes.",
    );
  });

  it("Create Correction names the profile, then sends target, analyze and correct in order, polls progress every 3 s and lands on the audition page", async () => {
    roomSidecar();
    sidecar.on("POST", `/api/v1/sessions/${SESSION}/correct`, {
      held: true,
      json: { sonmerith_filename: "harman_40.sonmerith", profile_name: "Harman 40% · 05 Mar 2026" },
    });
    sidecar.on("GET", `/api/v1/sessions/${SESSION}/correct/progress`, {
      json: { status: "generating", phase: "optimizing", level: 3, total_levels: 10 },
    });
    const router = await show(`/generate?session=${SESSION}`);
    expect(screen.getByRole("button", { name: /Create Correction$/ }).textContent).toBe("▶  Create Correction");
    fireEvent.click(screen.getByRole("button", { name: /Create Correction$/ }));
    await tick(0);
    expect(screen.getByText("Name this profile")).toBeTruthy();
    expect(screen.getByText("This is what you’ll see in the plugin and profile picker.")).toBeTruthy();
    const input = screen.getByRole("textbox", { name: "Profile name" }) as HTMLInputElement;
    expect(input.value).toBe("Harman 40% · 05 Mar 2026");
    expect(document.activeElement).toBe(input);
    sidecar.clear();
    fireEvent.click(
      within(screen.getByRole("dialog", { name: "Name this profile" })).getByRole("button", {
        name: "Create Correction",
      }),
    );
    await tick(0);
    await tick(0);
    expect(sidecar.sent.map((s) => [s.method, s.path, s.body])).toEqual([
      ["PUT", `/api/v1/sessions/${SESSION}/target`, '{"target_name":"harman"}'],
      ["POST", `/api/v1/sessions/${SESSION}/analyze`, null],
      [
        "POST",
        `/api/v1/sessions/${SESSION}/correct`,
        '{"filter_engine":"autonomous","room_blend":0.4,"speaker_lf_hz":30,"boost_limit_db":6,"cut_limit_db":20,' +
          '"correction_mode":"studio_balanced","no_excess_phase":true,"apply_polarity_correction":true,' +
          '"apply_delay_correction":true,"profile_name":"Harman 40% · 05 Mar 2026"}',
      ],
    ]);
    expect(document.querySelector(".gen-bottom-text")?.textContent).toBe("Generating 10 intensity levels…");
    await tick(2999);
    expect(sidecar.calls().filter((c) => c.endsWith("/progress"))).toEqual([]);
    await tick(1);
    await tick(0);
    expect(sidecar.calls().filter((c) => c.endsWith("/progress"))).toEqual([
      `GET /api/v1/sessions/${SESSION}/correct/progress`,
    ]);
    expect(
      screen.getAllByText((_, el) => el?.className === "gen-level-text" && el.textContent === "Level 3 / 10 · Light")
        .length,
    ).toBe(2);
    await tick(3000);
    expect(sidecar.calls().filter((c) => c.endsWith("/progress")).length).toBe(2);
    sidecar.release();
    await tick(0);
    await tick(0);
    expect(where(router)).toBe(
      `/audition?session=${SESSION}&profile=harman_40.sonmerith&name=Harman+40%25+%C2%B7+05+Mar+2026`,
    );
    sidecar.clear();
    await tick(10_000);
    expect(sidecar.calls()).toEqual([]);
  });

  it("the progress bar, named by its level line, eases to 20% for level 3 of 10", async () => {
    roomSidecar();
    sidecar.on("POST", `/api/v1/sessions/${SESSION}/correct`, { held: true, json: {} });
    sidecar.on("GET", `/api/v1/sessions/${SESSION}/correct/progress`, {
      json: { status: "generating", level: 3, total_levels: 10 },
    });
    await show(`/generate?session=${SESSION}`);
    await openAndSubmit();
    await tick(3000);
    const bar = screen.getByTestId("page-progress").querySelector("[role=progressbar]") as HTMLElement;
    // The bar is named by the line above it.
    expect(document.getElementById(bar.getAttribute("aria-labelledby")!)!.textContent).toBe("Level 3 / 10 · Light");
    expect(bar.getAttribute("aria-valuenow")).not.toBe("20");
    await tick(5000);
    expect(bar.getAttribute("aria-valuenow")).toBe("20");
  });

  it("the generating titles rotate every 2000 ms and wrap", async () => {
    roomSidecar();
    sidecar.on("POST", `/api/v1/sessions/${SESSION}/correct`, { held: true, json: {} });
    await show(`/generate?session=${SESSION}`);
    await openAndSubmit();
    const title = () => document.querySelector(".gen-dialog-title")?.textContent;
    expect(title()).toBe("Generating…");
    await tick(1999);
    expect(title()).toBe("Generating…");
    await tick(1);
    expect(title()).toBe("Crunching the numbers…");
    await tick(2000 * 7);
    expect(title()).toBe("Generating…");
    expect(screen.queryByRole("button", { name: /Replace|Create Correction|Save as new version/ })).toBeNull();
  });

  it("a session still being filled is not analysed and shows no alignment section", async () => {
    roomSidecar({ status: "uploaded", measurements: [{ channel: "C" }] });
    await show(`/generate?session=${SESSION}`);
    expect(sidecar.calls()).toEqual([`GET /api/v1/sessions/${SESSION}`]);
    expect(document.querySelector(".gen-alignment")).toBeNull();
    expect(document.querySelector(".gen-summary")?.textContent).toBe(
      "Session: abcdef12Measurements: 1 totalConfidence: —",
    );
  });

  it("a delay equal to the threshold leaves Align timing disabled", async () => {
    roomSidecar();
    sidecar.on("POST", `/api/v1/sessions/${SESSION}/analyze`, {
      json: { alignment: { ...ALIGNMENT, polarity_inverted: false, delay_ms: 0.1, needs_delay_correction: false } },
    });
    await show(`/generate?session=${SESSION}`);
    expect(screen.getByRole("checkbox", { name: "Align timing" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("checkbox", { name: "Flip R polarity" })).toHaveProperty("disabled", true);
  });

  it("without a session: the warning, no sidecar call and a disabled main button", async () => {
    await show("/generate");
    expect(document.querySelector(".gen-warning")?.textContent).toBe(
      "No session in URL. Start with Import to upload measurements first.",
    );
    expect(document.querySelector(".gen-summary")?.textContent).toBe("Session: noneMeasurements: 0 totalConfidence: —");
    expect(screen.getByRole("button", { name: /Create Correction$/ })).toHaveProperty("disabled", true);
    expect(sidecar.calls()).toEqual([]);
  });

  it("a failed correction closes the dialog, shows the message as text and can be pressed again", async () => {
    roomSidecar();
    sidecar.on("POST", `/api/v1/sessions/${SESSION}/correct`, {
      status: 500,
      json: { detail: "<b>solver diverged</b>" },
    });
    await show(`/generate?session=${SESSION}`);
    await openAndSubmit();
    await tick(0);
    expect(screen.queryByText("Name this profile")).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe("<b>solver diverged</b>");
    const main = screen.getByRole("button", { name: /Create Correction$/ });
    expect(main).toHaveProperty("disabled", false);
    sidecar.clear();
    await tick(6000);
    expect(sidecar.calls()).toEqual([]);
    fireEvent.click(main);
    await tick(0);
    expect(screen.getByText("Name this profile")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("leaving while generating stops the progress poll and drops the late answer", async () => {
    roomSidecar();
    sidecar.on("POST", `/api/v1/sessions/${SESSION}/correct`, {
      held: true,
      json: { sonmerith_filename: "x.sonmerith" },
    });
    sidecar.on("GET", `/api/v1/sessions/${SESSION}/correct/progress`, { json: { status: "generating", level: 1 } });
    const router = await show(`/generate?session=${SESSION}`);
    await openAndSubmit();
    fireEvent.click(screen.getByRole("button", { name: "← Back to Import" }));
    await tick(0);
    expect(where(router)).toBe("/import");
    sidecar.clear();
    sidecar.release();
    await tick(10_000);
    expect(sidecar.calls()).toEqual([]);
    expect(where(router)).toBe("/import");
  });
});

describe("page states", () => {
  it("the busy labels follow the steps on the main button and in the bottom bar", async () => {
    roomSidecar();
    sidecar.on("PUT", `/api/v1/sessions/${SESSION}/target`, { held: true, status: 204 });
    await show(`/generate?session=${SESSION}`);
    sidecar.on("POST", `/api/v1/sessions/${SESSION}/analyze`, { held: true, json: {} });
    sidecar.on("POST", `/api/v1/sessions/${SESSION}/correct`, { held: true, json: {} });
    await openAndSubmit();
    const main = () => document.querySelector(".gen-create") as HTMLButtonElement;
    const centre = () => document.querySelector(".gen-bottom-text")?.textContent;
    expect([main().textContent, centre(), main().disabled]).toEqual(["◠Selecting target…", "Selecting target…", true]);
    sidecar.release();
    await tick(0);
    await tick(0);
    expect([main().textContent, centre()]).toEqual(["◠Analyzing room…", "Analyzing room…"]);
    sidecar.release();
    await tick(0);
    await tick(0);
    expect([main().textContent, centre()]).toEqual([
      "◠Generating 10 intensity levels…",
      "Generating 10 intensity levels…",
    ]);
  });

  it("a session id from the address reaches the sidecar percent-encoded on every call", async () => {
    const id = "a/b?c d";
    const enc = "a%2Fb%3Fc%20d";
    sidecar.on("GET", `/api/v1/sessions/${enc}`, { json: { status: "qualified", measurements: SIX } });
    sidecar.on("POST", `/api/v1/sessions/${enc}/analyze`, { json: { alignment: { detected: false } } });
    sidecar.on("PUT", `/api/v1/sessions/${enc}/target`, { status: 204 });
    sidecar.on("POST", `/api/v1/sessions/${enc}/correct`, { held: true, json: {} });
    sidecar.on("GET", `/api/v1/sessions/${enc}/correct/progress`, { json: { status: "generating", level: 2 } });
    await show(`/generate?session=${encodeURIComponent(id)}`);
    expect(screen.getByText("Alignment detection unavailable — IR data missing on one or both channels.")).toBeTruthy();
    await openAndSubmit();
    await tick(3000);
    expect(sidecar.calls()).toEqual([
      `GET /api/v1/sessions/${enc}`,
      `POST /api/v1/sessions/${enc}/analyze`,
      `PUT /api/v1/sessions/${enc}/target`,
      `POST /api/v1/sessions/${enc}/analyze`,
      `POST /api/v1/sessions/${enc}/correct`,
      `GET /api/v1/sessions/${enc}/correct/progress`,
    ]);
  });

  it("a session answer that arrives after the page was left starts no analysis", async () => {
    sidecar.on("GET", `/api/v1/sessions/${SESSION}`, { held: true, json: { status: "qualified", measurements: SIX } });
    await show(`/generate?session=${SESSION}`);
    cleanup();
    sidecar.release();
    await tick(0);
    await tick(0);
    expect(sidecar.calls()).toEqual([`GET /api/v1/sessions/${SESSION}`]);
  });

  it.each<[string, string, string[], string, string, string]>([
    [
      "room re-target",
      `/generate?session=${SESSION}&retarget=1`,
      ["Re-target", "Generate"],
      "Re-target This Room",
      "Pick a new target for this room — same measurements, new correction. Saves as a separate profile.",
      "Re-targetAudition",
    ],
    [
      "headphone re-target",
      "/generate?source=headphone&headphone=h1&retarget=1",
      ["Re-target", "Generate"],
      "Re-target This Headphone",
      "Pick a new target for this headphone — same headphone, new correction. Saves as a separate profile.",
      "Re-targetAudition",
    ],
    [
      "new room profile",
      "/generate",
      ["New Profile", "Generate"],
      "Configure Correction",
      "Choose your target curve and correction profile. The engine will generate 10 intensity levels.",
      "ImportGenerateAudition",
    ],
  ])("%s: crumbs, title, subtitle and dots", async (_what, address, crumbs, title, subtitle, dots) => {
    roomSidecar();
    await show(address);
    expect([...document.querySelectorAll(".breadcrumb, .breadcrumb-active")].map((c) => c.textContent)).toEqual(crumbs);
    expect(document.querySelector(".breadcrumb")?.getAttribute("href")).toBe("/");
    expect(document.querySelector(".gen-title")?.textContent).toBe(title);
    expect(document.querySelector(".gen-subtitle")?.textContent).toBe(subtitle);
    expect(document.querySelector(".progress-dots")?.textContent).toBe(dots);
  });

  it("tooltips: Recommended on Harman; the headphone Flat card warns it sounds thin", async () => {
    roomSidecar();
    await show(`/generate?session=${SESSION}`);
    fireEvent.mouseEnter(screen.getByText("★ Recommended").closest(".relative") as HTMLElement);
    expect(screen.getByRole("tooltip").textContent).toBe("Recommended — industry-standard target");
    cleanup();
    await show("/generate?source=headphone&headphone=h1");
    fireEvent.mouseEnter(screen.getByRole("button", { name: /^Flat/ }).closest(".relative") as HTMLElement);
    expect(screen.getByRole("tooltip").textContent).toBe(
      "Truly zero — it even removes the boost your ear adds naturally, so it sounds thin on purpose; Studio is the safer pick.",
    );
  });

  it("the Top-End slider changes the value shown, the body and the default name", async () => {
    roomSidecar();
    sidecar.on("POST", `/api/v1/sessions/${SESSION}/correct`, { held: true, json: {} });
    await show(`/generate?session=${SESSION}`);
    fireEvent.change(screen.getByRole("slider", { name: "Top-End Character" }), { target: { value: "0" } });
    expect(document.querySelector(".gen-character-value")?.textContent).toBe("0%");
    fireEvent.click(screen.getByRole("button", { name: /^Flat/ }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Flip R polarity" }));
    fireEvent.click(screen.getByRole("button", { name: /Create Correction$/ }));
    await tick(0);
    expect((screen.getByRole("textbox", { name: "Profile name" }) as HTMLInputElement).value).toBe(
      "Flat · 05 Mar 2026",
    );
    sidecar.clear();
    fireEvent.click(
      within(screen.getByRole("dialog", { name: "Name this profile" })).getByRole("button", {
        name: "Create Correction",
      }),
    );
    await tick(0);
    await tick(0);
    expect(sidecar.sent[0]?.body).toBe('{"target_name":"flat"}');
    const body = JSON.parse(sidecar.sent[2]?.body ?? "{}");
    expect([body.room_blend, body.apply_polarity_correction, body.apply_delay_correction]).toEqual([0, false, true]);
  });
});

describe("conflicts", () => {
  it("a name conflict with an unreadable profile keeps the dialog; Save as new version resends only correct", async () => {
    roomSidecar();
    let round = 0;
    sidecar.on("POST", `/api/v1/sessions/${SESSION}/correct`, () =>
      ++round === 1
        ? {
            status: 409,
            json: {
              detail: {
                code: "name_conflict",
                message: "A profile named “Den” exists.",
                profile_name: "Den",
                existing: { unreadable: true },
              },
            },
          }
        : { json: { sonmerith_filename: "den_2.sonmerith", profile_name: "Den (2)" } },
    );
    const router = await show(`/generate?session=${SESSION}&name=Den`);
    fireEvent.click(screen.getByRole("button", { name: /Create Correction$/ }));
    await tick(0);
    expect((screen.getByRole("textbox", { name: "Profile name" }) as HTMLInputElement).value).toBe("Den");
    fireEvent.click(
      within(screen.getByRole("dialog", { name: "Name this profile" })).getByRole("button", {
        name: "Create Correction",
      }),
    );
    await tick(0);
    await tick(0);
    expect(document.querySelector(".gen-conflict-text")?.textContent).toBe(
      "A profile named “Den” exists. The existing profile can’t be read — it’s from an older version of Sonmerith, or the file is damaged. Replace it, or save as a new version to keep both.",
    );
    expect(screen.getByRole("button", { name: /Create Correction$/ }).textContent).toBe("▶  Create Correction");
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "Profile name" }));
    sidecar.clear();
    fireEvent.click(screen.getByRole("button", { name: "Save as new version" }));
    await tick(0);
    await tick(0);
    expect(sidecar.sent.map((s) => [s.method, s.path])).toEqual([["POST", `/api/v1/sessions/${SESSION}/correct`]]);
    const body = sidecar.sent[0]?.body ?? "";
    expect(body.endsWith(',"apply_delay_correction":true,"resolution":"new_version","profile_name":"Den"}')).toBe(true);
    expect(where(router)).toBe(`/audition?session=${SESSION}&profile=den_2.sonmerith&name=Den+%282%29`);
  });

  it("typing a new name drops the conflict; Enter does not submit while one is shown", async () => {
    roomSidecar();
    sidecar.on("POST", `/api/v1/sessions/${SESSION}/correct`, {
      status: 409,
      json: {
        detail: {
          code: "name_conflict",
          message: "Taken.",
          profile_name: "Den",
          existing: { deployment_profile: "room" },
        },
      },
    });
    await show(`/generate?session=${SESSION}`);
    await openAndSubmit();
    const input = screen.getByRole("textbox", { name: "Profile name" });
    sidecar.clear();
    fireEvent.keyDown(input, { key: "Enter" });
    await tick(0);
    expect(sidecar.calls()).toEqual([]);
    fireEvent.change(input, { target: { value: "Den 2" } });
    expect(document.querySelector(".gen-conflict-text")).toBeNull();
    fireEvent.change(input, { target: { value: "   " } });
    expect(
      within(screen.getByRole("dialog", { name: "Name this profile" })).getByRole("button", {
        name: "Create Correction",
      }),
    ).toHaveProperty("disabled", true);
    fireEvent.keyDown(input, { key: "Enter" });
    await tick(0);
    expect(sidecar.calls()).toEqual([]);
  });

  it.each<[string, string, string]>([
    ["Keep both", "keep_both", "/audition?session=" + SESSION + "&profile=h2.sonmerith"],
    ["Replace", "replace", "/audition?session=" + SESSION + "&profile=h2.sonmerith"],
  ])("a re-target conflict: %s resends correct with %s", async (button, resolution, landing) => {
    roomSidecar();
    let round = 0;
    sidecar.on("POST", `/api/v1/sessions/${SESSION}/correct`, () =>
      ++round === 1
        ? {
            status: 409,
            json: {
              detail: {
                code: "retarget_conflict",
                target_curve: "harman",
                existing: { room_blend: 0.4 },
                incoming: { room_blend: 0.25 },
              },
            },
          }
        : { json: { sonmerith_filename: "h2.sonmerith" } },
    );
    const router = await show(`/generate?session=${SESSION}`);
    await openAndSubmit();
    const dialog = screen.getByRole("dialog", { name: "A Harman profile already exists for this room" });
    expect(dialog.textContent).toContain(
      "You already have a Harman version of this room with a different Top-End Character setting. Replace it, or keep both as separate profiles?",
    );
    expect(dialog.querySelector(".gen-retarget-panels")?.textContent).toBe("ExistingTop-End 40%NewTop-End 25%");
    sidecar.clear();
    fireEvent.click(screen.getAllByRole("button", { name: button }).at(-1) as HTMLElement);
    await tick(0);
    await tick(0);
    expect(sidecar.calls()).toEqual([`POST /api/v1/sessions/${SESSION}/correct`]);
    expect(JSON.parse(sidecar.sent[0]?.body ?? "{}").resolution).toBe(resolution);
    expect(where(router)).toBe(landing);
  });

  it("Cancel closes the re-target dialog and leaves the name dialog open", async () => {
    roomSidecar();
    sidecar.on("POST", `/api/v1/sessions/${SESSION}/correct`, {
      status: 409,
      json: { detail: { code: "retarget_conflict", existing: { unreadable: true }, incoming: { room_blend: 0.4 } } },
    });
    await show(`/generate?session=${SESSION}`);
    await openAndSubmit();
    expect(
      screen.getByRole("dialog", { name: "A this target profile already exists for this room" }).textContent,
    ).toContain("Can’t be read");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog", { name: /already exists/ })).toBeNull();
    expect(screen.getByText("Name this profile")).toBeTruthy();
  });
});

describe("sound off while choosing", () => {
  it("engaged and unmuted: one mute on entry, the line shown; Back to Import unmutes and goes to /import", async () => {
    roomSidecar();
    const router = await show(`/generate?session=${SESSION}`, makeStatus("engaged"));
    await tick(0);
    await tick(2000);
    expect(native.changes()).toEqual([["systemwide_set_mute", { mute: true }]]);
    expect(
      screen.getByText("Sound is off while you choose a target. You will hear the new profile on the next screen."),
    ).toBeTruthy();
    const backButton = screen.getByRole("button", { name: "← Back to Import" });
    fireEvent.click(backButton);
    fireEvent.click(backButton);
    await tick(0);
    expect(native.changes()).toEqual([
      ["systemwide_set_mute", { mute: true }],
      ["systemwide_set_mute", { mute: false }],
    ]);
    expect(where(router)).toBe("/import");
  });

  it("the page's own mute is undone on Back even when the status can no longer be read", async () => {
    roomSidecar();
    await show(`/generate?session=${SESSION}`, makeStatus("engaged"));
    await tick(0);
    native.failStatus(true);
    await tick(2000);
    expect(screen.queryByText(/Sound is off/)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "← Back to Import" }));
    await tick(0);
    expect(native.changes()).toEqual([
      ["systemwide_set_mute", { mute: true }],
      ["systemwide_set_mute", { mute: false }],
    ]);
  });

  it("a successful generation leaves it muted", async () => {
    roomSidecar();
    sidecar.on("POST", `/api/v1/sessions/${SESSION}/correct`, { json: { sonmerith_filename: "a.sonmerith" } });
    const router = await show(`/generate?session=${SESSION}`, makeStatus("engaged"));
    await tick(0);
    await openAndSubmit();
    await tick(0);
    expect(where(router)).toBe(`/audition?session=${SESSION}&profile=a.sonmerith`);
    expect(native.changes()).toEqual([["systemwide_set_mute", { mute: true }]]);
  });

  it.each<[string, SystemwideStatus, boolean, Array<[string, Record<string, unknown>]>]>([
    ["idle: nothing to mute, nothing to unmute", makeStatus("idle"), false, []],
    ["switch off: never muted", makeStatus("engaged", { flag_enabled: false }), false, []],
    [
      "already muted: the line shows, back unmutes",
      makeStatus("engaged", { mute: true }),
      true,
      [["systemwide_set_mute", { mute: false }]],
    ],
  ])("%s", async (_what, status, lineShown, afterBack) => {
    roomSidecar();
    await show(`/generate?session=${SESSION}&retarget=1`, status);
    await tick(2000);
    expect(native.changes()).toEqual([]);
    expect(document.querySelector(".gen-cut-line") !== null).toBe(lineShown);
    fireEvent.click(screen.getByRole("button", { name: "← Cancel" }));
    await tick(0);
    expect(native.changes()).toEqual(afterBack);
  });
});

describe("headphone flow", () => {
  const ADDRESS = "/generate?source=headphone&headphone=hd%2F600&hpname=HD+600&hpcond=Worn+pads";

  it("Studio preselected; the body carries studio and 0.2; lands on the Control Surface with the profile", async () => {
    sidecar.on("POST", "/api/v1/headphones/hd%2F600/generate", {
      json: { profile_filename: "hd600_studio.sonmerith" },
    });
    const router = await show(ADDRESS);
    expect(document.querySelector(".gen-summary")?.textContent).toBe(
      "Headphone: HD 600 · Worn padsSource: Curated catalogConfidence: Curated",
    );
    expect(pressed("Studio")).toBe("true");
    expect([...document.querySelectorAll("[data-card]")].map((c) => c.getAttribute("data-card"))).toEqual([
      "studio",
      "flat",
      "custom",
    ]);
    expect(screen.getByText("Configure Headphone Correction")).toBeTruthy();
    expect(screen.getByText("Headphone Character")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Create Correction$/ }));
    await tick(0);
    expect((screen.getByRole("textbox", { name: "Profile name" }) as HTMLInputElement).value).toBe(
      "HD 600 · Studio · 05 Mar 2026",
    );
    fireEvent.click(
      within(screen.getByRole("dialog", { name: "Name this profile" })).getByRole("button", {
        name: "Create Correction",
      }),
    );
    await tick(0);
    await tick(0);
    expect(sidecar.sent.map((s) => [s.method, s.path, s.body])).toEqual([
      [
        "POST",
        "/api/v1/headphones/hd%2F600/generate",
        '{"target":"studio","blend":0.2,"profile_name":"HD 600 · Studio · 05 Mar 2026"}',
      ],
    ]);
    expect(where(router)).toBe("/?profile=hd600_studio.sonmerith");
  });

  it("a name conflict resolves with Replace on the same call", async () => {
    let round = 0;
    sidecar.on("POST", "/api/v1/headphones/hd%2F600/generate", () =>
      ++round === 1
        ? {
            status: 409,
            json: {
              detail: {
                code: "name_conflict",
                message: "Exists.",
                profile_name: "Den",
                existing: { deployment_profile: "room_x", room_name: "Den" },
              },
            },
          }
        : { json: {} },
    );
    const router = await show(ADDRESS);
    await openAndSubmit();
    expect(document.querySelector(".gen-conflict-text")?.textContent).toBe(
      "Exists. Replace deletes the room profile “Den” — a room profile takes a full capture session to recreate.",
    );
    sidecar.clear();
    fireEvent.click(screen.getByRole("button", { name: "Replace" }));
    await tick(0);
    await tick(0);
    expect(sidecar.sent.map((s) => s.body)).toEqual([
      '{"target":"studio","blend":0.2,"profile_name":"HD 600 · Studio · 05 Mar 2026","resolution":"replace"}',
    ]);
    expect(where(router)).toBe("/");
  });
});

describe("custom targets", () => {
  it.each<[string, string, { status?: number; json: unknown }, string, string]>([
    [
      "a target of the other domain",
      "/generate?session=" + SESSION + "&target=warm",
      { json: { name: "Warm", domain: "headphone" } },
      "\"Warm\" is a headphone target — it can't drive a room correction. Switched to Harman; re-create the curve in this flow's Target Editor to keep it.",
      "Harman",
    ],
    [
      "a target that is gone",
      "/generate?source=headphone&headphone=h1&target=warm",
      { status: 404, json: { detail: "Not found" } },
      "The saved target for this profile no longer exists. Switched to Studio.",
      "Studio",
    ],
  ])("%s switches to the default with its message", async (_what, address, answer, message, selected) => {
    roomSidecar();
    sidecar.on("GET", "/api/v1/targets/custom/warm", answer);
    await show(address);
    expect(screen.getByRole("alert").textContent).toBe(message);
    expect(pressed(selected)).toBe("true");
    expect(pressed("Custom")).toBe("false");
  });

  it("a target of this domain names the custom card and is sent with its slug", async () => {
    roomSidecar();
    sidecar.on("GET", "/api/v1/targets/custom/warm%20one", { json: { name: "<i>Warm</i>", domain: "room" } });
    sidecar.on("POST", `/api/v1/sessions/${SESSION}/correct`, { held: true, json: {} });
    await show(`/generate?session=${SESSION}&target=warm+one`);
    expect(pressed("<i>Warm</i>")).toBe("true");
    expect(screen.getByText("Tap to edit your custom target.")).toBeTruthy();
    sidecar.clear();
    await openAndSubmit();
    expect(sidecar.sent[0]).toEqual({
      method: "PUT",
      path: `/api/v1/sessions/${SESSION}/target`,
      body: '{"target_name":"custom","custom_target_slug":"warm one"}',
    });
    expect((document.querySelector(".gen-dialog-title") as HTMLElement).textContent).toBe("Generating…");
  });

  it("the custom card opens the editor slot; Use selects the custom target by name and slug", async () => {
    roomSidecar();
    const seen: EditorProps[] = [];
    const editor = (props: EditorProps) => {
      seen.push(props);
      return null;
    };
    await show(`/generate?session=${SESSION}`, makeStatus("idle"), { editor });
    expect(seen.at(-1)).toMatchObject({ open: false, initialSlug: null, context: "room" });
    fireEvent.click(screen.getByRole("button", { name: /^Custom/ }));
    expect(seen.at(-1)).toMatchObject({ open: true, initialSlug: null, context: "room" });
    expect(pressed("Harman")).toBe("true");
    act(() => seen.at(-1)?.onUse({ name: "Night" }, "night"));
    expect(seen.at(-1)?.open).toBe(false);
    expect(pressed("Night")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: /Create Correction$/ }));
    await tick(0);
    expect((screen.getByRole("textbox", { name: "Profile name" }) as HTMLInputElement).value).toBe(
      "Night 40% · 05 Mar 2026",
    );
  });

  it("a failed read other than 404 is ignored: the custom card stays, with no message", async () => {
    roomSidecar();
    sidecar.on("GET", "/api/v1/targets/custom/custom", { status: 500, json: { detail: "boom" } });
    await show(`/generate?session=${SESSION}&target=custom`);
    expect(sidecar.calls()).toContain("GET /api/v1/targets/custom/custom");
    expect(pressed("Custom")).toBe("true");
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
