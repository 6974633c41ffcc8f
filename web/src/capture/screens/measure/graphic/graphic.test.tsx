import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PositionGraphic } from "./PositionGraphic";
import { TypedText } from "./TypedText";

function reducedMotion(on: boolean) {
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: on && query === "(prefers-reduced-motion: reduce)",
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
  }));
}

describe("typed text", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  const shownText = () => (screen.getByRole("heading").firstChild as HTMLElement).textContent;
  const cursor = () => screen.getByRole("heading").querySelector(".typed-cursor");

  it("reveals one character every 26 ms behind a cursor, labelled with the whole text", async () => {
    const { rerender } = render(<TypedText text="Centre your mic" />);
    expect(screen.getByRole("heading", { name: "Centre your mic" })).toBeTruthy();
    expect(shownText()).toBe("");
    await act(async () => vi.advanceTimersByTimeAsync(26 * 6));
    expect(shownText()).toBe("Centre");
    expect(cursor()?.textContent).toBe("▌");
    await act(async () => vi.advanceTimersByTimeAsync(26 * 9));
    expect(shownText()).toBe("Centre your mic");
    expect(cursor()).toBeNull();
    rerender(<TypedText text="Position the mic" />);
    await act(async () => vi.advanceTimersByTimeAsync(26 * 3));
    expect(shownText()).toBe("Pos");
  });

  it("shows the whole text at once under reduced motion", () => {
    reducedMotion(true);
    render(<TypedText text="Centre your mic" />);
    expect(shownText()).toBe("Centre your mic");
    expect(cursor()).toBeNull();
  });
});

describe("position graphic", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    [0.36, 0, "centering", "162.40", "#479AFF", "0.4 cm to go"],
    [-30, 0, "centering", "14.00", "#ef4444", "30.0 cm to go"],
    [-4, -10, "centering", "133.33", "#f59f00", "6.0 cm to go"],
    [10, 10, "capture-p3", "226.67", "#479AFF", "P3 — 10 cm right of the sweet-spot"],
  ] as const)("mic at %d cm, target %d (%s): x %s, %s, %s", (mic, target, mode, x, colour, caption) => {
    render(<PositionGraphic mode={mode} micCm={mic} targetCm={target} />);
    const img = screen.getByRole("img");
    expect(img.getAttribute("data-mic-x")).toBe(x);
    expect(img.getAttribute("data-mic-colour")).toBe(colour);
    expect(screen.getByText(caption)).toBeTruthy();
  });

  it("runs chevrons toward the target in centering mode only, still under reduced motion", () => {
    const { rerender, container } = render(<PositionGraphic mode="centering" micCm={6} targetCm={0} />);
    expect(container.querySelector(".pg-chevrons-moving")?.querySelectorAll("path").length).toBe(2);
    rerender(<PositionGraphic mode="capture-p1" micCm={6} targetCm={0} />);
    expect(container.querySelector(".pg-chevrons")).toBeNull();
    reducedMotion(true);
    const still = render(<PositionGraphic mode="centering" micCm={6} targetCm={0} />);
    expect(still.container.querySelector(".pg-chevrons")).not.toBeNull();
    expect(still.container.querySelector(".pg-chevrons-moving")).toBeNull();
  });
});
