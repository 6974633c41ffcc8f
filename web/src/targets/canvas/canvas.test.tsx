import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PopupField, TargetBand, ZoneName } from "../model/types";
import { ZONE_ORDER } from "../model/zones";
import {
  cardPlacement,
  chartHeightFor,
  cursorStart,
  cursorZone,
  dbForY,
  doubleClickDecision,
  dragStep,
  fieldDecision,
  formatHz,
  formatSignedDb,
  hzForX,
  keyFrequencyStep,
  keyGain,
  plotRectFor,
  tickLabel,
  wheelQ,
  xForHz,
  yForDb,
  type DragStart,
} from "./canvasRules";
import { TargetEditorCanvas, type TargetEditorCanvasProps } from "./TargetEditorCanvas";

const P = plotRectFor(1060)!;

describe("canvas arithmetic", () => {
  it("lays the plot inside the margins and maps both axes both ways", () => {
    expect(P).toEqual({ left: 40, top: 20, width: 1000, height: 352 });
    expect(xForHz(20, P)).toBe(40);
    expect(xForHz(20000, P)).toBeCloseTo(1040, 9);
    expect(hzForX(xForHz(1234, P), P)).toBeCloseTo(1234, 6);
    expect(hzForX(0, P)).toBe(20);
    expect(hzForX(5000, P)).toBe(20000);
    expect(yForDb(8, P)).toBe(20);
    expect(yForDb(-8, P)).toBe(372);
    expect(dbForY(yForDb(2.5, P), P)).toBeCloseTo(2.5, 9);
    expect(dbForY(-100, P)).toBe(8);
    expect(plotRectFor(0)).toBeNull();
  });

  it.each([
    [20, "20"],
    [1000, "1k"],
    [2000, "2k"],
    [10000, "10k"],
  ])("tick %d reads %s", (hz, label) => expect(tickLabel(hz)).toBe(label));

  it.each([
    [35.4, "35"],
    [999.4, "999"],
    [1500, "1.5k"],
    [9999, "10.0k"],
    [14140, "14k"],
  ])("card frequency %d reads %s", (hz, text) => expect(formatHz(hz)).toBe(text));

  it.each([
    [0, "+0.0"],
    [2.46, "+2.5"],
    [-3, "\u22123.0"],
  ])("signed gain %d reads %s", (db, text) => expect(formatSignedDb(db)).toBe(text));

  it.each([
    [50, { top: 70, transform: "translateX(-50%)" }],
    [200, { top: 184, transform: "translate(-50%, -100%)" }],
  ])("a card for a point at y %d", (y, placement) =>
    expect(cardPlacement(300, y, 800)).toMatchObject({ left: 300, ...placement }),
  );

  it.each([
    [40, "translate(0, -100%)"],
    [300, "translate(-50%, -100%)"],
    [760, "translate(-100%, -100%)"],
  ])("a card for a point at x %d of an 800 px chart stays inside it", (x, transform) =>
    expect(cardPlacement(x, 200, 800)).toMatchObject({ left: x, transform }),
  );

  const dragOf = (zone: ZoneName, gain: number, occupied: ZoneName[]): DragStart => ({
    zone,
    startX: xForHz(35, P),
    startY: yForDb(gain, P) + 4,
    startGain: gain,
    q: 0.8,
    occupied: new Set(occupied),
  });

  it.each<[string, DragStart, number, number, object]>([
    [
      "stops a Sub band at 59.99 Hz before an occupied Bass Punch",
      dragOf("sub", 0, ["bass_punch"]),
      100,
      3,
      { zone: "sub", fcHz: 59.99, gainDb: 3, zoneChange: null },
    ],
    [
      "stops a Warmth band at 120 Hz before an occupied Bass Punch below",
      dragOf("warmth", 0, ["bass_punch"]),
      80,
      -2,
      { zone: "warmth", fcHz: 120, zoneChange: null },
    ],
    [
      "hops a Warmth band into a free Body",
      dragOf("warmth", 1, []),
      300,
      1,
      { zone: "body", zoneChange: { from: "warmth", to: "body" } },
    ],
    ["clamps the gain at +6", dragOf("sub", 0, []), 40, 7.5, { gainDb: 6 }],
  ])("drag %s", (_n, d, hz, gain, expected) => {
    const step = dragStep(d, { x: xForHz(hz, P), y: yForDb(gain, P) + 4 }, P);
    expect(step).toMatchObject(expected);
    if (!("fcHz" in expected)) expect(step.fcHz).toBeCloseTo(hz, 6);
  });

  const full: TargetBand[] = ZONE_ORDER.map((zone) => ({ zone, gainDb: 0, q: 0.7 }));
  it.each([
    ["below 20 Hz", [], 19, 1, { kind: "none" }],
    ["in an occupied zone", [{ zone: "warmth", gainDb: 0, q: 0.7 }], 200, 1, { kind: "select", zone: "warmth" }],
    ["with all eight bands, even in an occupied zone", full, 300, 1, { kind: "full" }],
    ["in a free zone", [], 200, 2.46, { kind: "add", zone: "warmth", gainDb: 2.5, fcHz: 200 }],
    ["far above +6", [], 200, 7.9, { kind: "add", gainDb: 6 }],
  ])("double-click %s", (_n, bands, f, g, expected) => {
    expect(doubleClickDecision(bands as TargetBand[], f, g)).toMatchObject(expected);
  });

  it.each([
    [0.7, 100, 0.65],
    [0.7, -100, 0.75],
    [1.0, -1, 1.0],
    [0.5, 1, 0.5],
  ])("wheel on q %d with delta %d gives %d", (q, delta, out) => expect(wheelQ(q, delta)).toBe(out));

  const presence: TargetBand = { zone: "presence", gainDb: 1, q: 0.7 };
  const withVocals = [presence, { zone: "vocals", gainDb: 0, q: 0.7 } as TargetBand];
  it.each<[PopupField, string, "Enter" | "Tab", object]>([
    ["hz", "1500", "Enter", { kind: "occupied", label: "Vocals" }],
    ["hz", "1500", "Tab", { kind: "occupied", label: "Vocals" }],
    ["hz", "3000.4", "Enter", { kind: "commit", value: 3000.4 }],
    ["hz", "99999", "Enter", { kind: "commit", value: 20000 }],
    ["hz", "abc", "Enter", { kind: "cancel" }],
    ["hz", "", "Enter", { kind: "cancel" }],
    ["db", "7", "Enter", { kind: "commit", value: 6 }],
    ["db", "-2.46", "Enter", { kind: "commit", value: -2.5 }],
    ["db", "-2.46", "Tab", { kind: "commit", value: -2.46 }],
    ["q", "0.333", "Enter", { kind: "commit", value: 0.5 }],
    ["q", "0.777", "Tab", { kind: "commit", value: 0.777 }],
    ["q", "0.777", "Enter", { kind: "commit", value: 0.78 }],
  ])("typing into %s %j with %s", (field, text, key, expected) => {
    expect(fieldDecision(field, text, presence, withVocals, key)).toEqual(expected);
  });
});

describe("canvas gestures", () => {
  const calls: Array<[string, ...unknown[]]> = [];
  let latestBands: TargetBand[] = [];

  function Harness({ initial, editing = null }: { initial: TargetBand[]; editing?: PopupField | null }) {
    const [bands, setBands] = useState(initial);
    const [selected, setSelected] = useState<ZoneName | null>(null);
    const [field, setField] = useState<PopupField | null>(editing);
    latestBands = bands;
    const cb =
      (name: string) =>
      (...args: unknown[]) =>
        calls.push([name, ...args]);
    const props: TargetEditorCanvasProps = {
      bands,
      previewCurve: null,
      synthesizedCurve: null,
      referenceCurve: null,
      compareCurve: null,
      showReference: true,
      showCompare: false,
      selectedZone: selected,
      editingField: field,
      onAddBand: (zone, gainDb, fcHz) => {
        cb("add")(zone, gainDb, fcHz);
        setBands((b) => [...b, { zone, gainDb, q: 0.7, fcHz }]);
        setSelected(zone);
      },
      onUpdateBand: (zone, updates) => {
        cb("update")(zone, updates);
        setBands((b) => b.map((x) => (x.zone === zone ? { ...x, ...updates } : x)));
      },
      onDeleteBand: (zone) => {
        cb("delete")(zone);
        setBands((b) => b.filter((x) => x.zone !== zone));
      },
      onSelectBand: (zone) => {
        cb("select")(zone);
        setSelected(zone);
      },
      onQChange: (zone, q) => cb("q")(zone, q),
      onDragEnd: (zone) => cb("dragEnd")(zone),
      onZoneChange: (from, to, fcHz, gainDb) => {
        cb("zoneChange")(from, to);
        setBands((b) => [
          ...b.filter((x) => x.zone !== from),
          { zone: to, gainDb, q: b.find((x) => x.zone === from)!.q, fcHz },
        ]);
        setSelected(to);
      },
      onStartEdit: (f) => {
        cb("startEdit")(f);
        setField(f);
      },
      onCommitField: (f, v) => {
        cb("commit")(f, v);
        setField(null);
      },
      onCancelEdit: () => {
        cb("cancel")();
        setField(null);
      },
    };
    return <TargetEditorCanvas {...props} />;
  }

  const at = (hz: number, db: number) => ({ clientX: xForHz(hz, P), clientY: yForDb(db, P) });

  beforeEach(() => {
    calls.length = 0;
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockReturnValue({
      left: 0,
      top: 0,
      width: 1060,
      height: 400,
      right: 1060,
      bottom: 400,
      x: 0,
      y: 0,
      toJSON: () => ({}),
    } as DOMRect);
  });
  afterEach(() => {
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it("double-click in a free zone adds a band there at the pointer's gain with q 0.7", () => {
    render(<Harness initial={[]} />);
    fireEvent.doubleClick(screen.getByTestId("target-chart"), at(180, 2.04));
    expect(calls[0]![0]).toBe("add");
    expect(calls[0]![1]).toBe("warmth");
    expect(calls[0]![2]).toBe(2);
    expect(calls[0]![3] as number).toBeCloseTo(180, 6);
    expect(latestBands).toHaveLength(1);
    expect(screen.getByTestId("band-popup").textContent).toContain("Warmth");
    expect(screen.getByTestId("band-popup").textContent).toContain("180 Hz · +2.0 dB · Q 0.70");
  });

  it("a ninth band shows the note 30 px above the pointer for 2000 ms and adds nothing", () => {
    vi.useFakeTimers();
    render(<Harness initial={ZONE_ORDER.map((zone) => ({ zone, gainDb: 0, q: 0.7 }))} />);
    fireEvent.doubleClick(screen.getByTestId("target-chart"), at(300, 3));
    const note = screen.getByText("All 8 bands used — delete one to add another");
    expect(note.style.top).toBe(`${yForDb(3, P) - 30}px`);
    expect(latestBands).toHaveLength(8);
    expect(calls).toEqual([]);
    act(() => vi.advanceTimersByTime(1999));
    expect(screen.getByText("All 8 bands used — delete one to add another")).toBeTruthy();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText("All 8 bands used — delete one to add another")).toBeNull();
  });

  it("double-click in an occupied zone selects its band; on a node it selects that node", () => {
    render(<Harness initial={[{ zone: "body", gainDb: 0, q: 0.7 }]} />);
    fireEvent.doubleClick(screen.getByTestId("target-chart"), at(300, 4));
    fireEvent.doubleClick(screen.getByTestId("node-body"), at(355, 0));
    expect(calls.filter((c) => c[0] !== "select" || c[1] !== null)).toEqual([
      ["select", "body"],
      ["select", "body"],
    ]);
    expect(latestBands).toHaveLength(1);
  });

  it("drags a Sub band toward an occupied Bass Punch: the centre stops at 59.99 Hz, the gain follows", () => {
    render(
      <Harness
        initial={[
          { zone: "sub", gainDb: 0, q: 0.7 },
          { zone: "bass_punch", gainDb: 1, q: 0.7, fcHz: 85 },
        ]}
      />,
    );
    fireEvent.mouseDown(screen.getByTestId("node-sub"), { ...at(35, 0), button: 0 });
    fireEvent.mouseMove(document, at(100, 3));
    fireEvent.mouseUp(document);
    const sub = latestBands.find((b) => b.zone === "sub")!;
    expect(sub.fcHz).toBe(59.99);
    expect(sub.gainDb).toBe(3);
    expect(calls.filter((c) => c[0] === "zoneChange")).toEqual([]);
    expect(calls.at(-1)).toEqual(["dragEnd", "sub"]);
  });

  it("drags a Warmth band into a free Body: it moves there with its gain and q and stays selected", () => {
    render(<Harness initial={[{ zone: "warmth", gainDb: 2, q: 0.9 }]} />);
    fireEvent.mouseDown(screen.getByTestId("node-warmth"), { ...at(175, 2), button: 0 });
    fireEvent.mouseMove(document, at(300, 2));
    fireEvent.mouseMove(document, at(320, 2.5));
    fireEvent.mouseUp(document);
    fireEvent.click(screen.getByTestId("target-chart"));
    expect(latestBands).toHaveLength(1);
    expect(latestBands[0]).toMatchObject({ zone: "body", gainDb: 2.5, q: 0.9 });
    expect(latestBands[0]!.fcHz).toBeCloseTo(320, 6);
    expect(calls.filter((c) => c[0] === "zoneChange")).toEqual([["zoneChange", "warmth", "body"]]);
    expect(calls.at(-1)).toEqual(["dragEnd", "body"]);
    expect(screen.getByTestId("band-popup").textContent).toContain("Body");
  });

  it("the wheel over a node changes q and stops the page scrolling", () => {
    render(<Harness initial={[{ zone: "vocals", gainDb: 0, q: 1.0 }]} />);
    const up = new WheelEvent("wheel", { deltaY: -100, bubbles: true, cancelable: true });
    screen.getByTestId("node-vocals").dispatchEvent(up);
    expect(up.defaultPrevented).toBe(true);
    const down = new WheelEvent("wheel", { deltaY: 100, bubbles: true, cancelable: true });
    screen.getByTestId("node-vocals").dispatchEvent(down);
    expect(calls).toEqual([
      ["q", "vocals", 1.0],
      ["q", "vocals", 0.95],
    ]);
  });

  it("a click on a node selects it; a click on the chart clears the selection", () => {
    render(<Harness initial={[{ zone: "air", gainDb: 0, q: 0.7 }]} />);
    fireEvent.click(screen.getByTestId("node-air"));
    fireEvent.click(screen.getByTestId("target-chart"));
    expect(calls).toEqual([
      ["select", "air"],
      ["select", null],
    ]);
  });

  it("hovering a free zone previews the point with its values", () => {
    render(<Harness initial={[]} />);
    fireEvent.mouseMove(screen.getByTestId("target-chart"), at(1500, -2.04));
    expect(screen.getByTestId("hover-preview")).toBeTruthy();
    expect(screen.getByText("1.5k Hz · \u22122.0 dB · Q 0.70")).toBeTruthy();
    expect(screen.getByText("Double-click to drop this point, then drag it to shape the sound.")).toBeTruthy();
  });

  /** The canvas with its legend row: the chart area starts `legend` px below the canvas's top. */
  const layOut = (legend: number, areaHeight = 400) => {
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      const chart = this.tagName.toLowerCase() === "svg" || this.classList.contains("target-chart-area");
      const top = chart ? 100 + legend : 100;
      const height = chart ? areaHeight : areaHeight + legend;
      return {
        left: 0,
        top,
        width: 1060,
        height,
        right: 1060,
        bottom: top + height,
        x: 0,
        y: top,
        toJSON: () => ({}),
      } as DOMRect;
    });
  };

  it.each([[0], [16], [23]])(
    "with a legend %d px tall the pointer is read where the chart draws: +3 dB under the pointer is +3.0",
    (legend) => {
      layOut(legend);
      render(<Harness initial={[]} />);
      const chart = screen.getByTestId("target-chart");
      const onLine = { clientX: xForHz(175, P), clientY: 100 + legend + yForDb(3, P) };
      fireEvent.mouseMove(chart, onLine);
      const ring = screen.getByTestId("hover-preview").querySelector("circle")!;
      expect(Number(ring.getAttribute("cy"))).toBeCloseTo(yForDb(3, P), 6);
      expect(screen.getByText("175 Hz · +3.0 dB · Q 0.70")).toBeTruthy();
      fireEvent.doubleClick(chart, onLine);
      expect(calls[0]).toEqual(["add", "warmth", 3, expect.closeTo(175, 6)]);
      const node = screen.getByTestId("node-warmth");
      expect(Number(node.getAttribute("cy"))).toBeCloseTo(yForDb(3, P), 6);
      expect(screen.getByTestId("band-popup").textContent).toContain("175 Hz · +3.0 dB · Q 0.70");
    },
  );

  it("a taller editor gives the chart all its height, and the pointer follows the taller scale", () => {
    layOut(16, 600);
    const tall = plotRectFor(1060, 600)!;
    expect(tall.height).toBe(552);
    render(<Harness initial={[]} />);
    const chart = screen.getByTestId("target-chart");
    expect(chart.getAttribute("height")).toBe("600");
    fireEvent.doubleClick(chart, { clientX: xForHz(1000, tall), clientY: 116 + yForDb(-4.5, tall) });
    expect(calls[0]).toEqual(["add", "vocals", -4.5, expect.closeTo(1000, 6)]);
    expect(Number(screen.getByTestId("node-vocals").getAttribute("cy"))).toBeCloseTo(yForDb(-4.5, tall), 6);
  });

  it("from the keyboard the chart's cursor walks the zones and the gain, and Enter drops a band that takes the focus", () => {
    render(<Harness initial={[{ zone: "sub", gainDb: 0, q: 0.7 }]} />);
    const chart = screen.getByRole("application", { name: "Target curve" });
    expect(chart.tabIndex).toBe(0);
    expect(document.getElementById(chart.getAttribute("aria-describedby")!)!.textContent).toMatch(/Enter adds a band/);
    act(() => chart.focus());
    // The first zone without a band, at 0 dB.
    expect(screen.getByTestId("hover-preview")).toBeTruthy();
    expect(screen.getByText("85 Hz · +0.0 dB · Q 0.70")).toBeTruthy();
    for (const key of ["ArrowRight", "ArrowUp", "ArrowUp", "ArrowDown", "ArrowUp"]) fireEvent.keyDown(chart, { key });
    fireEvent.keyDown(chart, { key: "ArrowUp", shiftKey: true });
    expect(screen.getByText("175 Hz · +2.0 dB · Q 0.70")).toBeTruthy();
    fireEvent.keyDown(chart, { key: "Enter" });
    expect(calls.filter((c) => c[0] === "add")).toEqual([["add", "warmth", 2, 175]]);
    expect(document.activeElement).toBe(screen.getByTestId("node-warmth"));
    expect(screen.getByTestId("node-warmth").getAttribute("aria-label")).toBe("Warmth band: 175 Hz, +2.0 dB, Q 0.70");
  });

  it("the chart's keyboard cursor is told in a polite live region: zone, values and what Enter does", () => {
    render(<Harness initial={[{ zone: "sub", gainDb: 0, q: 0.7 }]} />);
    const chart = screen.getByRole("application", { name: "Target curve" });
    const words = screen.getByTestId("cursor-words");
    expect(words.getAttribute("aria-live")).toBe("polite");
    expect(chart.contains(words)).toBe(true);
    act(() => chart.focus());
    fireEvent.keyDown(chart, { key: "ArrowRight" });
    fireEvent.keyDown(chart, { key: "ArrowUp" });
    expect(words.textContent).toBe("Warmth preview: 175 Hz, +0.5 dB, Q 0.70. Enter adds a band.");
    fireEvent.keyDown(chart, { key: "ArrowLeft" });
    fireEvent.keyDown(chart, { key: "ArrowLeft" });
    expect(words.textContent).toMatch(/^Sub band: .* Hz, \+0\.0 dB, Q 0\.70\. Enter selects it\.$/);
    act(() => chart.blur());
    expect(words.textContent).toBe("");
  });

  it("a band's keys step its gain and centre as a drag would, hop it into a free zone, and Delete gives the focus to the chart", () => {
    render(
      <Harness
        initial={[
          { zone: "warmth", gainDb: 1, q: 0.7 },
          { zone: "presence", gainDb: 0, q: 0.7 },
        ]}
      />,
    );
    let node = screen.getByTestId("node-warmth");
    act(() => node.focus());
    expect(calls).toEqual([["select", "warmth"]]);
    fireEvent.keyDown(node, { key: "ArrowUp" });
    fireEvent.keyDown(node, { key: "ArrowUp", shiftKey: true });
    fireEvent.keyDown(node, { key: "PageDown" });
    fireEvent.keyDown(node, { key: "ArrowDown" });
    expect(latestBands.find((b) => b.zone === "warmth")!.gainDb).toBe(1);
    fireEvent.keyDown(node, { key: "ArrowRight", shiftKey: true });
    fireEvent.keyDown(node, { key: "ArrowRight", shiftKey: true });
    // Past 250 Hz the band moves into the free Body zone, with the focus.
    node = screen.getByTestId("node-body");
    expect(document.activeElement).toBe(node);
    expect(latestBands.find((b) => b.zone === "body")!.fcHz).toBeCloseTo(175 * 2 ** (2 / 3), 9);
    expect(calls.filter((c) => c[0] === "zoneChange")).toEqual([["zoneChange", "warmth", "body"]]);
    fireEvent.keyDown(node, { key: "ArrowLeft" });
    expect(latestBands.find((b) => b.zone === "body")!.fcHz).toBeCloseTo(175 * 2 ** (2 / 3 - 1 / 24), 9);
    fireEvent.keyDown(node, { key: "Delete" });
    expect(calls.at(-1)).toEqual(["delete", "body"]);
    expect(latestBands.map((b) => b.zone)).toEqual(["presence"]);
    expect(document.activeElement).toBe(screen.getByRole("application", { name: "Target curve" }));
  });

  it("typing a frequency in an occupied zone shows the error for 1500 ms and leaves the band", () => {
    vi.useFakeTimers();
    render(
      <Harness
        initial={[
          { zone: "vocals", gainDb: 0, q: 0.7 },
          { zone: "presence", gainDb: 1, q: 0.7 },
        ]}
      />,
    );
    fireEvent.click(screen.getByTestId("node-presence"));
    fireEvent.click(screen.getByText("3.2k Hz"));
    const field = screen.getByLabelText("Edit frequency") as HTMLInputElement;
    expect(field.value).toBe("3160");
    fireEvent.change(field, { target: { value: "1500" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(screen.getByText("Vocals is occupied")).toBeTruthy();
    act(() => vi.advanceTimersByTime(1499));
    expect(screen.getByText("Vocals is occupied")).toBeTruthy();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText("Vocals is occupied")).toBeNull();
    expect(calls.filter((c) => c[0] === "commit")).toEqual([]);
    expect(calls.at(-1)).toEqual(["cancel"]);
  });

  it("Tab commits without rounding and edits the next field; Escape cancels", () => {
    render(<Harness initial={[{ zone: "air", gainDb: 1, q: 0.7 }]} />);
    fireEvent.click(screen.getByTestId("node-air"));
    fireEvent.click(screen.getByText("+1.0 dB"));
    let field = screen.getByLabelText("Edit gain") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "7" } });
    fireEvent.keyDown(field, { key: "Tab" });
    field = screen.getByLabelText("Edit Q") as HTMLInputElement;
    expect(field.value).toBe("0.70");
    fireEvent.change(field, { target: { value: "0.777" } });
    fireEvent.keyDown(field, { key: "Tab" });
    field = screen.getByLabelText("Edit frequency") as HTMLInputElement;
    fireEvent.keyDown(field, { key: "Escape" });
    expect(calls.filter((c) => c[0] !== "select")).toEqual([
      ["startEdit", "db"],
      ["commit", "db", 6],
      ["startEdit", "q"],
      ["commit", "q", 0.777],
      ["startEdit", "hz"],
      ["cancel"],
    ]);
  });

  // The harness keeps its bands: a committed value reads as it did.
  it.each([
    ["Enter", ["commit", "db", 2]],
    ["Escape", ["cancel"]],
  ])("%s ends the edit with the focus on the edited value, never on nothing", (key, last) => {
    render(<Harness initial={[{ zone: "air", gainDb: 1, q: 0.7 }]} />);
    fireEvent.click(screen.getByTestId("node-air"));
    fireEvent.click(screen.getByRole("button", { name: "+1.0 dB" }));
    const field = screen.getByRole("textbox", { name: "Edit gain" });
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: "2" } });
    fireEvent.keyDown(field, { key });
    expect(calls.at(-1)).toEqual(last);
    expect(screen.queryByRole("textbox")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "+1.0 dB" }));
  });

  it("Shift+Tab edits the value before, the other way round from Tab", () => {
    render(<Harness initial={[{ zone: "air", gainDb: 1, q: 0.7 }]} />);
    fireEvent.click(screen.getByTestId("node-air"));
    fireEvent.click(screen.getByRole("button", { name: "+1.0 dB" }));
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Edit gain" }), { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "Edit frequency" }));
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Edit frequency" }), { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "Edit Q" }));
  });
});

describe("the keyboard's steps", () => {
  const band = (zone: ZoneName, fcHz?: number): TargetBand => ({ zone, gainDb: 1, q: 0.7, fcHz });

  it.each<[string, TargetBand, TargetBand[], number, { zone: ZoneName; fcHz: number; hop: boolean }]>([
    [
      "a twenty-fourth of an octave up inside its zone",
      band("warmth"),
      [],
      1 / 24,
      { zone: "warmth", fcHz: 175 * 2 ** (1 / 24), hop: false },
    ],
    [
      "a third of an octave up into a free zone",
      band("warmth", 220),
      [],
      1 / 3,
      { zone: "body", fcHz: 220 * 2 ** (1 / 3), hop: true },
    ],
    [
      "up to the edge of an occupied zone",
      band("sub", 55),
      [band("bass_punch")],
      1 / 3,
      { zone: "sub", fcHz: 59.99, hop: false },
    ],
    [
      "down to the edge of an occupied zone",
      band("body", 260),
      [band("warmth")],
      -1 / 3,
      { zone: "body", fcHz: 250, hop: false },
    ],
    ["never below 20 Hz", band("sub", 21), [], -1 / 3, { zone: "sub", fcHz: 20, hop: false }],
    ["never above 20 kHz", band("sheen", 19000), [], 1 / 3, { zone: "sheen", fcHz: 20000, hop: false }],
  ])("a band's centre moves %s", (_what, moving, others, octaves, expected) => {
    const step = keyFrequencyStep(moving, [moving, ...others], octaves);
    expect(step.zone).toBe(expected.zone);
    expect(step.fcHz).toBeCloseTo(expected.fcHz, 9);
    expect(step.zoneChange !== null).toBe(expected.hop);
  });

  it("a gain step rounds to 0.1 dB and stays within ±6 dB; the cursor starts on the first free zone", () => {
    expect(keyGain(1.04, 0.1)).toBe(1.1);
    expect(keyGain(5.95, 1)).toBe(6);
    expect(keyGain(-5.5, -1)).toBe(-6);
    expect(cursorStart([])).toEqual({ zone: "sub", gainDb: 0 });
    expect(cursorStart([band("sub"), band("bass_punch")])).toEqual({ zone: "warmth", gainDb: 0 });
    expect(cursorZone("sub", -1)).toBe("sub");
    expect(cursorZone("air", 1)).toBe("sheen");
    expect(cursorZone("sheen", 1)).toBe("sheen");
  });

  it("the chart takes all the height it is given, down to 180 px; 400 px before it is measured", () => {
    expect(chartHeightFor(0)).toBe(400);
    expect(chartHeightFor(Number.NaN)).toBe(400);
    expect(chartHeightFor(281)).toBe(281);
    expect(chartHeightFor(120)).toBe(180);
    expect(chartHeightFor(620)).toBe(620);
  });
});
