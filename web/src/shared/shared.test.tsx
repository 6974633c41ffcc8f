import { act, fireEvent, render, screen } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { capabilityTierLabel } from "./capability";
import { ConfirmDialog, type ConfirmAction } from "./ConfirmDialog";
import { computeDisplayFrame, gridLineDbs, lowcutLabel, percentile, yForDb } from "./displayFrame";
import { ExternalLinkHandler, externalAddressFor } from "./ExternalLinkHandler";
import { BRAND_MARK_DATA_URI, BRAND_MARK_SVG } from "./brand";
import { micGuideUrl, MANUAL_URL } from "./guide";
import { HeaderBar } from "./HeaderBar";
import { readStored, removeStored, writeStored } from "./storage";
import { followPosition, readTooltipsEnabled, Tooltip, TooltipProvider, useTooltips } from "./tooltips";

describe("tooltips setting", () => {
  afterEach(() => localStorage.clear());

  it.each([
    [null, true],
    ["1", true],
    ["false", true],
    ["off", true],
    ["0", false],
  ])("stored %s reads as %s", (stored, on) => {
    if (stored !== null) localStorage.setItem("sonmerith.tooltipsEnabled", stored);
    expect(readTooltipsEnabled()).toBe(on);
  });

  it("setEnabled stores 1 or 0 and every tooltip follows at once", () => {
    function Switch() {
      const { enabled, setEnabled } = useTooltips();
      return <button onClick={() => setEnabled(!enabled)}>{enabled ? "on" : "off"}</button>;
    }
    render(
      <TooltipProvider>
        <Switch />
        <Tooltip label="Tip one">
          <span>target</span>
        </Tooltip>
      </TooltipProvider>,
    );
    fireEvent.mouseEnter(screen.getByText("target").parentElement as HTMLElement);
    expect(screen.getByRole("tooltip").textContent).toBe("Tip one");
    fireEvent.click(screen.getByText("on"));
    expect(localStorage.getItem("sonmerith.tooltipsEnabled")).toBe("0");
    expect(screen.queryByRole("tooltip")).toBeNull();
    fireEvent.click(screen.getByText("off"));
    expect(localStorage.getItem("sonmerith.tooltipsEnabled")).toBe("1");
    expect(screen.getByRole("tooltip")).toBeTruthy();
  });

  it("a change from another window arrives through the storage event", () => {
    render(
      <TooltipProvider>
        <Tooltip label="Tip">
          <span>target</span>
        </Tooltip>
      </TooltipProvider>,
    );
    fireEvent.mouseEnter(screen.getByText("target").parentElement as HTMLElement);
    localStorage.setItem("sonmerith.tooltipsEnabled", "0");
    act(() => {
      window.dispatchEvent(new StorageEvent("storage", { key: "sonmerith.tooltipsEnabled" }));
    });
    expect(screen.queryByRole("tooltip")).toBeNull();
  });
});

describe("storage that throws on every access", () => {
  beforeEach(() => {
    const boom = () => {
      throw new DOMException("denied", "SecurityError");
    };
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(boom);
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(boom);
    vi.spyOn(Storage.prototype, "removeItem").mockImplementation(boom);
  });
  afterEach(() => vi.restoreAllMocks());

  it("reads give null, writes are dropped, and tooltips count as on and still show", () => {
    expect(readStored("sonmerith.updates.auto")).toBeNull();
    expect(() => writeStored("k", "v", "session")).not.toThrow();
    expect(() => removeStored("k")).not.toThrow();
    expect(readTooltipsEnabled()).toBe(true);
    render(
      <TooltipProvider>
        <Tooltip label="Still here">
          <span>target</span>
        </Tooltip>
      </TooltipProvider>,
    );
    fireEvent.mouseEnter(screen.getByText("target").parentElement as HTMLElement);
    expect(screen.getByRole("tooltip").textContent).toBe("Still here");
  });
});

describe("tooltip bubble", () => {
  it.each([[""], [undefined], [null]])("a label of %o never shows", (label) => {
    render(
      <Tooltip label={label}>
        <span>target</span>
      </Tooltip>,
    );
    fireEvent.mouseEnter(screen.getByText("target").parentElement as HTMLElement);
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it("carries its side's classes, keeps line breaks as text and hides on leave", () => {
    render(
      <Tooltip label={"<b>line one</b>\nline two"} side="bottom-end" bubbleClassName="wide" as="span">
        <span>target</span>
      </Tooltip>,
    );
    const wrapper = screen.getByText("target").parentElement as HTMLElement;
    expect(wrapper.tagName).toBe("SPAN");
    expect(wrapper.className).toBe("relative");
    fireEvent.mouseEnter(wrapper);
    const tip = screen.getByRole("tooltip");
    expect(tip.className).toBe("sonmerith-tip sonmerith-tip-bottom-end wide");
    expect(tip.textContent).toBe("<b>line one</b>\nline two");
    expect(tip.querySelector("b")).toBeNull();
    fireEvent.mouseLeave(wrapper);
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it("follow mode shows 300 ms after entering, in the body, and a pressed button hides it", () => {
    vi.useFakeTimers();
    try {
      render(
        <Tooltip label="Follow" follow>
          <span>target</span>
        </Tooltip>,
      );
      const wrapper = screen.getByText("target").parentElement as HTMLElement;
      fireEvent.mouseEnter(wrapper, { clientX: 10, clientY: 10, buttons: 0 });
      act(() => void vi.advanceTimersByTime(200));
      fireEvent.mouseMove(wrapper, { clientX: 12, clientY: 12, buttons: 0 });
      act(() => void vi.advanceTimersByTime(99));
      expect(screen.queryByRole("tooltip")).toBeNull();
      act(() => void vi.advanceTimersByTime(1));
      const tip = screen.getByRole("tooltip");
      expect(tip.className).toContain("sonmerith-tip-follow");
      expect(tip.parentElement).toBe(document.body);
      fireEvent.mouseDown(wrapper, { buttons: 1 });
      expect(screen.queryByRole("tooltip")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    [
      { x: 100, y: 100 },
      { x: 114, y: 118 },
    ],
    [
      { x: 990, y: 700 },
      { x: 776, y: 602 },
    ],
    [
      { x: 120, y: 90 },
      { x: 134, y: 8 },
    ],
    [
      { x: 200, y: 300 },
      { x: 8, y: 318 },
    ],
  ])("a follow bubble at %o sits at %o", (pointer, pos) => {
    const bubble = { width: 200, height: 80 };
    const viewport =
      pointer.y === 90
        ? { width: 1000, height: 150 }
        : pointer.x === 200
          ? { width: 300, height: 800 }
          : { width: 1000, height: 760 };
    expect(followPosition(pointer, bubble, viewport)).toEqual(pos);
  });
});

describe("confirmation dialog", () => {
  const calls: string[] = [];
  const action = (label: string, variant: ConfirmAction["variant"]): ConfirmAction => ({
    label,
    variant,
    onClick: () => calls.push(label),
  });
  beforeEach(() => calls.splice(0));

  it("renders nothing when closed", () => {
    const { container } = render(
      <ConfirmDialog open={false} title="T" message="M" actions={[action("OK", "primary")]} />,
    );
    expect(container.childNodes.length).toBe(0);
  });

  it("a danger first and a ghost second: Escape and the backdrop run the ghost, which has the focus", () => {
    render(
      <ConfirmDialog
        open
        title="Delete?"
        message="Gone for good."
        actions={[action("Delete", "danger"), action("Keep", "ghost")]}
      />,
    );
    expect(document.activeElement?.textContent).toBe("Keep");
    expect(screen.getByText("Delete").className).toContain("confirm-btn-danger");
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.mouseDown(screen.getByTestId("confirm-backdrop"));
    fireEvent.mouseDown(screen.getByText("Gone for good."));
    expect(calls).toEqual(["Keep", "Keep"]);
  });

  it("with only a primary action, Escape runs it", () => {
    render(<ConfirmDialog open title="Note" message="m" actions={[action("OK", "primary")]} />);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(calls).toEqual(["OK"]);
  });
});

describe("display frame", () => {
  const freqs = [20, 40, 60, 80, 100, 150, 200, 300, 1000, 5000, 20000, 25000];

  it("a target 10 dB below its 100-300 Hz median at 40 and 60 Hz cuts at 60 Hz; lower values do not shape the range", () => {
    const target = [-50, -10, -10, 0, 0, 0, 0, 0, 0, 0, 0, 0];
    const measured = [-80, -40, 2, 1, 0, 3, -1, 0, 2, 1, -2, 99];
    const frame = computeDisplayFrame(freqs, measured, target);
    expect(frame.lowcutHz).toBe(60);
    // From 60 Hz up the curves span -10 (the target at 60 Hz) to +3 dB.
    expect(frame.offsetDb).toBeCloseTo(-3.5);
    expect([frame.loDb, frame.hiDb]).toEqual([-15, 15]);
  });

  it.each([
    [10, -12, 12],
    [70, -30, 30],
    [16, -18, 18],
  ])("curves spanning %i dB give %i to %i", (span, lo, hi) => {
    const f = [100, 1000, 10000];
    const m = [0, span / 2, span];
    const frame = computeDisplayFrame(f, m, [null, null, null]);
    expect(frame.offsetDb).toBeCloseTo(span / 2);
    expect([frame.loDb, frame.hiDb, frame.lowcutHz]).toEqual([lo, hi, 100]);
  });

  it("handles empty and missing data", () => {
    expect(computeDisplayFrame([], [], [])).toEqual({ offsetDb: 0, loDb: -12, hiDb: 12, lowcutHz: 0 });
    expect(computeDisplayFrame([30, 50], [null, Number.NaN], [null, null])).toEqual({
      offsetDb: 0,
      loDb: -12,
      hiDb: 12,
      lowcutHz: 30,
    });
  });

  it("headphones centre on the target's 200-16000 Hz mean, else the measurement's", () => {
    const f = [100, 200, 1000, 16000, 20000];
    expect(computeDisplayFrame(f, [0, 0, 0, 0, 0], [50, 2, 4, 6, 50], "headphone")).toEqual({
      offsetDb: 4,
      loDb: -12,
      hiDb: 12,
      lowcutHz: 100,
    });
    expect(computeDisplayFrame(f, [9, 1, 2, 3, 9], [null, null, null, null, null], "headphone").offsetDb).toBe(2);
    expect(computeDisplayFrame([], [], [], "headphone")).toEqual({ offsetDb: 0, loDb: -12, hiDb: 12, lowcutHz: 0 });
  });

  it("refuses other domains and empty percentiles with their messages", () => {
    expect(() => computeDisplayFrame([1], [1], [1], "car")).toThrow(
      "unknown display domain car — expected 'room' or 'headphone'",
    );
    expect(() => percentile([], 50)).toThrow("percentile() on an empty vector — the caller must skip the curve");
    expect(percentile([4, 1, 3, 2], 50)).toBe(2.5);
  });

  it("grid lines, mapping and label", () => {
    expect(gridLineDbs(-12, 12)).toEqual([-12, -6, 0, 6, 12]);
    expect(gridLineDbs(-13, 13)).toEqual([-12, -6, 0, 6, 12]);
    expect(gridLineDbs(-30, 30)).toEqual([-24, -12, 0, 12, 24]);
    const frame = { offsetDb: 0, loDb: -12, hiDb: 12, lowcutHz: 0 };
    expect(yForDb(12, frame, 10, 110)).toBe(10);
    expect(yForDb(0, frame, 10, 110)).toBe(60);
    expect(yForDb(3, { ...frame, hiDb: -12 }, 10, 110)).toBe(10);
    expect(lowcutLabel(59.6)).toBe("below 60 Hz = system low-cut — expected rolloff");
  });
});

describe("small shared pieces", () => {
  it.each([
    ["full", "Full"],
    ["magnitude_first", "Tone"],
    ["limited", "Limited"],
    ["redo", "Redo needed"],
    ["mystery", "mystery"],
    ["toString", "toString"],
  ])("capability %s is %s", (key, label) => {
    expect(capabilityTierLabel(key)).toBe(label);
  });

  it.each([
    [undefined, `${MANUAL_URL}#cal-file-downloads`],
    ["none", `${MANUAL_URL}#other-mic`],
    ["other", `${MANUAL_URL}#other-mic`],
    ["umik 1/x", `${MANUAL_URL}#umik%201%2Fx`],
  ])("mic guide for %s", (id, url) => {
    expect(micGuideUrl(id)).toBe(url);
    expect(url.startsWith("https://") && new URL(url).pathname).toBe("/guide");
  });

  it("the brand mark file and the data address hold the same drawing", () => {
    const file = readFileSync(resolve(process.cwd(), "public/brand-mark.svg"), "utf8").trim();
    expect(file).toBe(BRAND_MARK_SVG);
    expect(atob(BRAND_MARK_DATA_URI.replace("data:image/svg+xml;base64,", ""))).toBe(file);
    expect(file).toContain('viewBox="0 0 3135 3135"');
  });

  it("the header bar: no separator without crumbs; a crumb without href is not a link; unknown status stays a class", () => {
    const { container, rerender } = render(<HeaderBar />);
    expect(container.querySelector(".breadcrumb-separator")).toBeNull();
    expect(container.querySelector("a")?.getAttribute("href")).toBe("/");
    // The mark stands beside the wordmark: the name is read once, from the link's words.
    expect(container.querySelector("img")?.getAttribute("alt")).toBe("");
    expect(screen.getByRole("link", { name: "Sonmerith" })).toBeTruthy();
    rerender(
      <HeaderBar
        breadcrumbs={[{ label: "Home", href: "/" }, { label: "Import" }]}
        progress={[
          { label: "One", status: "complete" },
          { label: "Two", status: "later" },
        ]}
      />,
    );
    expect([...container.querySelectorAll(".breadcrumb-separator")].map((e) => e.textContent)).toEqual(["›", "›"]);
    expect(screen.getByText("Import").tagName).toBe("SPAN");
    expect(screen.getByText("Import").className).toBe("breadcrumb-active");
    expect(screen.getByText("Two").className).toBe("progress-dot later");
  });
});

describe("external links", () => {
  it.each([
    ["https://sonmerith.example/guide#x", "https://sonmerith.example/guide#x"],
    ["mailto:support@sonmerith.example", "mailto:support@sonmerith.example"],
    ["http://example.test/a", "http://example.test/a"],
    ["/import", null],
    ["#top", null],
    ["javascript:void(0)", null],
  ])("a click on %s goes to the opener as %s", (href, address) => {
    document.body.replaceChildren();
    const a = document.createElement("a");
    a.setAttribute("href", href);
    const inner = document.createElement("span");
    a.append(inner);
    document.body.append(a);
    expect(externalAddressFor(inner)).toBe(address);
  });

  it("cancels the click's default action only for external links", async () => {
    const invoke = vi.fn(async () => null);
    (globalThis as { sonmerith?: unknown }).sonmerith = { invoke, channel: vi.fn(), listen: vi.fn() };
    try {
      render(
        <div>
          <ExternalLinkHandler enabled />
          <a href="mailto:support@sonmerith.example">mail</a>
          <a href="/import">import</a>
        </div>,
      );
      // Last to see each click: it notes what the handler decided, then keeps the test's
      // document from following the link (a navigation the test environment cannot do).
      const prevented: boolean[] = [];
      const lastListener = (event: MouseEvent) => {
        prevented.push(event.defaultPrevented);
        event.preventDefault();
      };
      window.addEventListener("click", lastListener);
      try {
        screen.getByText("mail").dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
        screen.getByText("import").dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
      } finally {
        window.removeEventListener("click", lastListener);
      }
      expect(prevented).toEqual([true, false]);
      expect(invoke.mock.calls).toEqual([["shell.open", { address: "mailto:support@sonmerith.example" }]]);
    } finally {
      delete (globalThis as { sonmerith?: unknown }).sonmerith;
    }
  });
});

describe("a tip the keyboard opened", () => {
  afterEach(() => vi.restoreAllMocks());

  it("shows on a keyboard focus and goes on Escape, the focus staying where it is", () => {
    const matches = Element.prototype.matches;
    vi.spyOn(Element.prototype, "matches").mockImplementation(function (this: Element, selector: string) {
      return selector === ":focus-visible" ? true : matches.call(this, selector);
    });
    render(
      <Tooltip label="Dims the output">
        <button type="button">Dim</button>
      </Tooltip>,
    );
    const button = screen.getByRole("button", { name: "Dim" });
    act(() => button.focus());
    expect(screen.getByRole("tooltip").textContent).toBe("Dims the output");
    fireEvent.keyDown(button, { key: "Escape" });
    expect(screen.queryByRole("tooltip")).toBeNull();
    expect(document.activeElement).toBe(button);
  });
});
