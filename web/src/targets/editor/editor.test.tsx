import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CustomTargetEntry, TargetCurve } from "../model/types";
import { TARGET_GRID } from "../model/curves";
import { plotRectFor, xForHz, yForDb } from "../canvas/canvasRules";

const api = {
  listCustomTargets: vi.fn(),
  getCustomTarget: vi.fn(),
  getTargetData: vi.fn(),
  synthesizeCustomTarget: vi.fn(),
  createCustomTarget: vi.fn(),
  updateCustomTarget: vi.fn(),
  importCustomTarget: vi.fn(),
  exportCustomTarget: vi.fn(),
};
const invoke = vi.fn();
vi.mock("../../api/client", () => ({ api }));
vi.mock("../../native/bridge", () => ({ invoke, IN_SHELL: true, openAddress: vi.fn() }));

const { TargetEditorDialog } = await import("./TargetEditorDialog");

const P = plotRectFor(1060)!;
const flat = (db: number): TargetCurve => ({ frequencies: [20, 1000, 16000], magnitude_db: [db, db, db] });
const SYNTH: TargetCurve = { frequencies: [...TARGET_GRID], magnitude_db: TARGET_GRID.map(() => 0.5) };
const entry = (slug: string, name: string, extra: Partial<CustomTargetEntry> = {}): CustomTargetEntry => ({
  slug,
  name,
  has_signature: false,
  ...extra,
});
const stored = (name: string, domain = "room", extra: object = {}) => ({
  name,
  base_reference: "harman",
  domain,
  bands: [{ zone: "warmth", gain_db: 1, q: 0.7, fc_hz: null }],
  created_at: "2026-01-01",
  modified_at: "2026-01-02",
  ...extra,
});

const flush = async () => {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
};

const onUse = vi.fn();
const onClose = vi.fn();

async function openEditor(props: { context?: string; initialSlug?: string | null } = {}) {
  const view = render(
    <TargetEditorDialog
      open
      context={props.context ?? "room"}
      initialSlug={props.initialSlug ?? null}
      onUse={onUse}
      onClose={onClose}
    />,
  );
  await flush();
  return view;
}

const chart = () => screen.getByTestId("target-chart");
const at = (hz: number, db: number) => ({ clientX: xForHz(hz, P), clientY: yForDb(db, P) });
const pickerText = () => screen.getByLabelText(/^Choose target: /).textContent;

beforeEach(() => {
  vi.clearAllMocks();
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
  api.listCustomTargets.mockResolvedValue([]);
  api.getTargetData.mockResolvedValue(flat(0));
  api.synthesizeCustomTarget.mockResolvedValue(SYNTH);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("opening", () => {
  it.each([
    ["room", "harman", undefined, "Harman"],
    ["headphone", "studio", "headphone", "Studio"],
  ])(
    "with no saved targets the %s editor starts New Target on %s with that overlay, clean",
    async (context, reference, queryDomain, label) => {
      await openEditor({ context });
      expect(api.listCustomTargets).toHaveBeenCalledWith(context);
      expect(api.getTargetData).toHaveBeenCalledWith(reference, queryDomain);
      expect(pickerText()).toContain("New Target");
      expect(screen.getByText("Reference:").parentElement!.textContent).toContain(label);
      expect(screen.getByTestId("reference-line")).toBeTruthy();
      expect((screen.getByText("Save") as HTMLButtonElement).disabled).toBe(true);
      expect((screen.getByText("Save As") as HTMLButtonElement).disabled).toBe(true);
    },
  );

  it("with saved targets and no slug loads the first of the list and shows the sidecar's synthesis", async () => {
    api.listCustomTargets.mockResolvedValue([entry("warm", "Warm"), entry("bright", "Bright")]);
    api.getCustomTarget.mockResolvedValue(stored("Warm"));
    await openEditor();
    expect(api.getCustomTarget).toHaveBeenCalledWith("warm");
    expect(api.synthesizeCustomTarget).toHaveBeenCalledWith("warm", [...TARGET_GRID]);
    expect(pickerText()).toContain("Warm");
    const d = screen.getByTestId("target-line").getAttribute("d")!;
    expect(d.startsWith(`M${P.left.toFixed(2)},${yForDb(0.5, P).toFixed(2)}`)).toBe(true);
  });

  it("a list wrapped as targets is read the same, and a named initial slug of this flow is loaded", async () => {
    api.listCustomTargets.mockResolvedValue({ targets: [entry("warm", "Warm"), entry("mine", "Mine")] });
    api.getCustomTarget.mockResolvedValue(stored("Mine"));
    await openEditor({ initialSlug: "mine" });
    expect(api.getCustomTarget).toHaveBeenCalledTimes(1);
    expect(api.getCustomTarget).toHaveBeenCalledWith("mine");
    expect(api.synthesizeCustomTarget).toHaveBeenCalledWith("mine", [...TARGET_GRID]);
    expect(pickerText()).toContain("Mine");
    fireEvent.click(screen.getByLabelText(/^Choose target: /));
    expect(screen.getByRole("menuitemradio", { name: "Warm" })).toBeTruthy();
    expect(screen.getByRole("menuitemradio", { name: "Mine", checked: true }).className).toContain(
      "target-menu-current",
    );
  });

  it("its menus from the keyboard: open on the checked item, arrows move, Escape closes onto the button, not the editor", async () => {
    api.listCustomTargets.mockResolvedValue([entry("warm", "Warm"), entry("mine", "Mine")]);
    api.getCustomTarget.mockResolvedValue(stored("Mine"));
    await openEditor({ initialSlug: "mine" });
    expect(document.activeElement).toBe(screen.getByRole("dialog", { name: "Target Editor" }));
    const picker = screen.getByRole("button", { name: /^Choose target: Mine/ });
    expect([picker.getAttribute("aria-haspopup"), picker.getAttribute("aria-expanded")]).toEqual(["menu", "false"]);
    fireEvent.keyDown(picker, { key: "ArrowDown" });
    const menu = screen.getByRole("menu", { name: /^Choose target: Mine/ });
    expect(screen.getByRole("group", { name: "My Targets" })).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByRole("menuitemradio", { name: "Mine", checked: true }));
    fireEvent.keyDown(document.activeElement!, { key: "ArrowUp" });
    expect(document.activeElement).toBe(screen.getByRole("menuitemradio", { name: "Warm" }));
    fireEvent.keyDown(document.activeElement!, { key: "ArrowUp" });
    // Round from the first item to the last: the last way to start fresh.
    expect(document.activeElement!.textContent).toBe("+ New target from Harman");
    fireEvent.keyDown(menu, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(picker);
    expect(onClose).not.toHaveBeenCalled();
    // Tab from the open menu closes it onto its button and lets the browser move on from there,
    // not from the dialog's top.
    fireEvent.keyDown(picker, { key: "ArrowDown" });
    const tab = new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true });
    act(() => void document.activeElement!.dispatchEvent(tab));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(picker);
    expect(tab.defaultPrevented).toBe(false);
    // Shift+Tab from the open menu stops on its button, the control before the menu.
    fireEvent.keyDown(picker, { key: "ArrowDown" });
    const back = new KeyboardEvent("keydown", { key: "Tab", shiftKey: true, bubbles: true, cancelable: true });
    act(() => void document.activeElement!.dispatchEvent(back));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(picker);
    expect(back.defaultPrevented).toBe(true);
  });

  it("a target of the other flow is explained and the editor starts fresh on its own default", async () => {
    api.listCustomTargets.mockResolvedValue([entry("warm", "Warm")]);
    api.getCustomTarget.mockResolvedValue(stored("Cans <b>", "headphone"));
    await openEditor({ initialSlug: "cans" });
    expect(screen.getByText("Different flow")).toBeTruthy();
    expect(
      screen.getByText('"Cans <b>" is a headphone target — the room editor can\'t edit it. Starting fresh instead.'),
    ).toBeTruthy();
    expect(api.getCustomTarget).toHaveBeenCalledTimes(1);
    expect(pickerText()).toContain("New Target");
    expect(api.getTargetData).toHaveBeenCalledWith("harman", undefined);
  });

  it("a load failure is only logged", async () => {
    api.listCustomTargets.mockRejectedValue(new Error("offline"));
    await openEditor();
    expect(console.error).toHaveBeenCalledWith("Failed to load target editor data:", expect.any(Error));
    expect(pickerText()).toContain("New Target");
  });
});

describe("editing and the guard", () => {
  it("double-click adds a band, Control-Z undoes it, Escape clears the selection then closes", async () => {
    await openEditor();
    fireEvent.doubleClick(chart(), at(180, 2));
    expect(screen.getByTestId("node-warmth")).toBeTruthy();
    expect((screen.getByText("Save As") as HTMLButtonElement).disabled).toBe(false);
    const undo = new KeyboardEvent("keydown", { key: "z", ctrlKey: true, bubbles: true, cancelable: true });
    act(() => void document.dispatchEvent(undo));
    expect(undo.defaultPrevented).toBe(true);
    expect(screen.queryByTestId("node-warmth")).toBeNull();
    fireEvent.doubleClick(chart(), at(180, 2));
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByTestId("band-popup")).toBeNull();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.getByText('Save changes to "New Target"?')).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText("Discard"));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a target of the user's", [], "New Target", 'Save changes to "New Target"?'],
    [
      "a signature target",
      [entry("sig", "Sig", { has_signature: true, signature: { author: "Ann" } })],
      "Sig",
      '"Sig" is a signature target',
    ],
  ])(
    "closing %s with edits asks with the focus on Cancel: Enter keeps the editor and the band",
    async (_, list, name, title) => {
      api.listCustomTargets.mockResolvedValue(list);
      api.getCustomTarget.mockResolvedValue(stored(name, "room", { signature: { author: "Ann" } }));
      await openEditor();
      fireEvent.doubleClick(chart(), at(3000, 2));
      fireEvent.keyDown(document, { key: "Escape" });
      fireEvent.keyDown(document, { key: "Escape" });
      expect(screen.getByText(title)).toBeTruthy();
      const focused = document.activeElement as HTMLButtonElement;
      expect(focused.textContent).toBe("Cancel");
      // Enter on a focused button is its click.
      fireEvent.click(focused);
      await flush();
      expect(onClose).not.toHaveBeenCalled();
      expect(screen.queryByText(title)).toBeNull();
      expect(screen.getByTestId("node-presence")).toBeTruthy();
    },
  );

  it("Delete removes the selected band", async () => {
    await openEditor();
    fireEvent.doubleClick(chart(), at(3000, 2));
    fireEvent.keyDown(document, { key: "Delete" });
    expect(screen.queryByTestId("node-presence")).toBeNull();
  });

  it("choosing another target while changed asks: Cancel keeps the edits, Discard loads the other", async () => {
    api.listCustomTargets.mockResolvedValue([entry("warm", "Warm"), entry("bright", "Bright")]);
    api.getCustomTarget.mockImplementation(async (slug: string) => stored(slug === "warm" ? "Warm" : "Bright"));
    await openEditor();
    fireEvent.doubleClick(chart(), at(3000, 2));
    const choose = () => {
      fireEvent.click(screen.getByLabelText(/^Choose target: /));
      fireEvent.click(screen.getByRole("menuitemradio", { name: "Bright" }));
    };
    choose();
    expect(screen.getByText('Save changes to "Warm"?')).toBeTruthy();
    fireEvent.click(screen.getByText("Cancel", { selector: ".confirm-panel button" }));
    await flush();
    expect(screen.getByTestId("node-presence")).toBeTruthy();
    choose();
    fireEvent.click(screen.getByText("Discard"));
    await flush();
    expect(api.getCustomTarget).toHaveBeenLastCalledWith("bright");
    expect(pickerText()).toContain("Bright");
    expect(screen.queryByTestId("node-presence")).toBeNull();
  });

  it("a slow answer for an earlier pick does not replace a newer one", async () => {
    api.listCustomTargets.mockResolvedValue([entry("warm", "Warm"), entry("bright", "Bright"), entry("dark", "Dark")]);
    api.getCustomTarget.mockImplementation(async (slug: string) => stored(slug[0]!.toUpperCase() + slug.slice(1)));
    await openEditor();
    let releaseBright: (c: TargetCurve) => void = () => undefined;
    api.getTargetData.mockReturnValueOnce(new Promise((r) => (releaseBright = r)));
    const choose = (name: string) => {
      fireEvent.click(screen.getByLabelText(/^Choose target: /));
      fireEvent.click(screen.getByRole("menuitemradio", { name }));
    };
    choose("Bright");
    await flush();
    choose("Dark");
    await flush();
    expect(pickerText()).toContain("Dark");
    releaseBright(flat(0));
    await flush();
    expect(pickerText()).toContain("Dark");
  });

  it("Save stays disabled for a signature target after edits and offers Save As… on close", async () => {
    api.listCustomTargets.mockResolvedValue([
      entry("sig", "Sig", { has_signature: true, signature: { author: "Ann" } }),
    ]);
    api.getCustomTarget.mockResolvedValue(
      stored("Sig", "room", { signature: { author: "Ann", author_location: "Oslo", author_quote: "Warm and wide." } }),
    );
    await openEditor();
    expect(screen.getByText("Signature by Ann · Oslo", { exact: false })).toBeTruthy();
    expect(screen.getByText("“Warm and wide.”")).toBeTruthy();
    fireEvent.doubleClick(chart(), at(3000, 2));
    expect((screen.getByText("Save") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getAllByText("Close")[0]!);
    expect(screen.getByText('"Sig" is a signature target')).toBeTruthy();
    expect(
      screen.getByText("It's by Ann and can't be changed. Save your edit as your own target, or discard it."),
    ).toBeTruthy();
    fireEvent.click(screen.getByText("Save As…"));
    expect((screen.getByPlaceholderText("Target name") as HTMLInputElement).value).toBe("Sig (my edit)");
  });

  it.each([
    [0, "Headroom: 0.0 dB ✓ within safe range"],
    [6, "Headroom: -6.0 dB ✓ within safe range"],
    [13, "Headroom: -13.0 dB Consider reducing bass boost"],
  ])("a base at %d dB reads %s", async (db, text) => {
    api.getTargetData.mockResolvedValue(flat(db));
    await openEditor();
    expect(screen.getByText("Headroom:", { exact: false }).textContent).toBe(text);
  });
});

describe("focus after a save", () => {
  it.each([
    ["in place", "warm"],
    ["through the name dialog", null],
  ])("a save %s moves the focus from Save, now disabled, to Use ▶", async (_how, slug) => {
    api.listCustomTargets.mockResolvedValue(slug ? [entry("warm", "Warm")] : []);
    api.getCustomTarget.mockResolvedValue(stored("Warm"));
    api.updateCustomTarget.mockResolvedValue({});
    api.createCustomTarget.mockResolvedValue({ slug: "mine", name: "Mine" });
    await openEditor(slug ? { initialSlug: slug } : {});
    fireEvent.doubleClick(chart(), at(3000, 2));
    const save = screen.getByText("Save", { selector: ".target-editor-buttons-right button" }) as HTMLButtonElement;
    act(() => save.focus());
    fireEvent.click(save);
    await flush();
    if (!slug) {
      fireEvent.change(screen.getByPlaceholderText("Target name"), { target: { value: "Mine" } });
      fireEvent.click(screen.getByText("Save", { selector: ".target-modal-card button" }));
      await flush();
    }
    expect(save.disabled).toBe(true);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Use" }));
  });
});

describe("use", () => {
  it("a fresh target with bands is named first; the created target goes back under its name", async () => {
    api.createCustomTarget.mockResolvedValue({ slug: "my-harman", name: "My Harman" });
    api.getCustomTarget.mockResolvedValue(stored("My Harman"));
    await openEditor();
    fireEvent.doubleClick(chart(), at(180, 2));
    fireEvent.click(screen.getByRole("button", { name: "Use" }));
    const input = screen.getByPlaceholderText("Target name") as HTMLInputElement;
    expect(input.value).toBe("Harman custom");
    fireEvent.change(input, { target: { value: "My Harman" } });
    fireEvent.click(screen.getByText("Save", { selector: ".target-modal-card button" }));
    await flush();
    expect(JSON.stringify(api.createCustomTarget.mock.calls[0]![0])).toMatch(
      /^\{"name":"My Harman","base_reference":"harman","domain":"room","bands":\[\{"zone":"warmth","gain_db":2,"q":0.7,"fc_hz":180/,
    );
    expect(onUse).toHaveBeenCalledTimes(1);
    const [target, slug, curve] = onUse.mock.calls[0]!;
    expect(target.name).toBe("My Harman");
    expect(slug).toBe("my-harman");
    expect(curve.frequencies).toHaveLength(256);
  });

  it("cancelling the name dialog uses nothing", async () => {
    await openEditor();
    fireEvent.doubleClick(chart(), at(180, 2));
    fireEvent.click(screen.getByRole("button", { name: "Use" }));
    fireEvent.click(screen.getByText("Cancel", { selector: ".target-modal-card button" }));
    await flush();
    expect(onUse).not.toHaveBeenCalled();
  });

  it("a clean saved target is used at once; a changed one asks, and Use without saving uses the saved slug", async () => {
    api.listCustomTargets.mockResolvedValue([entry("warm", "Warm")]);
    api.getCustomTarget.mockResolvedValue(stored("Warm"));
    await openEditor();
    fireEvent.click(screen.getByRole("button", { name: "Use" }));
    expect(onUse).toHaveBeenLastCalledWith(expect.objectContaining({ name: "Warm" }), "warm", SYNTH);
    fireEvent.doubleClick(chart(), at(3000, 2));
    fireEvent.click(screen.getByRole("button", { name: "Use" }));
    expect(screen.getByText("Save before using?")).toBeTruthy();
    fireEvent.click(screen.getByText("Use without saving"));
    expect(onUse).toHaveBeenCalledTimes(2);
    expect(onUse.mock.calls[1]![1]).toBe("warm");
  });

  it("a changed signature target offers its original or a copy; Save As & Use names it as the user's edit", async () => {
    api.listCustomTargets.mockResolvedValue([
      entry("sig", "Sig", { has_signature: true, signature: { author: "Ann", author_location: "Oslo" } }),
    ]);
    api.getCustomTarget.mockResolvedValue(stored("Sig", "room", { signature: { author: "Ann" } }));
    await openEditor();
    fireEvent.doubleClick(chart(), at(3000, 2));
    fireEvent.click(screen.getByRole("button", { name: "Use" }));
    expect(screen.getByText('"Sig" is a signature target')).toBeTruthy();
    expect(
      screen.getByText(
        "It's by Ann and can't be changed. Save your edit as your own target and use that — or use the original as the artist made it.",
      ),
    ).toBeTruthy();
    expect([...document.querySelectorAll(".confirm-panel button")].map((b) => b.textContent)).toEqual([
      "Use the original",
      "Cancel",
      "Save As & Use",
    ]);
    fireEvent.click(screen.getByText("Save As & Use"));
    expect((screen.getByPlaceholderText("Target name") as HTMLInputElement).value).toBe("Sig (my edit)");
    fireEvent.click(screen.getByText("Cancel", { selector: ".target-modal-card button" }));
    await flush();
    expect(onUse).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Use" }));
    fireEvent.click(screen.getByText("Use the original"));
    expect(onUse).toHaveBeenCalledWith(expect.objectContaining({ name: "Sig" }), "sig", expect.anything());
  });

  it("Save & Use updates the saved target and uses it", async () => {
    api.listCustomTargets.mockResolvedValue([entry("warm", "Warm")]);
    api.getCustomTarget.mockResolvedValue(stored("Warm"));
    api.updateCustomTarget.mockResolvedValue(undefined);
    await openEditor();
    fireEvent.doubleClick(chart(), at(3000, 2));
    fireEvent.click(screen.getByRole("button", { name: "Use" }));
    fireEvent.click(screen.getByText("Save & Use"));
    await flush();
    expect(api.updateCustomTarget).toHaveBeenCalledWith("warm", expect.objectContaining({ name: "Warm" }));
    expect(onUse).toHaveBeenCalledWith(expect.objectContaining({ name: "Warm" }), "warm", expect.anything());
  });
});

describe("overlays and export", () => {
  it("the eye hides and shows the reference; the headphone menu warns about Flat", async () => {
    await openEditor({ context: "headphone" });
    // Each eye is told apart by the overlay it belongs to.
    expect(screen.getByRole("button", { name: "Show Compare overlay" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Hide Reference overlay" }));
    expect(screen.queryByTestId("reference-line")).toBeNull();
    expect(screen.queryByText("Reference", { selector: ".target-legend span" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Show Reference overlay" }));
    expect(screen.getByTestId("reference-line")).toBeTruthy();
    fireEvent.click(screen.getByLabelText(/^Choose target: /));
    const rows = screen.getAllByRole("menuitem").map((b) => b.textContent);
    expect(rows).toEqual([
      "+ New target from Studio",
      "+ New target from FlatFlat removes the ear's natural lift and sounds deliberately thin; Studio is the safer start.",
    ]);
  });

  it("compare falls back to the reference data when synthesis fails, and is drawn", async () => {
    await openEditor();
    api.synthesizeCustomTarget.mockRejectedValueOnce(new Error("404"));
    fireEvent.click(screen.getByText("Compare:").parentElement!.querySelector("button")!);
    fireEvent.click(screen.getByRole("menuitemradio", { name: "Flat" }));
    await flush();
    expect(api.synthesizeCustomTarget).toHaveBeenLastCalledWith("flat", [...TARGET_GRID]);
    expect(api.getTargetData).toHaveBeenLastCalledWith("flat", undefined);
    expect(screen.getByTestId("compare-line")).toBeTruthy();
  });

  it("a slow reference answer does not overwrite a newer choice", async () => {
    await openEditor();
    let releaseSlow: (c: TargetCurve) => void = () => undefined;
    api.getTargetData.mockReturnValueOnce(new Promise((r) => (releaseSlow = r))).mockResolvedValueOnce(flat(-2));
    const pick = (name: string) => {
      fireEvent.click(screen.getByText("Reference:").parentElement!.querySelector("button")!);
      fireEvent.click(screen.getByRole("menuitemradio", { name }));
    };
    pick("Flat");
    pick("Gentle Tilt");
    await flush();
    releaseSlow(flat(5));
    await flush();
    const d = screen.getByTestId("reference-line").getAttribute("d")!;
    expect(d.startsWith(`M${P.left.toFixed(2)},${yForDb(-2, P).toFixed(2)}`)).toBe(true);
  });

  it("export toasts the saved path for 3.5 s", async () => {
    api.listCustomTargets.mockResolvedValue([entry("abc", "a/b:c")]);
    api.getCustomTarget.mockResolvedValue(stored("a/b:c"));
    api.exportCustomTarget.mockResolvedValue(new TextEncoder().encode("FILE").buffer);
    invoke.mockResolvedValue("/tmp/a-b-c.sonmerith-target");
    await openEditor();
    vi.useFakeTimers();
    fireEvent.click(screen.getByText("Export"));
    await flush();
    expect(invoke).toHaveBeenCalledWith("save_file_with_dialog", {
      suggested_name: "a-b-c.sonmerith-target",
      contents: "FILE",
    });
    expect(screen.getByText("✓ Saved to /tmp/a-b-c.sonmerith-target")).toBeTruthy();
    act(() => vi.advanceTimersByTime(3499));
    expect(screen.getByText("✓ Saved to /tmp/a-b-c.sonmerith-target")).toBeTruthy();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText("✓ Saved to /tmp/a-b-c.sonmerith-target")).toBeNull();
  });

  it("an import of this flow while changed asks before it replaces the edits; the toast tells of the import", async () => {
    api.importCustomTarget.mockResolvedValue({ slug: "imp", name: "Imported One", domain: "room" });
    api.getCustomTarget.mockResolvedValue(stored("Imported One"));
    await openEditor();
    fireEvent.doubleClick(chart(), at(3000, 2));
    const file = new File(["{}"], "x.sonmerith-target");
    fireEvent.change(screen.getByTestId("target-import-file"), { target: { files: [file] } });
    await flush();
    expect(api.importCustomTarget).toHaveBeenCalledWith(file, { overwrite: false, asCopy: false });
    expect(screen.getByText('✓ Imported "Imported One"')).toBeTruthy();
    expect(screen.getByText('Save changes to "New Target"?')).toBeTruthy();
    expect(api.getCustomTarget).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText("Discard"));
    await flush();
    expect(api.getCustomTarget).toHaveBeenCalledWith("imp");
    expect(pickerText()).toContain("Imported One");
  });

  it("export of an unsaved target says to save first", async () => {
    await openEditor();
    fireEvent.click(screen.getByText("Export"));
    await flush();
    expect(screen.getByText("Nothing to export")).toBeTruthy();
    expect(screen.getByText("Save the target first, then try Export.")).toBeTruthy();
  });
});
