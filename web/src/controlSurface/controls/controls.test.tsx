import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TIP_CORRECTION_TURN_OFF, TIP_CORRECTION_TURN_ON } from "../../shared/tips";
import type { DriverStatus, OutputOption } from "../../systemwide/types";
import { makeStatus, USB } from "../../systemwide/testing/nativeRig";
import { CorrectionPill, DivergenceNote } from "./CorrectionPill";
import { quantiseGain } from "./gainRules";
import { IntensityRail } from "./IntensityRail";
import { LevelMeters } from "./LevelMeters";
import { CORRECTION_AT_REST_NOTE, MonitoringControls } from "../../systemwide/monitoring/MonitoringControls";
import { TRIM_HINT_NO_RANGE } from "../../systemwide/monitoring/monitorRules";
import { OutputGainKnob } from "./OutputGainKnob";
import { OutputMenu } from "./OutputMenu";
import { levelAt, dragPosition } from "./railRules";

// jsdom has no PointerEvent; without one the pointer's coordinates never reach the handlers.
if (typeof window.PointerEvent === "undefined") {
  class PointerEventShim extends MouseEvent {
    readonly pointerId: number;
    constructor(type: string, init: PointerEventInit = {}) {
      super(type, init);
      this.pointerId = init.pointerId ?? 1;
    }
  }
  (window as unknown as { PointerEvent: typeof MouseEvent }).PointerEvent = PointerEventShim;
}

const healthy: DriverStatus = { installed: true, healthy: true };
const sick: DriverStatus = { installed: true, healthy: false };

function tooltipOf(element: HTMLElement): string | null {
  fireEvent.mouseEnter(element.closest(".relative") as HTMLElement);
  const tip = screen.queryByRole("tooltip");
  return tip ? tip.textContent : null;
}

describe("correction pill", () => {
  it.each([
    [
      "engaged",
      false,
      healthy,
      false,
      "Live",
      "stop",
      "Sonmerith Audio — systemwide correction is live on Room A. Click to stop.",
    ],
    [
      "engaged",
      true,
      healthy,
      false,
      "Bypassed",
      "stop",
      "Sonmerith Audio — systemwide correction is engaged but bypassed on Room A. Click to stop.",
    ],
    ["idle", false, healthy, false, "Off", "start", "Sonmerith Audio — systemwide correction is off. Click to start."],
    ["idle", false, null, false, "Off", "start", "Sonmerith Audio — systemwide correction is off. Click to start."],
    [
      "engaged",
      false,
      sick,
      false,
      "Driver issue",
      "click to stop",
      "Sonmerith Audio driver problem while routed — click to stop and hand the audio back to your real output. See Settings.",
    ],
    [
      "idle",
      false,
      sick,
      false,
      "Driver issue",
      "audio on real output",
      "Sonmerith Audio driver problem — your audio is safe on the real output. See Settings.",
    ],
    ["idle", false, healthy, true, "Engaging…", null, "Sonmerith Audio — systemwide correction."],
    ["engaged", false, healthy, true, "Reverting…", null, "Sonmerith Audio — systemwide correction."],
  ] as const)(
    "routing %s, bypassed %s, driver %o, busy %s reads %s",
    (routing, bypassed, driver, busy, word, hint, tip) => {
      const onClick = vi.fn();
      render(
        <CorrectionPill
          status={makeStatus(routing)}
          driver={driver}
          busy={busy}
          bypassed={bypassed}
          engagedName="Room A"
          onClick={onClick}
        />,
      );
      const pill = screen.getByTestId("correction-pill");
      expect(pill.textContent).toBe(word + (hint ?? ""));
      expect(tooltipOf(pill)).toBe(tip);
      fireEvent.click(pill);
      expect(onClick).toHaveBeenCalledTimes(1);
    },
  );

  it("an engaged tooltip without a name leaves the name out", () => {
    render(
      <CorrectionPill
        status={makeStatus("engaged")}
        driver={healthy}
        busy={false}
        bypassed={false}
        engagedName=""
        onClick={() => undefined}
      />,
    );
    expect(tooltipOf(screen.getByTestId("correction-pill"))).toBe(
      "Sonmerith Audio — systemwide correction is live. Click to stop.",
    );
  });

  it.each([
    [null, "Sonmerith Audio"],
    [makeStatus("engaged", { flag_enabled: false }), "Systemwide — unavailable in this build"],
  ])("without a status or with the switch off it is plain text (%#)", (status, text) => {
    render(
      <CorrectionPill
        status={status}
        driver={healthy}
        busy={false}
        bypassed={false}
        engagedName=""
        onClick={() => undefined}
      />,
    );
    expect(screen.getByTestId("correction-pill").textContent).toBe(text);
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("the divergence note names both profiles", () => {
    const { rerender } = render(<DivergenceNote show engagedName="Room B" loadedName="Room A" />);
    expect(screen.getByText("Playing Room B — Room A isn't live yet").getAttribute("title")).toBe(
      "Playing Room B — Room A isn't live yet",
    );
    rerender(<DivergenceNote show={false} engagedName="Room B" loadedName="Room A" />);
    expect(screen.queryByText(/Playing/)).toBeNull();
  });
});

const option = (uid: string, label: string, l: number, pair: string, suitable = true) =>
  ({ device_uid: uid, device_label: label, ch_l: l, ch_r: l + 1, pair_label: pair, suitable }) as OutputOption;
const LIST = [
  option("usb", "USB Audio", 0, "1 & 2"),
  option("usb", "USB Audio", 2, "3 & 4", false),
  option("hdmi", "HDMI", 0, "1 & 2", false),
];

describe("output menu", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("labels the button by the current output, or asks for a choice", () => {
    const { rerender } = render(
      <OutputMenu outputs={LIST} current={null} open={false} onToggle={vi.fn()} onPick={vi.fn()} onDismiss={vi.fn()} />,
    );
    expect(screen.getByRole("button").textContent).toBe("Choose output▾");
    rerender(
      <OutputMenu
        outputs={LIST}
        current={{ device_uid: "usb", ch_l: 2, ch_r: 3 }}
        open={false}
        onToggle={vi.fn()}
        onPick={vi.fn()}
        onDismiss={vi.fn()}
      />,
    );
    expect(screen.getByRole("button").textContent).toBe("USB Audio · 3 & 4▾");
    rerender(
      <OutputMenu
        outputs={LIST}
        current={{ device_uid: "gone", ch_l: 4, ch_r: 5 }}
        open={false}
        onToggle={vi.fn()}
        onPick={vi.fn()}
        onDismiss={vi.fn()}
      />,
    );
    expect(screen.getByRole("button").textContent).toBe("gone · 5 & 6▾");
  });

  it("a one-pair device is one row; a several-pair device needs its pair; unsuitable pairs can be picked", () => {
    const onPick = vi.fn();
    render(<OutputMenu outputs={LIST} current={USB} open onToggle={vi.fn()} onPick={onPick} onDismiss={vi.fn()} />);
    expect(screen.getByText("Output Device")).toBeTruthy();
    const hdmi = screen.getByRole("menuitemradio", { name: "HDMI" });
    expect(hdmi.className).toContain("cs-dimmed");
    fireEvent.click(hdmi);
    expect(onPick).toHaveBeenLastCalledWith({ device_uid: "hdmi", ch_l: 0, ch_r: 1 });
    const device = screen.getByText("USB Audio");
    fireEvent.click(device);
    expect(onPick).toHaveBeenCalledTimes(1);
    fireEvent.mouseEnter(device.closest(".cs-menu-group") as HTMLElement);
    expect(screen.getByRole("menuitemradio", { name: "1 & 2", checked: true })).toBeTruthy();
    fireEvent.click(screen.getByRole("menuitemradio", { name: "3 & 4" }));
    expect(onPick).toHaveBeenLastCalledWith({ device_uid: "usb", ch_l: 2, ch_r: 3 });
  });

  it("from the keyboard: opens on the current row, arrows move, Right opens a device's pairs, Escape goes back to the button", () => {
    const onPick = vi.fn();
    const onDismiss = vi.fn();
    render(<OutputMenu outputs={LIST} current={USB} open onToggle={vi.fn()} onPick={onPick} onDismiss={onDismiss} />);
    const menu = screen.getByRole("menu", { name: "Output Device" });
    // The heading names the menu and is no item of it; the device row is an item that opens pairs.
    expect(menu.querySelector(".cs-menu-heading")).toBeNull();
    const device = screen.getByRole("menuitem", { name: "USB Audio" });
    expect([device.getAttribute("aria-haspopup"), device.getAttribute("aria-expanded")]).toEqual(["menu", "false"]);
    expect(document.activeElement).toBe(device);
    fireEvent.keyDown(device, { key: "ArrowRight" });
    expect(device.getAttribute("aria-expanded")).toBe("true");
    expect(document.activeElement).toBe(screen.getByRole("menuitemradio", { name: "1 & 2", checked: true }));
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(document.activeElement).toBe(screen.getByRole("menuitemradio", { name: "3 & 4" }));
    fireEvent.keyDown(document.activeElement!, { key: "ArrowLeft" });
    expect(document.activeElement).toBe(device);
    expect(screen.queryByRole("menu", { name: "USB Audio" })).toBeNull();
    // Round from the first row to the last.
    fireEvent.keyDown(device, { key: "ArrowUp" });
    expect(document.activeElement).toBe(screen.getByRole("menuitemradio", { name: "HDMI" }));
    fireEvent.keyDown(document.activeElement!, { key: "Home" });
    expect(document.activeElement).toBe(device);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(onDismiss).toHaveBeenCalledTimes(1);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: /USB Audio · 1 & 2/ }));
    expect(onPick).not.toHaveBeenCalled();
  });

  it.each([
    ["Tab", "Tab", false, true],
    ["Shift+Tab", "Tab", true, false],
    ["Shift+Tab as WebKitGTK reports it", "Unidentified", true, false],
  ])("%s closes the menu onto its button; the browser moves on from there: %s", (_what, key, shiftKey, movesOn) => {
    const onDismiss = vi.fn();
    render(<OutputMenu outputs={LIST} current={USB} open onToggle={vi.fn()} onPick={vi.fn()} onDismiss={onDismiss} />);
    const hdmi = screen.getByRole("menuitemradio", { name: "HDMI" });
    act(() => hdmi.focus());
    // Shift+Tab stops on the button, the control before the menu, instead of skipping it.
    expect(fireEvent.keyDown(hdmi, { key, code: "Tab", keyCode: 9, shiftKey })).toBe(movesOn);
    expect(onDismiss).toHaveBeenCalledTimes(1);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: /USB Audio · 1 & 2/ }));
  });

  it.each([
    ["a pick with Enter", "Enter", 1, 0],
    ["Tab", "Tab", 0, 1],
    ["Shift+Tab as WebKitGTK reports it", "Unidentified", 0, 1],
  ])("%s closes the menu onto its button", (_what, key, picks, dismisses) => {
    const onPick = vi.fn();
    const onDismiss = vi.fn();
    render(<OutputMenu outputs={LIST} current={USB} open onToggle={vi.fn()} onPick={onPick} onDismiss={onDismiss} />);
    const hdmi = screen.getByRole("menuitemradio", { name: "HDMI" });
    act(() => hdmi.focus());
    if (key === "Enter") fireEvent.click(hdmi);
    else fireEvent.keyDown(hdmi, { key, code: "Tab", keyCode: 9, shiftKey: key !== "Tab" });
    expect([onPick.mock.calls.length, onDismiss.mock.calls.length]).toEqual([picks, dismisses]);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: /USB Audio · 1 & 2/ }));
  });

  it("shows an empty list's line", () => {
    render(<OutputMenu outputs={[]} current={null} open onToggle={vi.fn()} onPick={vi.fn()} onDismiss={vi.fn()} />);
    expect(screen.getByText("No output devices found.")).toBeTruthy();
  });

  it("a press outside dismisses only once the opening event is over", async () => {
    const onDismiss = vi.fn();
    render(
      <div>
        <p>elsewhere</p>
        <OutputMenu outputs={LIST} current={null} open onToggle={vi.fn()} onPick={vi.fn()} onDismiss={onDismiss} />
      </div>,
    );
    fireEvent.mouseDown(screen.getByText("elsewhere"));
    expect(onDismiss).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(0));
    fireEvent.mouseDown(screen.getByText("Output Device"));
    expect(onDismiss).not.toHaveBeenCalled();
    fireEvent.mouseDown(screen.getByText("elsewhere"));
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });
});

describe("intensity rail", () => {
  it.each([
    [0, 100, 10],
    [9.9, 100, 10],
    [10, 100, 9],
    [55, 100, 5],
    [95, 100, 1],
    [100, 100, 1],
    [150, 100, 1],
    [-20, 100, 10],
    [30, 0, 10],
  ])("a pointer %d px down a %d px rail is level %d", (d, h, level) => {
    expect(levelAt(d, h)).toBe(level);
  });

  it("drag position is 100f − 5 within 0..90", () => {
    expect(dragPosition(0, 100)).toBe(0);
    expect(dragPosition(50, 100)).toBe(45);
    expect(dragPosition(100, 100)).toBe(90);
    expect(dragPosition(10, 0)).toBe(0);
  });

  it("marks the level's step and names FULL, BALANCED and SUBTLE, in the steps' names too; a click sets a level", () => {
    const onSetLevel = vi.fn();
    render(<IntensityRail level={5} onSetLevel={onSetLevel} onDragStart={vi.fn()} onDragEnd={vi.fn()} />);
    expect(screen.getByRole("button", { name: "Intensity 5 BALANCED" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual([
      "Intensity 10 FULL",
      "Intensity 9",
      "Intensity 8",
      "Intensity 7",
      "Intensity 6",
      "Intensity 5 BALANCED",
      "Intensity 4",
      "Intensity 3",
      "Intensity 2",
      "Intensity 1 SUBTLE",
    ]);
    expect(screen.getByText("FULL")).toBeTruthy();
    expect(screen.getByText("BALANCED")).toBeTruthy();
    expect(screen.getByText("SUBTLE")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Intensity 8" }));
    expect(onSetLevel).toHaveBeenCalledWith(8);
  });

  it("a drag from 5 to 9 and back to 7 moves the shown step and ends once with 7", () => {
    const onDragEnd = vi.fn();
    const onDragStart = vi.fn();
    render(<IntensityRail level={5} onSetLevel={vi.fn()} onDragStart={onDragStart} onDragEnd={onDragEnd} />);
    const rail = screen.getByRole("group", { name: "Intensity" });
    rail.getBoundingClientRect = () => ({
      top: 0,
      height: 200,
      left: 0,
      width: 72,
      right: 72,
      bottom: 200,
      x: 0,
      y: 0,
      toJSON: () => ({}),
    });
    fireEvent.pointerDown(rail, { button: 0, clientY: 110 });
    fireEvent.pointerMove(rail, { clientY: 30 });
    expect(screen.getByRole("button", { name: "Intensity 9" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.pointerMove(rail, { clientY: 70 });
    fireEvent.pointerUp(rail, { clientY: 70 });
    expect(onDragStart).toHaveBeenCalledTimes(1);
    expect(onDragEnd.mock.calls).toEqual([[7]]);
  });
});

/** Raw events dispatched in one task, as a browser delivers inputs that arrive together. */
const wheel = (el: Element, deltaY: number) =>
  el.dispatchEvent(new WheelEvent("wheel", { deltaY, bubbles: true, cancelable: true }));
const key = (el: Element, k: string) =>
  el.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));
const pointer = (el: Element, type: string, clientY: number) =>
  el.dispatchEvent(new MouseEvent(type, { clientY, bubbles: true, cancelable: true, button: 0 }));

function KnobHarness({ start = 0, onSend }: { start?: number; onSend?: (db: number) => void }) {
  const [gain, setGain] = useState(start);
  return (
    <OutputGainKnob
      gainDb={gain}
      onSetGain={(db) => {
        const q = quantiseGain(db);
        setGain(q);
        onSend?.(q);
      }}
      onDragChange={vi.fn()}
    />
  );
}

describe("output gain knob", () => {
  it.each([
    [200, "-20.0 dB"],
    [286, "\u2212∞ dB"],
    [400, "\u2212∞ dB"],
    [35, "-3.5 dB"],
  ])("a drag %d px down from unity reads %s", (px, text) => {
    render(<KnobHarness />);
    const knob = screen.getByRole("slider", { name: "Output gain" });
    fireEvent.pointerDown(knob, { clientY: 100 });
    fireEvent.pointerMove(knob, { clientY: 100 + px });
    fireEvent.pointerUp(knob);
    expect(screen.getByText(text)).toBeTruthy();
    expect(knob.getAttribute("aria-valuetext")).toBe(text);
  });

  it("at −19.8 dB an arrow-down press gives −20.5; wheel, arrows and a double click move it", () => {
    render(<KnobHarness start={-19.8} />);
    const knob = screen.getByRole("slider", { name: "Output gain" });
    fireEvent.keyDown(knob, { key: "ArrowDown" });
    expect(knob.getAttribute("aria-valuenow")).toBe("-20.5");
    fireEvent.wheel(knob, { deltaY: -10 });
    expect(knob.getAttribute("aria-valuenow")).toBe("-19.5");
    fireEvent.keyDown(knob, { key: "ArrowRight" });
    expect(knob.getAttribute("aria-valuenow")).toBe("-19");
    fireEvent.wheel(knob, { deltaY: 10 });
    expect(knob.getAttribute("aria-valuenow")).toBe("-20");
    fireEvent.doubleClick(knob);
    expect(knob.getAttribute("aria-valuenow")).toBe("0");
  });

  it.each([
    ["two wheel steps up", (k: Element) => [wheel(k, -10), wheel(k, -10)], "-1.0"],
    ["three arrow-downs", (k: Element) => [key(k, "ArrowDown"), key(k, "ArrowDown"), key(k, "ArrowDown")], "-4.5"],
    ["an arrow-up and a wheel step down", (k: Element) => [key(k, "ArrowUp"), wheel(k, 10)], "-3.5"],
    [
      "a press and two moves",
      (k: Element) => [pointer(k, "pointerdown", 100), pointer(k, "pointermove", 110), pointer(k, "pointermove", 120)],
      "-5.0",
    ],
  ] as const)("%s handled before the page draws again all count", (_name, inputs, shown) => {
    const sent: number[] = [];
    render(<KnobHarness start={-3} onSend={(db) => sent.push(db)} />);
    const knob = screen.getByRole("slider", { name: "Output gain" });
    act(() => {
      inputs(knob);
    });
    expect(knob.getAttribute("aria-valuenow")).toBe(String(Number(shown)));
    expect(sent.at(-1)).toBe(Number(shown));
  });

  it("typed entry: 12.5 gives −12.5 dB, 1.2.3 keeps 1.23, Escape changes nothing", () => {
    render(<KnobHarness start={-3} />);
    fireEvent.doubleClick(screen.getByText("-3.0 dB"));
    const field = screen.getByRole("textbox", { name: "Output gain, dB below unity" }) as HTMLInputElement;
    expect(field.value).toBe("3.0");
    fireEvent.change(field, { target: { value: "1.2.3" } });
    expect(field.value).toBe("1.23");
    fireEvent.change(field, { target: { value: "12.5" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(screen.getByText("-12.5 dB")).toBeTruthy();
    fireEvent.doubleClick(screen.getByText("-12.5 dB"));
    const again = screen.getByRole("textbox") as HTMLInputElement;
    fireEvent.change(again, { target: { value: "40" } });
    fireEvent.keyDown(again, { key: "Escape" });
    expect(screen.getByText("-12.5 dB")).toBeTruthy();
  });
});

function monitoring(over: Partial<Parameters<typeof MonitoringControls>[0]> = {}) {
  const props = {
    bypassed: false,
    mono: false,
    dim: true,
    trimDb: 0,
    trimLimitDb: 3,
    trimLimitKnown: true,
    onToggleBypass: vi.fn(),
    onToggleMono: vi.fn(),
    onToggleDim: vi.fn(),
    onTrimChange: vi.fn(),
    onTrimDragging: vi.fn(),
    ...over,
  };
  render(<MonitoringControls {...props} />);
  return props;
}

describe("monitoring controls", () => {
  it.each([
    [false, "ON", TIP_CORRECTION_TURN_OFF],
    [true, "OFF", TIP_CORRECTION_TURN_ON],
  ])("bypassed %s shows %s with its tooltip", (bypassed, word, tip) => {
    const props = monitoring({ bypassed });
    const sw = screen.getByRole("switch", { name: "Correction" });
    expect(sw.textContent).toBe(`Correction${word}`);
    expect(tooltipOf(sw)).toBe(tip);
    fireEvent.click(sw);
    expect(props.onToggleBypass).toHaveBeenCalledTimes(1);
  });

  it.each([
    [true, false, "true", "cs-switch cs-switch-on"],
    [true, true, "false", "cs-switch"],
    [false, false, "true", "cs-switch cs-switch-on cs-switch-at-rest"],
    [false, true, "false", "cs-switch cs-switch-at-rest"],
  ])(
    "running %s, bypassed %s: the switch reports checked %s, as it is drawn (%s)",
    (running, bypassed, checked, look) => {
      monitoring({ bypassed, correctionRunning: running });
      const sw = screen.getByRole("switch", { name: "Correction" });
      expect(sw.getAttribute("aria-checked")).toBe(checked);
      expect(sw.className).toBe(look);
    },
  );

  it("Mono and Dim report their state and toggle", () => {
    const props = monitoring();
    expect(screen.getByRole("button", { name: "Mono" }).getAttribute("aria-pressed")).toBe("false");
    expect(screen.getByRole("button", { name: "Dim" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Dim" }));
    fireEvent.click(screen.getByRole("button", { name: "Mono" }));
    expect(props.onToggleDim).toHaveBeenCalledTimes(1);
    expect(props.onToggleMono).toHaveBeenCalledTimes(1);
  });

  it("the trim panel: range to the limit, scale, hint, reset; Escape and an outside press close it", () => {
    const props = monitoring({ trimDb: -1.2, trimLimitDb: 0 });
    const button = screen.getByRole("button", { name: "Bypass trim" });
    expect(button.textContent).toBe("\u22121.2 dB");
    fireEvent.click(button);
    const slider = screen.getByRole("slider", { name: "Bypass trim, dB" });
    expect([slider.getAttribute("min"), slider.getAttribute("max"), slider.getAttribute("step")]).toEqual([
      "-6",
      "0",
      "0.1",
    ]);
    expect(slider.getAttribute("aria-valuetext")).toBe("\u22121.2 dB");
    expect(screen.getByText("\u22126 dB")).toBeTruthy();
    expect(screen.getByText("0")).toBeTruthy();
    expect(screen.getByText(TRIM_HINT_NO_RANGE)).toBeTruthy();
    fireEvent.pointerDown(slider);
    expect(props.onTrimDragging).toHaveBeenLastCalledWith(true);
    fireEvent.change(slider, { target: { value: "-2.5" } });
    expect(props.onTrimChange).toHaveBeenLastCalledWith(-2.5);
    fireEvent.pointerUp(window);
    expect(props.onTrimDragging).toHaveBeenLastCalledWith(false);
    fireEvent.click(screen.getByRole("button", { name: "Reset" }));
    expect(props.onTrimChange).toHaveBeenLastCalledWith(0);
    fireEvent.keyDown(document, { key: "Enter" });
    expect(screen.queryByRole("group", { name: "Bypass Trim" })).not.toBeNull();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("group", { name: "Bypass Trim" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Bypass trim" }));
    fireEvent.pointerDown(screen.getByText("Bypass Trim"));
    expect(screen.queryByRole("group", { name: "Bypass Trim" })).not.toBeNull();
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole("group", { name: "Bypass Trim" })).toBeNull();
  });

  it("the trim button keeps its element while its panel opens, and Escape from the panel gives it the focus", () => {
    monitoring({ trimDb: -1.2, trimLimitDb: 0 });
    const button = screen.getByRole("button", { name: "Bypass trim" });
    button.focus();
    fireEvent.click(button);
    expect(screen.getByRole("button", { name: "Bypass trim" })).toBe(button);
    expect(document.activeElement).toBe(button);
    const slider = screen.getByRole("slider", { name: "Bypass trim, dB" });
    slider.focus();
    fireEvent.keyDown(slider, { key: "Escape" });
    expect(screen.queryByRole("group", { name: "Bypass Trim" })).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it("the trim panel is no dialog: the focus leaving it, either way, closes it", () => {
    monitoring({ trimDb: -1.2, trimLimitDb: 0 });
    const button = screen.getByRole("button", { name: "Bypass trim" });
    button.focus();
    fireEvent.click(button);
    const panel = screen.getByRole("group", { name: "Bypass Trim" });
    expect(panel.getAttribute("aria-modal")).toBeNull();
    expect(screen.queryByRole("dialog")).toBeNull();
    // Into the panel and on within it: it stays.
    const slider = screen.getByRole("slider", { name: "Bypass trim, dB" });
    fireEvent.blur(button, { relatedTarget: slider });
    slider.focus();
    expect(screen.queryByRole("group", { name: "Bypass Trim" })).not.toBeNull();
    // Out of it (Shift+Tab from the button to the control before, Tab past its last control).
    const outside = screen.getByRole("button", { name: "Dim" });
    fireEvent.blur(slider, { relatedTarget: outside });
    expect(screen.queryByRole("group", { name: "Bypass Trim" })).toBeNull();
    fireEvent.click(button);
    fireEvent.blur(button, { relatedTarget: outside });
    expect(screen.queryByRole("group", { name: "Bypass Trim" })).toBeNull();
  });

  it.each([
    [false, CORRECTION_AT_REST_NOTE],
    [true, null],
  ])("running %s: the switch's description is %s", (running, note) => {
    monitoring({ correctionRunning: running });
    const sw = screen.getByRole("switch", { name: "Correction" });
    const describedBy = sw.getAttribute("aria-describedby");
    expect(describedBy === null ? null : document.getElementById(describedBy)?.textContent).toBe(note);
  });

  it("with the full range the scale tops at +3.0 dB and Reset is disabled at 0", () => {
    monitoring({ trimDb: 0, trimLimitDb: 3, trimLimitKnown: false });
    fireEvent.click(screen.getByRole("button", { name: "Bypass trim" }));
    expect(screen.getByText("+3.0 dB")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Reset" }) as HTMLButtonElement).disabled).toBe(true);
    expect(
      screen.getByText("+ range narrows to this profile’s headroom once systemwide audio is running."),
    ).toBeTruthy();
  });
});

describe("level meters display", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const fill = (name: string) => screen.getByRole("meter", { name }).firstElementChild as HTMLElement;
  const reading = (name: string) => screen.getByRole("meter", { name }).getAttribute("aria-valuenow");

  it("readings go straight to the bars without rendering the page again; the idle caption shows only while not active", async () => {
    let answer = { in_l: 0, in_r: 0, out_l: 0, out_r: 0 };
    let pageRenders = 0;
    function Page({ active }: { active: boolean }) {
      pageRenders += 1;
      return <LevelMeters active={active} read={async () => answer} />;
    }
    const { rerender } = render(<Page active={false} />);
    expect(screen.getByText("Idle — levels show when systemwide is engaged")).toBeTruthy();
    expect(["0", "-6", "-12", "-24", "-48"].every((m) => screen.getByText(m))).toBe(true);
    expect(reading("IN L")).toBe("0");

    rerender(<Page active />);
    // Active with nothing playing: every bar at 0, and no caption saying correction is off.
    await act(() => vi.advanceTimersByTimeAsync(50 * 3));
    expect(["IN L", "IN R", "OUT L", "OUT R"].map(reading)).toEqual(["0", "0", "0", "0"]);
    expect(screen.queryByText(/Idle/)).toBeNull();
    rerender(<Page active={false} />);
    expect(screen.getByText("Idle — levels show when systemwide is engaged")).toBeTruthy();

    rerender(<Page active />);
    const rendersWhenActive = pageRenders;
    answer = { in_l: 1, in_r: 0.5, out_l: 0, out_r: 0 };
    await act(() => vi.advanceTimersByTimeAsync(50)); // the first answer is dropped
    expect(reading("IN L")).toBe("0");
    expect(screen.queryByText(/Idle/)).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(50));
    expect(reading("IN L")).toBe("0.18");
    expect(fill("IN L").style.transform).toBe("scaleY(0.1800)");
    expect(reading("OUT L")).toBe("0");
    expect(screen.queryByText(/Idle/)).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(50 * 40));
    expect(Number(reading("IN L"))).toBeGreaterThan(0.99);
    expect(Number(reading("IN R"))).toBeGreaterThan(0.74);
    expect(Number(reading("IN R"))).toBeLessThan(0.75);
    expect(pageRenders).toBe(rendersWhenActive);

    rerender(<Page active={false} />);
    expect(reading("IN L")).toBe("0");
    expect(fill("IN L").style.transform).toBe("scaleY(0.0000)");
    expect(screen.getByText("Idle — levels show when systemwide is engaged")).toBeTruthy();
  });
});
