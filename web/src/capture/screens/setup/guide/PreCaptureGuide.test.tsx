import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PreCaptureGuide } from "./PreCaptureGuide";

const KEY = "sonmerith.capture.guideDismissed.v1";

function open() {
  const onComplete = vi.fn();
  const onExit = vi.fn();
  render(<PreCaptureGuide complete={onComplete} exit={onExit} />);
  return { onComplete, onExit };
}

// Text queries keep this suite quick on a busy machine; the buttons are found by their words.
const button = (text: string): HTMLElement => screen.getByText(text).closest("button") as HTMLElement;

const litDots = () => screen.getAllByTestId("guide-dot").filter((d) => d.classList.contains("lit")).length;

describe("pre-capture guide", () => {
  afterEach(() => localStorage.clear());

  it("walks its two pages and completes from the last", () => {
    const { onComplete, onExit } = open();
    expect(screen.getByTestId("guide-progress").textContent).toBe("1 of 2");
    expect(screen.getByTestId("guide-title").textContent).toBe("What you'll need");
    expect(screen.getByText("Four things. Gather them now and the rest is guided.")).toBeTruthy();
    expect(screen.getByText("About 15 quiet minutes")).toBeTruthy();
    expect(screen.queryByText("← Back")).toBeNull();
    expect(litDots()).toBe(1);

    fireEvent.click(button("Next →"));
    expect(screen.getByTestId("guide-progress").textContent).toBe("2 of 2");
    expect(screen.getByTestId("guide-title").textContent).toBe("Why a measurement mic");
    expect(screen.getByText("Common ones: miniDSP UMIK-1, Dayton Audio EMM-6, Behringer ECM8000.")).toBeTruthy();
    expect(screen.getByText("Mic placement")).toBeTruthy();
    expect(litDots()).toBe(2);
    expect(screen.getByTestId("guide-connector").classList.contains("lit")).toBe(true);

    fireEvent.click(button("← Back"));
    expect(screen.getByTestId("guide-progress").textContent).toBe("1 of 2");
    fireEvent.click(button("Next →"));
    fireEvent.click(button("Start setup →"));
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(onExit).not.toHaveBeenCalled();
  });

  it("Skip completes at once without writing the flag; Cancel exits", () => {
    const { onComplete, onExit } = open();
    expect(button("Skip →")).toBeTruthy();
    fireEvent.click(button("Skip →"));
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem(KEY)).toBeNull();
    fireEvent.click(screen.getByLabelText("Cancel — leave the capture flow"));
    expect(onExit).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["1", true],
    ["true", false],
  ])("a stored flag %s starts the box checked: %s", (stored, checked) => {
    localStorage.setItem(KEY, stored);
    open();
    expect((screen.getByLabelText("Don't show this again") as HTMLInputElement).checked).toBe(checked);
  });

  it("checking writes 1 and unchecking leaves no key", () => {
    open();
    const box = screen.getByLabelText("Don't show this again");
    fireEvent.click(box);
    expect(localStorage.getItem(KEY)).toBe("1");
    fireEvent.click(box);
    expect(localStorage.getItem(KEY)).toBeNull();
  });
});
