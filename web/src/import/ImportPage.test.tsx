import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../testing/deferred";

const log: Array<[string, ...unknown[]]> = [];
const api = {
  createSession: vi.fn(),
  uploadMeasurements: vi.fn(),
  uploadMicCal: vi.fn(),
  getSession: vi.fn(),
  setSessionMetadata: vi.fn(),
  setMeasurementAssignments: vi.fn(),
  qualify: vi.fn(),
};
vi.mock("../api/client", () => ({ api }));

const { ImportPage } = await import("./ImportPage");
const { RING_CIRCUMFERENCE } = await import("./QualifiedView");

const SEEDED = ["L_P1", "R_P1", "L-P2", "R P2", "P3L", "P3_R"].map((name, i) => ({
  id: `m${i + 1}`,
  name,
  channel: name.toLowerCase().includes("l") ? "L" : "R",
  position: null,
}));

const QUALIFY = {
  confidence: { overall: 0.8765, completeness: 1 },
  capability: "full",
  repeatability_l: { num_repeats: 3, passed: true },
  repeatability_r: { num_repeats: 3, passed: true },
  validation: { timing_coherent: true },
  mic_calibration: 0.5,
  repeatability: 0.9,
  timing_integrity: 0.75,
  signal_quality: 0.66,
  lr_consistency: 0.42,
  warnings: ["Low SNR on R_P1", "Q2"],
};

function record(name: string, answer: (...args: unknown[]) => unknown) {
  return (...args: unknown[]) => {
    log.push([name, ...args]);
    return answer(...args);
  };
}

let sessions = 0;
beforeEach(() => {
  log.length = 0;
  sessions = 0;
  for (const fn of Object.values(api)) fn.mockReset();
  api.createSession.mockImplementation(record("createSession", () => Promise.resolve({ id: `s-${++sessions}` })));
  api.uploadMeasurements.mockImplementation(record("uploadMeasurements", () => Promise.resolve({})));
  api.uploadMicCal.mockImplementation(record("uploadMicCal", () => Promise.resolve({})));
  api.getSession.mockImplementation(record("getSession", () => Promise.resolve({ measurements: SEEDED })));
  api.setSessionMetadata.mockImplementation(record("setSessionMetadata", () => Promise.resolve(undefined)));
  api.setMeasurementAssignments.mockImplementation(
    record("setMeasurementAssignments", () => Promise.resolve({ timing_pattern: { warnings: ["Geo 1"] } })),
  );
  api.qualify.mockImplementation(record("qualify", () => Promise.resolve(QUALIFY)));
});

function renderPage() {
  const router = createMemoryRouter(
    [
      { path: "/import", element: <ImportPage /> },
      { path: "/generate", element: <div data-testid="generate" /> },
      { path: "/", element: <div data-testid="home" /> },
    ],
    { initialEntries: ["/import"] },
  );
  render(<RouterProvider router={router} />);
  return router;
}

function file(name: string, size?: number): File {
  const f = new File(["x"], name);
  // A large file's size without building its bytes.
  if (size !== undefined) Object.defineProperty(f, "size", { value: size });
  return f;
}
const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
  });
async function pickSession(f: File) {
  fireEvent.change(screen.getByTestId("imp-session-input"), { target: { files: [f] } });
  await settle();
}
async function pickCal(f: File | null) {
  fireEvent.change(screen.getByTestId("imp-cal-input"), { target: { files: f ? [f] : [] } });
  await settle();
}
const slotText = (key: string) => screen.getByTestId(`slot-${key}`).textContent;
const confirmButton = () => screen.getByRole("button", { name: /Confirm & Qualify|Confirming…/ }) as HTMLButtonElement;
const dataTransfer = () => ({ setData: vi.fn(), getData: () => "", effectAllowed: "", files: [] });
function drag(chipId: string, slot: string) {
  const dt = dataTransfer();
  fireEvent.dragStart(screen.getByTestId(`chip-${chipId}`), { dataTransfer: dt });
  fireEvent.dragOver(screen.getByTestId(`slot-${slot}`), { dataTransfer: dt });
  fireEvent.drop(screen.getByTestId(`slot-${slot}`), { dataTransfer: dt });
}

/** The text a chip draws, without what it tells assistive technology alone. */
const chipDrawn = (id: string) =>
  Array.from(screen.getByTestId(`chip-${id}`).querySelectorAll("span:not(.sr-only)"))
    .map((span) => span.textContent)
    .join("");

describe("choosing the session file", () => {
  it("refuses a file that is not .mdat and changes nothing else", async () => {
    renderPage();
    await pickSession(file("notes.txt"));
    const box = screen.getByRole("alert");
    expect(within(box).getByText("Upload failed")).toBeTruthy();
    expect(within(box).getByText("Only .mdat files are accepted. Got: notes.txt")).toBeTruthy();
    expect(log).toEqual([]);
    expect(screen.getByTestId("trail-import").className).toBe("imp-trail-current");
  });

  it("takes only the first dropped file, whatever the case of its extension", async () => {
    renderPage();
    const first = file("Room.MDAT");
    fireEvent.drop(screen.getByTestId("imp-upload-zone"), { dataTransfer: { files: [first, file("other.mdat")] } });
    await settle();
    expect(log.map((l) => l[0])).toEqual(["createSession", "uploadMeasurements", "getSession"]);
    expect(api.uploadMeasurements).toHaveBeenCalledWith("s-1", [first]);
  });

  it("fills the six slots from the names", async () => {
    renderPage();
    await pickSession(file("room.mdat", 3 * 1024 * 1024 + 200 * 1024));
    expect(screen.getByText("6 / 6 assigned")).toBeTruthy();
    expect(screen.getByText("Confirm which measurement belongs to each capture position, then qualify.")).toBeTruthy();
    expect(screen.getByText("6 measurements")).toBeTruthy();
    expect(screen.getByText("· 3.2 MB")).toBeTruthy();
    expect(screen.getByTestId("trail-import").className).toBe("imp-trail-done");
    expect(screen.getByTestId("trail-assign").className).toBe("imp-trail-current");
    expect(screen.getByTestId("trail-qualified").className).toBe("imp-trail-later");
    expect(["P1_L", "P1_R", "P2_L", "P2_R", "P3_L", "P3_R"].map(slotText)).toEqual([
      "LL_P1",
      "RR_P1",
      "LL-P2",
      "RR P2",
      "LP3L",
      "RP3_R",
    ]);
    expect(confirmButton().disabled).toBe(false);
    expect(screen.queryByText("Assign all 6 slots to continue")).toBeNull();
  });

  it("stays on the import step without a message when the file yields no measurements", async () => {
    api.getSession.mockResolvedValueOnce({});
    renderPage();
    await pickSession(file("empty.mdat"));
    expect(
      screen.getByText("Drop your REW .mdat session file. We'll parse it and walk you through qualification."),
    ).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each([
    ["createSession", "Engine down"],
    ["uploadMeasurements", "Could not parse the session"],
    ["getSession", "Session vanished"],
  ] as const)("shows a failing %s in the upload box", async (call, message) => {
    api[call].mockRejectedValueOnce(new Error(message));
    renderPage();
    await pickSession(file("room.mdat"));
    const box = screen.getByRole("alert");
    expect(box.textContent).toBe(`Upload failed${message}`);
    expect(screen.queryByText(/assigned$/)).toBeNull();
  });

  it("shows only the second import's measurements when the first upload is held back", async () => {
    const held = deferred<unknown>();
    api.uploadMeasurements.mockImplementationOnce(record("uploadMeasurements", () => held.promise));
    api.getSession.mockImplementation(
      record("getSession", (id) =>
        Promise.resolve({ measurements: id === "s-1" ? SEEDED : [{ id: "b1", name: "Second L_P1", channel: "L" }] }),
      ),
    );
    renderPage();
    await pickSession(file("first.mdat"));
    expect(screen.getByText("Uploading and parsing measurements…")).toBeTruthy();
    await pickSession(file("second.mdat"));
    expect(screen.getByTestId("chip-b1")).toBeTruthy();
    await act(async () => held.resolve({}));
    await settle();
    expect(screen.queryByTestId("chip-m1")).toBeNull();
    expect(chipDrawn("b1")).toBe("LSecond L_P1P1_L");
    // Heard in the board's words, not as the slot key it draws.
    expect(screen.getByRole("button", { name: /^Second L_P1\s*, channel L, on CENTER L$/ })).toBe(
      screen.getByTestId("chip-b1"),
    );
    expect(screen.getByText("1 / 6 assigned")).toBeTruthy();
    expect(api.getSession.mock.calls).toEqual([["s-2"]]);
  });
});

describe("the calibration file", () => {
  it("goes up with the first import when picked before the session file", async () => {
    renderPage();
    const cal = file("mic.cal");
    await pickCal(cal);
    expect(screen.getByRole("button", { name: "mic.cal" })).toBeTruthy();
    expect(screen.getByText("✓ Loaded")).toBeTruthy();
    expect(log).toEqual([]);
    await pickSession(file("room.mdat"));
    expect(log.map((l) => l[0])).toEqual(["createSession", "uploadMeasurements", "uploadMicCal", "getSession"]);
    expect(api.uploadMicCal).toHaveBeenCalledWith("s-1", cal);
  });

  it("starts a new session when picked afterwards, and a cancelled pick removes it", async () => {
    renderPage();
    const session = file("room.mdat");
    await pickSession(session);
    expect(screen.getByRole("button", { name: "Mic cal" })).toBeTruthy();
    log.length = 0;
    const cal = file("mic.txt");
    await pickCal(cal);
    expect(log.map((l) => [l[0], l[1]])).toEqual([
      ["createSession", undefined],
      ["uploadMeasurements", "s-2"],
      ["uploadMicCal", "s-2"],
      ["getSession", "s-2"],
    ]);
    expect(api.uploadMeasurements).toHaveBeenLastCalledWith("s-2", [session]);
    expect(screen.getByRole("button", { name: "Cal ✓" })).toBeTruthy();
    log.length = 0;
    await pickCal(null);
    expect(log).toEqual([]);
    expect(screen.getByRole("button", { name: "Mic cal" })).toBeTruthy();
  });

  it("lists a failed calibration upload among the notes, after the geometry warnings", async () => {
    api.uploadMicCal.mockRejectedValueOnce(new Error("Unsupported calibration format"));
    renderPage();
    await pickCal(file("mic.cal"));
    await pickSession(file("room.mdat"));
    expect(screen.getByText("6 / 6 assigned")).toBeTruthy();
    fireEvent.click(confirmButton());
    await settle();
    const notes = screen.getByText("Notes").parentElement as HTMLElement;
    expect(
      within(notes)
        .getAllByRole("listitem")
        .map((li) => li.textContent),
    ).toEqual(["Geo 1", "Mic cal upload failed: Unsupported calibration format", "Low SNR on R_P1", "Q2"]);
  });
});

describe("the board", () => {
  it("swaps two assigned chips and highlights the slot under a dragged chip", async () => {
    renderPage();
    await pickSession(file("room.mdat"));
    const dt = dataTransfer();
    fireEvent.dragStart(screen.getByTestId("chip-m1"), { dataTransfer: dt });
    fireEvent.dragOver(screen.getByTestId("slot-P2_L"), { dataTransfer: dt });
    expect(screen.getByTestId("slot-P2_L").className).toContain("imp-slot-over");
    fireEvent.drop(screen.getByTestId("slot-P2_L"), { dataTransfer: dt });
    expect(slotText("P2_L")).toBe("LL_P1");
    expect(slotText("P1_L")).toBe("LL-P2");
    expect(chipDrawn("m1")).toBe("LL_P1P2_L");
    expect(screen.getByTestId("slot-P2_L").className).not.toContain("imp-slot-over");
    expect(screen.getByText("6 / 6 assigned")).toBeTruthy();
  });

  it("leaves the holder unassigned when an unassigned chip lands on its slot; five slots hold back confirmation", async () => {
    api.getSession.mockResolvedValueOnce({
      measurements: [...SEEDED.slice(0, 5), { id: "x", name: "Extra take", channel: "L" }],
    });
    renderPage();
    await pickSession(file("room.mdat"));
    expect(chipDrawn("x")).toBe("LExtra take");
    expect(slotText("P3_R")).toBe("R— drop —");
    expect(screen.getByText("5 / 6 assigned")).toBeTruthy();
    expect(confirmButton().disabled).toBe(true);
    expect(screen.getByText("Assign all 6 slots to continue")).toBeTruthy();
    drag("x", "P3_L");
    expect(slotText("P3_L")).toBe("LExtra take");
    expect(chipDrawn("m5")).toBe("LP3L");
    expect(screen.getByText("5 / 6 assigned")).toBeTruthy();
    drag("m5", "P3_R");
    expect(screen.getByText("6 / 6 assigned")).toBeTruthy();
    expect(confirmButton().disabled).toBe(false);
    expect(screen.queryByText("Assign all 6 slots to continue")).toBeNull();
  });

  it("a chip's menu of slots does what a drop does, from the keyboard, and gives the focus back", async () => {
    api.getSession.mockResolvedValueOnce({
      measurements: [...SEEDED.slice(0, 5), { id: "x", name: "Extra take", channel: "R" }],
    });
    renderPage();
    await pickSession(file("room.mdat"));
    const chip = screen.getByTestId("chip-x");
    expect(chip.tagName).toBe("BUTTON");
    expect(chip.getAttribute("aria-haspopup")).toBe("menu");
    fireEvent.keyDown(chip, { key: "ArrowDown" });
    const menu = screen.getByRole("menu", { name: "Assign Extra take to" });
    const slots = screen.getAllByRole("menuitemradio");
    expect(slots.map((s) => s.textContent)).toEqual([
      "P2 L+10 cm LL-P2",
      "P2 R+10 cm LR P2",
      "P1 LCENTERL_P1",
      "P1 RCENTERR_P1",
      "P3 L+10 cm RP3L",
      "P3 R+10 cm R— empty —",
    ]);
    expect(slots.every((s) => s.getAttribute("aria-checked") === "false")).toBe(true);
    expect(document.activeElement).toBe(slots[0]);
    fireEvent.keyDown(menu, { key: "End" });
    expect(document.activeElement).toBe(slots[5]);
    fireEvent.click(slots[5]!);
    expect(slotText("P3_R")).toBe("RExtra take");
    expect(screen.getByText("6 / 6 assigned")).toBeTruthy();
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(chip);
    // An assigned chip's menu opens on its own slot; a slot held by another swaps, as a drop does.
    fireEvent.click(chip);
    expect(document.activeElement).toBe(screen.getByTestId("slot-choice-P3_R"));
    expect(screen.getByTestId("slot-choice-P3_R").getAttribute("aria-checked")).toBe("true");
    fireEvent.click(screen.getByTestId("slot-choice-P1_L"));
    expect(slotText("P1_L")).toBe("LExtra take");
    expect(slotText("P3_R")).toBe("RL_P1");
    // Escape closes the menu without a change.
    fireEvent.click(chip);
    fireEvent.keyDown(screen.getByRole("menu"), { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(chip);
    // Shift+Tab closes it onto the chip, the control before it; Tab lets the browser go on from there.
    for (const shiftKey of [true, false]) {
      fireEvent.click(chip);
      const moved = fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey });
      expect(screen.queryByRole("menu")).toBeNull();
      expect(document.activeElement).toBe(chip);
      expect(moved).toBe(!shiftKey);
    }
  });

  it("shows measurement names as text", async () => {
    api.getSession.mockResolvedValueOnce({ measurements: [{ id: "h", name: "<b>L_P1</b>", channel: "L" }] });
    renderPage();
    await pickSession(file("room.mdat"));
    expect(chipDrawn("h")).toBe("L<b>L_P1</b>P1_L");
    expect(document.querySelector(".imp-chips b")).toBeNull();
  });
});

describe("confirming", () => {
  it.each([
    ["", "", null],
    ["  Studio  ", "", { room_name: "Studio", speakers: "" }],
    ["", " Pair ", { room_name: "", speakers: "Pair" }],
  ])("room %j and speakers %j send metadata %j before the assignments and qualify", async (room, speakers, meta) => {
    renderPage();
    await pickSession(file("room.mdat"));
    fireEvent.change(screen.getByLabelText("Room Name"), { target: { value: room } });
    fireEvent.change(screen.getByLabelText("Speakers"), { target: { value: speakers } });
    log.length = 0;
    fireEvent.click(confirmButton());
    await settle();
    const expected: Array<[string, ...unknown[]]> = [];
    if (meta) expected.push(["setSessionMetadata", "s-1", meta]);
    expected.push([
      "setMeasurementAssignments",
      "s-1",
      [
        { measurement_id: "m1", position: "P1", channel: "L" },
        { measurement_id: "m2", position: "P1", channel: "R" },
        { measurement_id: "m3", position: "P2", channel: "L" },
        { measurement_id: "m4", position: "P2", channel: "R" },
        { measurement_id: "m5", position: "P3", channel: "L" },
        { measurement_id: "m6", position: "P3", channel: "R" },
      ],
    ]);
    expected.push(["qualify", "s-1"]);
    expect(log).toEqual(expected);
    // The body's key order is part of what the sidecar receives.
    if (meta) expect(Object.keys(log[0]?.[2] as object)).toEqual(["room_name", "speakers"]);
  });

  it("a file with an extra sweep: the qualified line counts the six slots assigned, not the seven sweeps", async () => {
    const seven = [
      ...SEEDED.map((m, i) => ({ ...m, position: `P${Math.floor(i / 2) + 1}` })),
      { id: "m7", name: "L_P1 again", channel: "L", position: "P1" },
    ];
    api.getSession.mockImplementation(record("getSession", () => Promise.resolve({ measurements: seven })));
    renderPage();
    await pickSession(file("room.mdat"));
    expect(screen.getByText("6 / 6 assigned")).toBeTruthy();
    fireEvent.click(confirmButton());
    await settle();
    expect(screen.getByText("6 positions assigned")).toBeTruthy();
    expect(screen.getByTestId("tile-Positions").textContent).toBe("Positions3L + 3R6 measurements total");
  });

  it("shows the summary and continues to the generate page", async () => {
    const router = renderPage();
    await pickSession(file("room.mdat"));
    fireEvent.change(screen.getByLabelText("Room Name"), { target: { value: "Den" } });
    const held = deferred<unknown>();
    api.qualify.mockImplementationOnce(record("qualify", () => held.promise));
    const cont = screen.getByRole("button", { name: "Continue to Generate →" }) as HTMLButtonElement;
    expect(cont.disabled).toBe(true);
    fireEvent.click(confirmButton());
    await settle();
    expect(confirmButton().textContent).toBe("Confirming…");
    expect(confirmButton().disabled).toBe(true);
    expect(screen.getByText("Capture-geometry warning")).toBeTruthy();
    await act(async () => held.resolve(QUALIFY));
    await settle();

    expect(screen.getByText("Qualification complete — review the result and continue to Generate.")).toBeTruthy();
    expect(screen.getByText("6 positions assigned")).toBeTruthy();
    expect(screen.getByText("· Den")).toBeTruthy();
    expect(screen.getByTestId("imp-confidence").textContent).toBe("0.88");
    const ring = screen.getByTestId("imp-ring-fill");
    expect(ring.getAttribute("stroke-dasharray")).toBe("327");
    expect(Number(ring.getAttribute("stroke-dashoffset"))).toBeCloseTo(RING_CIRCUMFERENCE * (1 - 0.8765), 6);
    expect(screen.getByText("Full").className).toContain("badge-green");
    expect(screen.getByTestId("tile-Positions").textContent).toBe("Positions3L + 3R6 measurements total");
    expect(screen.getByTestId("tile-Repeatability").textContent).toBe("RepeatabilityPassedPer-channel spread");
    expect(screen.getByTestId("tile-Freq Range").textContent).toBe("Freq Range20–24k HzSpeaker rolloff: —");
    expect(screen.getByTestId("tile-Sample Rate").textContent).toBe("Sample Rate48 kHz1M points per sweep");
    expect(screen.getByTestId("bar-lr_consistency").textContent).toBe("L/R consistency0.42");
    expect(screen.getByTestId("bar-mic_cal").textContent).toBe("Mic Cal0.50");
    const notes = screen.getByText("Notes").parentElement as HTMLElement;
    expect(
      within(notes)
        .getAllByRole("listitem")
        .map((li) => li.textContent),
    ).toEqual(["Geo 1", "Low SNR on R_P1", "Q2"]);

    fireEvent.click(screen.getByRole("button", { name: "Continue to Generate →" }));
    await settle();
    expect(router.state.location.pathname).toBe("/generate");
    expect(router.state.location.search).toBe("?session=s-1");
  });

  it("shows at most six notes", async () => {
    api.qualify.mockResolvedValueOnce({ ...QUALIFY, warnings: ["a", "b", "c", "d", "e", "f", "g"] });
    renderPage();
    await pickSession(file("room.mdat"));
    fireEvent.click(confirmButton());
    await settle();
    const notes = screen.getByText("Notes").parentElement as HTMLElement;
    expect(
      within(notes)
        .getAllByRole("listitem")
        .map((li) => li.textContent),
    ).toEqual(["Geo 1", "a", "b", "c", "d", "e"]);
  });

  it.each([
    ["a failing qualify", () => api.qualify.mockRejectedValueOnce(new Error("Qualify exploded")), "Qualify exploded"],
    [
      "an assignments answer without timing_pattern",
      () => api.setMeasurementAssignments.mockResolvedValueOnce({}),
      "The engine's answer has no timing pattern warnings.",
    ],
    [
      "a qualify answer without warnings",
      () => api.qualify.mockResolvedValueOnce({ ...QUALIFY, warnings: undefined }),
      "The engine's answer has no warnings.",
    ],
  ])("keeps the board and shows the error on %s", async (_, arrange, message) => {
    renderPage();
    await pickSession(file("room.mdat"));
    drag("m1", "P2_L");
    arrange();
    fireEvent.click(confirmButton());
    await settle();
    const box = screen.getByRole("alert");
    expect(box.textContent).toBe(`Error${message}`);
    expect(slotText("P2_L")).toBe("LL_P1");
    expect(confirmButton().disabled).toBe(false);
    expect((screen.getByRole("button", { name: "Continue to Generate →" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("each step change moves the focus to the line of the new step, from the file's choice, Confirm and Edit", async () => {
    renderPage();
    const line = (text: string) => screen.getByText(text, { selector: ".imp-subtitle" });
    await pickSession(file("room.mdat"));
    expect(document.activeElement).toBe(
      line("Confirm which measurement belongs to each capture position, then qualify."),
    );
    act(() => confirmButton().focus());
    fireEvent.click(confirmButton());
    await settle();
    expect(document.activeElement).toBe(line("Qualification complete — review the result and continue to Generate."));
    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    expect(document.activeElement).toBe(
      line("Confirm which measurement belongs to each capture position, then qualify."),
    );
  });

  it("returns to the board's automatic assignment on Edit", async () => {
    renderPage();
    await pickSession(file("room.mdat"));
    drag("m1", "P2_L");
    fireEvent.click(confirmButton());
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    expect(slotText("P1_L")).toBe("LL_P1");
    expect(slotText("P2_L")).toBe("LL-P2");
    expect((screen.getByRole("button", { name: "Continue to Generate →" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("drops a confirmation's answer when a newer import has started meanwhile", async () => {
    renderPage();
    await pickSession(file("room.mdat"));
    const held = deferred<unknown>();
    api.qualify.mockImplementationOnce(record("qualify", () => held.promise));
    fireEvent.click(confirmButton());
    await settle();
    await pickCal(file("mic.cal"));
    await act(async () => held.resolve(QUALIFY));
    await settle();
    expect(screen.getByText("6 / 6 assigned")).toBeTruthy();
    expect(screen.queryByText("Measurement Confidence")).toBeNull();
  });
});

describe("leaving", () => {
  it("goes back to the Control Surface", async () => {
    const router = renderPage();
    expect(screen.getByText("New Profile").getAttribute("href")).toBe("/");
    expect([...document.querySelectorAll(".progress-dot")].map((d) => [d.textContent, d.className])).toEqual([
      ["Import", "progress-dot active"],
      ["Generate", "progress-dot upcoming"],
      ["Audition", "progress-dot upcoming"],
    ]);
    fireEvent.click(screen.getByRole("button", { name: "← Back to Control Surface" }));
    await settle();
    expect(router.state.location.pathname).toBe("/");
  });
});
