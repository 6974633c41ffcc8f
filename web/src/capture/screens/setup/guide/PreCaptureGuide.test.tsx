import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PreCaptureGuide } from "./PreCaptureGuide";

const KEY = "sonmerith.capture.guideDismissed.v1";

function open() {
  const onComplete = vi.fn();
  const onExit = vi.fn();
  render(<PreCaptureGuide onComplete={onComplete} onExit={onExit} />);
  return { onComplete, onExit };
}

const litDots = () => screen.getAllByTestId("guide-dot").filter((d) => d.classList.contains("lit")).length;

describe("pre-capture guide", () => {
  afterEach(() => localStorage.clear());

  it("walks its two pages and completes from the last", () => {
    const { onComplete, onExit } = open();
    expect(screen.getByTestId("guide-progress").textContent).toBe("1 of 2");
    expect(screen.getByRole("heading").textContent).toBe("What you'll need");
    expect(screen.getByText("Four things. Gather them now and the rest is guided.")).toBeTruthy();
    expect(screen.getByText("About 15 quiet minutes")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "← Back" })).toBeNull();
    expect(litDots()).toBe(1);

    fireEvent.click(screen.getByRole("button", { name: "Next →" }));
    expect(screen.getByTestId("guide-progress").textContent).toBe("2 of 2");
    expect(screen.getByRole("heading").textContent).toBe("Why a measurement mic");
    expect(screen.getByText("Common ones: miniDSP UMIK-1, Dayton Audio EMM-6, Behringer ECM8000.")).toBeTruthy();
    expect(screen.getByRole("img", { name: "Mic placement" })).toBeTruthy();
    expect(litDots()).toBe(2);
    expect(screen.getByTestId("guide-connector").classList.contains("lit")).toBe(true);

    fireEvent.click(screen.getByRole("button", { name: "← Back" }));
    expect(screen.getByTestId("guide-progress").textContent).toBe("1 of 2");
    fireEvent.click(screen.getByRole("button", { name: "Next →" }));
    fireEvent.click(screen.getByRole("button", { name: "Start setup →" }));
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(onExit).not.toHaveBeenCalled();
  });

  it("Skip completes at once without writing the flag; Cancel exits", () => {
    const { onComplete, onExit } = open();
    expect(screen.getByRole("button", { name: "Skip →" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Skip →" }));
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem(KEY)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Leave the capture flow" }));
    expect(onExit).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["1", true],
    ["true", false],
  ])("a stored flag %s starts the box checked: %s", (stored, checked) => {
    localStorage.setItem(KEY, stored);
    open();
    expect((screen.getByRole("checkbox", { name: "Don't show this again" }) as HTMLInputElement).checked).toBe(checked);
  });

  it("checking writes 1 and unchecking leaves no key", () => {
    open();
    const box = screen.getByRole("checkbox", { name: "Don't show this again" });
    fireEvent.click(box);
    expect(localStorage.getItem(KEY)).toBe("1");
    fireEvent.click(box);
    expect(localStorage.getItem(KEY)).toBeNull();
  });
});
