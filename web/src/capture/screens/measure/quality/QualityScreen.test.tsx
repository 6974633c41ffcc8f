import { fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../../../../testing/deferred";

const api = vi.hoisted(() => ({ postQualify: vi.fn() }));
vi.mock("../../../../api/captureSessions", () => api);

const { QualityScreen } = await import("./QualityScreen");
const { flush, renderScreen, rigFlow } = await import("../testing/screenRig");

const ANSWER = {
  capability: "magnitude_first",
  confidence: 0.734,
  dimensions: {
    capture_noise_score: 0.9,
    completeness: 1,
    mic_calibration: 0.6,
    repeatability: 1.3,
    timing_integrity: -0.2,
    signal_quality: 0.81,
    lr_consistency: 0.5,
    unknown_score: 0.1,
  },
  warnings: [
    "<b>P2</b> was captured over loud background noise.",
    "No mic calibration file: accuracy in the highs is reduced.",
  ],
};

const ALL = rigFlow({ screen: "3", completedPositions: ["P1", "P2", "P3"] });

describe("quality screen", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    api.postQualify.mockReset();
  });
  afterEach(() => vi.useRealTimers());

  it("qualifies the session once and shows the tier, the confidence, the seven rows and the warnings as text", async () => {
    const d = deferred<unknown>();
    api.postQualify.mockReturnValue(d.promise);
    const { forward } = renderScreen(QualityScreen, ALL);
    expect(screen.getByText("Qualifying…")).toBeTruthy();
    d.resolve(ANSWER);
    await flush();
    expect(api.postQualify).toHaveBeenCalledTimes(1);
    expect(api.postQualify).toHaveBeenCalledWith("s-1");
    expect(screen.getByRole("heading", { name: "Measurement quality" })).toBeTruthy();
    expect(screen.getByTestId("quality-summary").textContent).toBe(
      "How trustworthy your capture is — higher confidence means a more accurate correction. Tone · 0.73 confidence",
    );
    const rows = screen.getAllByTestId(/^score-/);
    expect(rows.map((r) => r.textContent)).toEqual([
      "Completeness1.00",
      "Mic calibration0.60",
      "Repeatability1.30",
      "Timing integrity-0.20",
      "Signal quality0.81",
      "L/R consistency0.50",
      "Capture noise0.90",
    ]);
    const fills = screen.getAllByTestId("quality-fill").map((f) => (f as HTMLElement).style.width);
    expect(fills).toEqual(["100%", "60%", "100%", "0%", "81%", "50%", "90%"]);
    const warnings = screen.getByTestId("quality-warnings");
    expect(warnings.textContent).toBe(ANSWER.warnings.join(""));
    expect(warnings.querySelector("b")).toBeNull();
    const next = screen.getByRole("button", { name: "Continue →" }) as HTMLButtonElement;
    expect(next.disabled).toBe(false);
    fireEvent.click(next);
    expect(forward).toHaveBeenCalledTimes(1);
    expect(screen.queryByText(/can't produce a correction/)).toBeNull();
  });

  it.each([
    ["redo", "Redo needed", true],
    ["limited", "Limited", false],
    ["full", "Full", false],
  ])("capability %s reads %s; Continue disabled %s", async (capability, label, disabled) => {
    api.postQualify.mockResolvedValue({ ...ANSWER, capability, warnings: [] });
    renderScreen(QualityScreen, ALL);
    await flush();
    expect(screen.getByText(label)).toBeTruthy();
    expect((screen.getByRole("button", { name: "Continue →" }) as HTMLButtonElement).disabled).toBe(disabled);
    expect(
      screen.queryByText(
        "This capture can't produce a correction — retake a position (or start over) before continuing.",
      ) !== null,
    ).toBe(disabled);
    expect(screen.queryByTestId("quality-warnings")).toBeNull();
  });

  it("shows only the scores present, in table order", async () => {
    api.postQualify.mockResolvedValue({ ...ANSWER, dimensions: { repeatability: 0.5, completeness: 1 } });
    renderScreen(QualityScreen, ALL);
    await flush();
    expect(screen.getAllByTestId(/^score-/).map((r) => r.getAttribute("data-testid"))).toEqual([
      "score-completeness",
      "score-repeatability",
    ]);
  });

  it("the retake dialog offers only completed positions and raises the retake for the chosen one", async () => {
    api.postQualify.mockResolvedValue(ANSWER);
    const { retake } = renderScreen(QualityScreen, rigFlow({ screen: "3", completedPositions: ["P1", "P3"] }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "↻ Retake any position" }));
    const dialog = screen.getByRole("dialog");
    expect(dialog.textContent).toContain("Retake which position?");
    expect(dialog.textContent).toContain("Other captured positions are preserved.");
    const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
    expect(button("P1 centre").disabled).toBe(false);
    expect(button("P2 +10 cm toward L").disabled).toBe(true);
    expect(button("P3 +10 cm toward R").disabled).toBe(false);
    fireEvent.click(button("P2 +10 cm toward L"));
    expect(retake).not.toHaveBeenCalled();
    fireEvent.click(button("P3 +10 cm toward R"));
    expect(retake).toHaveBeenCalledWith("P3");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("the dialog opens with the focus on its Cancel, which only closes it", async () => {
    api.postQualify.mockResolvedValue(ANSWER);
    const { retake, cancel } = renderScreen(QualityScreen, ALL);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "↻ Retake any position" }));
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Cancel" }));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(retake).not.toHaveBeenCalled();
    expect(cancel).not.toHaveBeenCalled();
  });

  it.each([
    [
      ["P1", "P3"],
      "Position P2 was cleared for a retake and hasn't been captured yet. Capture it to finish — the other positions are kept.",
      ["P2"],
    ],
    [
      ["P1"],
      "Positions P2, P3 haven't been captured yet. Capture them to finish — the other positions are kept.",
      ["P2", "P3"],
    ],
  ] as const)(
    "a refusal over missing positions with %o completed offers the missing ones",
    async (completed, note, buttons) => {
      api.postQualify.mockRejectedValue(new Error("complete all 3 positions before qualifying (missing: P2)"));
      const { retake, cancel } = renderScreen(
        QualityScreen,
        rigFlow({ screen: "3", completedPositions: [...completed] }),
      );
      await flush();
      expect(screen.getByTestId("missing-note").textContent).toBe(note);
      const captures = screen.getAllByRole("button", { name: /^Capture / });
      expect(captures.map((b) => b.textContent)).toEqual(buttons.map((p) => `Capture ${p}`));
      fireEvent.click(captures[0] as HTMLElement);
      expect(retake).toHaveBeenCalledWith(buttons[0]);
      fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
      expect(cancel).toHaveBeenCalledTimes(1);
    },
  );

  it.each([
    [new Error("complete all 3 positions before qualifying"), "complete all 3 positions before qualifying"],
    [new Error("session not found"), "session not found"],
    [new Error(""), "qualify failed"],
  ])("any other failure (%o with nothing missing) shows its text in a red box with Cancel", async (failure, text) => {
    api.postQualify.mockRejectedValue(failure);
    renderScreen(QualityScreen, ALL);
    await flush();
    expect(screen.getByTestId("quality-error").textContent).toBe(text);
    expect(screen.queryByRole("button", { name: /^Capture / })).toBeNull();
    expect(screen.getByRole("button", { name: "Cancel" })).toBeTruthy();
  });
});
