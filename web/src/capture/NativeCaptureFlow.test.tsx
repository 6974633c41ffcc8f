import { act, fireEvent, render, screen } from "@testing-library/react";
import { createMemoryRouter, RouterProvider, useLocation } from "react-router";
import { StrictMode, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ScreenProps } from "./flow/screenProps";
import type { ScreenId } from "./flow/flowState";

vi.mock("../api/boot", () => ({ apiBase: () => "http://sidecar" }));

const { NativeCaptureFlow } = await import("./NativeCaptureFlow");

const FLOW_KEY = "sonmerith.capture.flow.v2";

// ---- a sidecar whose answers the test gives, one request at a time ----

interface Request {
  method: string;
  path: string;
  body: unknown;
  respond(status: number, body?: string, statusText?: string): Promise<void>;
  fail(error: Error): Promise<void>;
}

let requests: Request[] = [];

beforeEach(() => {
  requests = [];
  sessionStorage.clear();
  localStorage.clear();
  vi.stubGlobal(
    "fetch",
    vi.fn(
      (url: string, init: RequestInit = {}) =>
        new Promise<Response>((resolve, reject) => {
          const settle = async (fn: () => void) => {
            await act(async () => {
              fn();
            });
          };
          requests.push({
            method: init.method ?? "GET",
            path: url.replace("http://sidecar", ""),
            body: init.body,
            respond: (status, body = "{}", statusText = "") =>
              settle(() => resolve(new Response(status === 204 ? null : body, { status, statusText }))),
            fail: (error) => settle(() => reject(error)),
          });
        }),
    ),
  );
});

afterEach(() => {
  vi.unstubAllGlobals();
});

const sent = () => requests.map((r) => `${r.method} ${r.path}`);
const last = () => requests[requests.length - 1] as Request;
const stored = () => {
  const text = sessionStorage.getItem(FLOW_KEY);
  return text === null ? null : (JSON.parse(text) as Record<string, unknown>);
};
const store = (state: Record<string, unknown>) => sessionStorage.setItem(FLOW_KEY, JSON.stringify(state));

// ---- screens that report what they were given and raise every request ----

function TestScreen({ flow, update, forward, back, cancel, retake, fail }: ScreenProps) {
  const [clicks, setClicks] = useState(0);
  return (
    <div>
      <p data-testid="screen">{flow.screen}</p>
      <p data-testid="held">{flow.completedPositions.join(",")}</p>
      <button onClick={() => setClicks(clicks + 1)}>{`clicked ${clicks}`}</button>
      <button onClick={forward}>forward</button>
      <button onClick={back}>back</button>
      <button onClick={cancel}>screen cancel</button>
      <button onClick={() => retake("P2")}>retake P2</button>
      <button onClick={() => fail("the meter broke")}>fail</button>
      <button onClick={() => update({ micGainLevelDb: -21.5 })}>set level</button>
    </div>
  );
}

const ALL: ScreenId[] = [
  "1.1",
  "1.2",
  "1.3",
  "1.3b",
  "1.4",
  "1.5",
  "1.6",
  "1.7",
  "2.P1.pos",
  "2.P1",
  "2.P2.pos",
  "2.P2",
  "2.P3.pos",
  "2.P3",
  "3",
];
const screens = Object.fromEntries(ALL.map((id) => [id, TestScreen]));

function Where() {
  const location = useLocation();
  return <p data-testid="where">{location.pathname + location.search}</p>;
}

function open(which: Partial<Record<ScreenId, typeof TestScreen>> = screens, strict = false) {
  const router = createMemoryRouter(
    [
      { path: "/capture", element: <NativeCaptureFlow screens={which} /> },
      { path: "*", element: <Where /> },
    ],
    { initialEntries: ["/capture"] },
  );
  const page = <RouterProvider router={router} />;
  return render(strict ? <StrictMode>{page}</StrictMode> : page);
}

const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
const shown = () => screen.getByTestId("screen").textContent;

const RESUMED = { sessionId: "s1", guideDone: true };

describe("opening", () => {
  it("creates a session in the background while the guide shows, then starts at 1.1", async () => {
    open();
    expect(screen.getByRole("heading", { name: "Before you start" })).toBeTruthy();
    expect(sent()).toEqual(["POST /api/v1/capture/sessions"]);
    await last().respond(200, '{"session_id":"cap-1"}');
    click("Start setup →");
    expect(screen.getByText("Step 1 of 8 — Setup")).toBeTruthy();
    expect(shown()).toBe("1.1");
    expect(stored()).toMatchObject({ sessionId: "cap-1", screen: "1.1", guideDone: true });
  });

  it("shows Starting… after the guide until the session exists", async () => {
    open();
    click("Start setup →");
    expect(screen.getByText("Starting…")).toBeTruthy();
    expect(screen.queryByText(/^Step /)).toBeNull();
    await last().respond(200, '{"session_id":"cap-1"}');
    expect(shown()).toBe("1.1");
  });

  it.each<[string, () => void, boolean]>([
    ["nothing set", () => undefined, true],
    ["the dismissal flag set", () => localStorage.setItem("sonmerith.capture.guideDismissed.v1", "1"), false],
    [
      "the dismissal flag stored as true",
      () => localStorage.setItem("sonmerith.capture.guideDismissed.v1", "true"),
      true,
    ],
    ["tooltips switched off", () => localStorage.setItem("sonmerith.tooltipsEnabled", "0"), false],
  ])("with %s the guide shows: %s", async (_name, arrange, guide) => {
    arrange();
    open();
    expect(screen.queryByRole("heading", { name: "Before you start" }) !== null).toBe(guide);
    if (!guide) {
      expect(screen.getByText("Starting…")).toBeTruthy();
      expect(stored()).toMatchObject({ guideDone: true, sessionId: null });
    }
  });

  it("creates one session when effects run twice", async () => {
    localStorage.setItem("sonmerith.capture.guideDismissed.v1", "1");
    open(screens, true);
    expect(sent()).toEqual(["POST /api/v1/capture/sessions"]);
    await last().respond(200, '{"session_id":"cap-1"}');
    expect(shown()).toBe("1.1");
  });

  it("resumes a stored session at its screen without a new request", () => {
    store({ ...RESUMED, screen: "2.P2", completedPositions: ["P1"] });
    open();
    expect([shown(), screen.getByTestId("held").textContent]).toEqual(["2.P2", "P1"]);
    expect(screen.getByText("Step 2 of 3 — Capture")).toBeTruthy();
    expect(sent()).toEqual([]);
  });

  it("opens a state stored without guideDone past the guide", () => {
    store({ sessionId: "s1", screen: "1.4" });
    open();
    expect(shown()).toBe("1.4");
  });

  it("replaces unusable stored text with the initial state and saves it", () => {
    sessionStorage.setItem(FLOW_KEY, "not json");
    open();
    expect(stored()).toMatchObject({ screen: "1.1", sessionId: null, guideDone: false });
  });

  it("shows a placeholder for a screen it was not given", () => {
    store({ ...RESUMED, screen: "1.5" });
    open({});
    expect(screen.getByRole("heading", { name: "Screen 1.5" })).toBeTruthy();
    click("Next →");
    expect(screen.getByRole("heading", { name: "Screen 1.6" })).toBeTruthy();
  });
});

describe("header", () => {
  it.each<[ScreenId, string, string[]]>([
    ["1.3b", "Step 4 of 8 — Setup", ["Setup active", "Capture", "Qualify"]],
    ["2.P3.pos", "Step 3 of 3 — Capture", ["Setup active", "Capture active", "Qualify"]],
    ["3", "Step 1 of 1 — Qualify", ["Setup active", "Capture active", "Qualify active"]],
  ])("on %s reads %s with dots %o", (id, caption, dots) => {
    store({ ...RESUMED, screen: id });
    const { container } = open();
    expect(screen.getByText(caption)).toBeTruthy();
    expect(screen.getAllByRole("img").map((d) => d.getAttribute("aria-label"))).toEqual(dots);
    expect([...container.querySelectorAll(".capture-stage-connector")].map((c) => c.classList.contains("lit"))).toEqual(
      dots.slice(0, 2).map((d) => d.endsWith("active")),
    );
    expect(screen.getByRole("button", { name: "Cancel capture" }).textContent).toBe("× Cancel");
  });
});

describe("moving through the screens", () => {
  it("walks the setup screens forward and back, each visit starting afresh", () => {
    store({ ...RESUMED, screen: "1.1" });
    open();
    const path = [shown()];
    for (let i = 0; i < 6; i++) {
      click("forward");
      path.push(shown());
    }
    expect(path).toEqual(["1.1", "1.2", "1.3", "1.3b", "1.4", "1.5", "1.6"]);
    click("clicked 0");
    click("back");
    expect([shown(), screen.getByRole("button", { name: /^clicked/ }).textContent]).toEqual(["1.5", "clicked 0"]);
    expect(stored()).toMatchObject({ screen: "1.5" });
  });

  it("saves stage 1 with its exact body and goes to P1 with the positions the sidecar holds", async () => {
    store({
      ...RESUMED,
      screen: "1.7",
      inputDeviceId: "usb-in",
      outputDeviceId: "usb-out",
      inputChannel: 0,
      outputChannelL: 0,
      outputChannelR: 1,
      micCal: { micId: "ecm8000", modelLabel: "Behringer ECM8000", source: "generic", filename: null, serial: null },
    });
    open();
    click("set level");
    click("forward");
    click("forward");
    expect(sent()).toEqual(["PUT /api/v1/capture/sessions/s1/stage1"]);
    expect(last().body).toBe(
      '{"audio_config":{"input_device":"usb-in","output_device":"usb-out","sample_rate":48000,"input_channel":0,' +
        '"output_channel_l":0,"output_channel_r":1},"stage_1_state":{"mic_cal_path":"","mic_input_channel":0,' +
        '"mic_model_detected":"Behringer ECM8000","mic_id":"ecm8000","mic_cal_source":"generic","mic_gain_level_db":-21.5}}',
    );
    expect(shown()).toBe("1.7");
    await last().respond(200, '{"completed_positions":["P2"]}');
    expect([shown(), screen.getByTestId("held").textContent]).toEqual(["2.P1", "P2"]);
  });

  it.each<[string, (r: Request) => Promise<void>, string]>([
    [
      "a refusal with detail",
      (r) => r.respond(422, '{"detail":"audio_config.input_device is missing"}'),
      "audio_config.input_device is missing",
    ],
    ["a failure without a message", (r) => r.fail(new Error("")), "stage1 save failed"],
  ])("a stage-1 save failing with %s shows the error view and stays on 1.7", async (_name, answer, message) => {
    store({ ...RESUMED, screen: "1.7" });
    open();
    click("forward");
    await answer(last());
    expect(screen.getByRole("heading", { name: "Capture flow error" })).toBeTruthy();
    expect(screen.getByText(message)).toBeTruthy();
    expect(stored()).toMatchObject({ screen: "1.7" });
  });

  it("a stage-1 answer arriving after the user went back changes nothing", async () => {
    store({ ...RESUMED, screen: "1.7" });
    open();
    click("forward");
    click("back");
    await last().respond(200, '{"completed_positions":["P1"]}');
    expect([shown(), screen.getByTestId("held").textContent]).toEqual(["1.6", ""]);
  });

  it.each<[ScreenId, string[], ScreenId, string]>([
    ["2.P1", [], "2.P2.pos", "P1"],
    ["2.P2", ["P1"], "2.P3.pos", "P1,P2"],
    ["2.P3", ["P1", "P2"], "3", "P1,P2,P3"],
    ["2.P2", ["P1", "P2", "P3"], "2.P3.pos", "P1,P2,P3"],
  ])("a capture completed on %s with %o goes to %s holding %s", (id, held, next, after) => {
    store({ ...RESUMED, screen: id, completedPositions: held });
    open();
    click("forward");
    expect([shown(), screen.getByTestId("held").textContent]).toEqual([next, after]);
  });

  it("continues from the quality screen to the generate page and keeps the flow", () => {
    store({ ...RESUMED, sessionId: "cap/7", screen: "3", completedPositions: ["P1", "P2", "P3"] });
    open();
    click("forward");
    expect(screen.getByTestId("where").textContent).toBe("/generate?session=cap%2F7");
    expect(stored()).toMatchObject({ screen: "3", sessionId: "cap/7" });
  });
});

describe("retakes", () => {
  it("a position not held goes straight to its centering without a request", () => {
    store({ ...RESUMED, screen: "2.P2", completedPositions: ["P1"] });
    open();
    click("retake P2");
    expect(shown()).toBe("2.P2.pos");
    expect(sent()).toEqual([]);
  });

  it.each<[string, (r: Request) => Promise<void>]>([
    ["deleted", (r) => r.respond(200, "{}")],
    ["refused with 404 and no detail", (r) => r.respond(404, "{}")],
    ["not yet captured", (r) => r.respond(404, '{"detail":"position not yet captured"}')],
  ])("a held position %s is removed and its centering shown", async (_name, answer) => {
    store({ ...RESUMED, screen: "3", completedPositions: ["P1", "P2", "P3"] });
    open();
    click("retake P2");
    expect(sent()).toEqual(["DELETE /api/v1/capture/sessions/s1/positions/P2"]);
    expect(shown()).toBe("3");
    await answer(last());
    expect([shown(), screen.getByTestId("held").textContent]).toEqual(["2.P2.pos", "P1,P3"]);
    click("back");
    expect(shown()).toBe("2.P1");
  });

  it("the quality screen's request for a position not held still clears it on the sidecar", async () => {
    store({ ...RESUMED, screen: "3", completedPositions: ["P1", "P3"] });
    open();
    click("retake P2");
    expect(sent()).toEqual(["DELETE /api/v1/capture/sessions/s1/positions/P2"]);
    expect(shown()).toBe("3");
    await last().respond(404, '{"detail":"position not yet captured"}');
    expect([shown(), screen.getByTestId("held").textContent]).toEqual(["2.P2.pos", "P1,P3"]);
  });

  it("a deletion answered after the flow moved on changes nothing", async () => {
    store({ ...RESUMED, screen: "2.P2", completedPositions: ["P1", "P2"] });
    open();
    click("retake P2");
    click("retake P2");
    click("forward");
    expect(sent()).toEqual(["DELETE /api/v1/capture/sessions/s1/positions/P2"]);
    await last().respond(200, "{}");
    expect([shown(), screen.getByTestId("held").textContent]).toEqual(["2.P3.pos", "P1,P2"]);
  });

  it.each<[string, (r: Request) => Promise<void>, string]>([
    ["a refusal", (r) => r.respond(500, '{"detail":"disk full"}'), "disk full"],
    ["a failure without a message", (r) => r.fail(new Error("")), "retake failed"],
  ])("%s of the deletion shows the error view and keeps the flow", async (_name, answer, message) => {
    store({ ...RESUMED, screen: "2.P2", completedPositions: ["P1", "P2"] });
    open();
    click("retake P2");
    await answer(last());
    expect(screen.getByText(message)).toBeTruthy();
    expect(stored()).toMatchObject({ screen: "2.P2", completedPositions: ["P1", "P2"] });
  });

  it("back from P1's centering goes to the quality screen when positions are held, else to 1.7", () => {
    store({ ...RESUMED, screen: "2.P1.pos", completedPositions: ["P3"] });
    const first = open();
    click("back");
    expect(shown()).toBe("3");
    first.unmount();
    store({ ...RESUMED, screen: "2.P1.pos", completedPositions: [] });
    open();
    click("back");
    expect(shown()).toBe("1.7");
  });
});

describe("cancel and discard", () => {
  it.each(["Cancel capture", "screen cancel"])("%s asks first; Keep going stays", (button) => {
    store({ ...RESUMED, screen: "1.4" });
    open();
    click(button);
    const dialog = screen.getByRole("dialog", { name: "Cancel this capture?" });
    expect(dialog.textContent).toContain("Any captured positions will be discarded.");
    click("Keep going");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(shown()).toBe("1.4");
  });

  it("Discard capture removes the stored flow, goes to / and sends nothing", () => {
    store({ ...RESUMED, screen: "2.P2", completedPositions: ["P1"] });
    open();
    click("Cancel capture");
    click("Discard capture");
    expect(screen.getByTestId("where").textContent).toBe("/");
    expect(sessionStorage.getItem(FLOW_KEY)).toBeNull();
    expect(sent()).toEqual([]);
  });

  it("leaving from the guide discards, and a session created afterwards writes nothing back", async () => {
    open();
    click("Cancel — leave the capture flow");
    expect(screen.getByTestId("where").textContent).toBe("/");
    expect(sessionStorage.getItem(FLOW_KEY)).toBeNull();
    await last().respond(200, '{"session_id":"late"}');
    expect(sessionStorage.getItem(FLOW_KEY)).toBeNull();
    expect(sent()).toEqual(["POST /api/v1/capture/sessions"]);
  });
});

describe("error view", () => {
  it.each<[string, (r: Request) => Promise<void>, string]>([
    ["a refusal", (r) => r.respond(503, '{"detail":"sidecar busy"}'), "sidecar busy"],
    ["an answer without an id", (r) => r.respond(200, "{}"), "failed to create session"],
    ["a failure without a message", (r) => r.fail(new Error("")), "failed to create session"],
  ])("a session creation failing with %s shows its text; Try again creates again", async (_name, answer, message) => {
    localStorage.setItem("sonmerith.capture.guideDismissed.v1", "1");
    open();
    await answer(last());
    expect(screen.getByRole("heading", { name: "Capture flow error" })).toBeTruthy();
    expect(screen.getByText(message)).toBeTruthy();
    click("↻ Try again");
    expect(sent()).toEqual(["POST /api/v1/capture/sessions", "POST /api/v1/capture/sessions"]);
    await last().respond(200, '{"session_id":"cap-2"}');
    expect(shown()).toBe("1.1");
  });

  it("a screen's failure shows it; Try again with a session sends nothing and returns", () => {
    store({ ...RESUMED, screen: "1.6" });
    open();
    click("fail");
    expect(screen.getByText("the meter broke")).toBeTruthy();
    click("↻ Try again");
    expect(shown()).toBe("1.6");
    expect(sent()).toEqual([]);
  });

  it("Back to Control Surface asks the same question and discards", () => {
    store({ ...RESUMED, screen: "1.6" });
    open();
    click("fail");
    click("Back to Control Surface");
    expect(screen.getByRole("dialog", { name: "Cancel this capture?" })).toBeTruthy();
    click("Discard capture");
    expect(screen.getByTestId("where").textContent).toBe("/");
    expect(sessionStorage.getItem(FLOW_KEY)).toBeNull();
  });
});
