import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ImportConflictError, TargetNameConflictError } from "../../api/errors";
import type { EditorTarget, TargetBand } from "../model/types";

const api = {
  createCustomTarget: vi.fn(),
  updateCustomTarget: vi.fn(),
  importCustomTarget: vi.fn(),
  exportCustomTarget: vi.fn(),
};
const invoke = vi.fn();
vi.mock("../../api/client", () => ({ api }));
vi.mock("../../native/bridge", () => ({ invoke, IN_SHELL: true }));

const { useTargetLibrary } = await import("./useTargetLibrary");
const { TargetNameDialog } = await import("./TargetNameDialog");
const { ImportConflictDialog } = await import("./ImportConflictDialog");
type Library = ReturnType<typeof useTargetLibrary>;

const TARGET: EditorTarget = {
  name: "Warm",
  base_reference: "harman",
  domain: "room",
  bands: [],
  created_at: "",
  modified_at: "",
};
const BANDS: TargetBand[] = [{ zone: "warmth", gainDb: 2, q: 0.7 }];

interface HostOptions {
  target?: EditorTarget | null;
  savedSlug?: string | null;
  inShell?: boolean;
}

let lib: Library;
const host = {
  loadSaved: vi.fn(async () => undefined),
  openImported: vi.fn(),
  refreshList: vi.fn(async () => undefined),
  markClean: vi.fn(),
  showInfo: vi.fn(),
  showToast: vi.fn(),
};

function Harness({ target = TARGET, savedSlug = null, inShell = true }: HostOptions) {
  lib = useTargetLibrary({ domain: "room", inShell, target, bands: BANDS, savedSlug, ...host });
  return (
    <>
      <TargetNameDialog
        state={lib.nameDialog}
        domain="room"
        onNameChange={lib.setDialogName}
        onSubmit={(r) => void lib.submitSaveAs(r)}
        onCancel={lib.cancelSaveAs}
      />
      <ImportConflictDialog
        detail={lib.importConflict?.detail ?? null}
        onResolve={(m) => void lib.importFile(lib.importConflict!.file, m)}
        onCancel={lib.cancelImportConflict}
      />
    </>
  );
}

const flush = async () => {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
};

beforeEach(() => {
  vi.clearAllMocks();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("save", () => {
  it("updates a saved plain target with the body in key order, marks it clean and refreshes", async () => {
    api.updateCustomTarget.mockResolvedValue(undefined);
    render(<Harness savedSlug="warm" />);
    let slug: string | null = null;
    await act(async () => {
      slug = await lib.save();
    });
    expect(slug).toBe("warm");
    expect(api.updateCustomTarget).toHaveBeenCalledWith("warm", {
      name: "Warm",
      base_reference: "harman",
      domain: "room",
      bands: [{ zone: "warmth", gain_db: 2, q: 0.7, fc_hz: null }],
    });
    expect(JSON.stringify(api.updateCustomTarget.mock.calls[0]![1])).toMatch(
      /^\{"name".*"base_reference".*"domain".*"bands"/,
    );
    expect(host.markClean).toHaveBeenCalled();
    expect(host.refreshList).toHaveBeenCalled();
  });

  it("a failed update shows Save failed and leaves the state changed", async () => {
    api.updateCustomTarget.mockRejectedValue(new Error("disk full"));
    render(<Harness savedSlug="warm" />);
    await act(async () => {
      expect(await lib.save()).toBeNull();
    });
    expect(host.showInfo).toHaveBeenCalledWith("Save failed", "disk full");
    expect(host.markClean).not.toHaveBeenCalled();
  });

  it.each([
    ["a signature target", { ...TARGET, name: "Sig", signature: { author: "Ann" } }, "sig", "Sig (my edit)"],
    ["an unsaved New Target", { ...TARGET, name: "New Target" }, null, "Harman custom"],
  ])("saving %s opens the name dialog with %s", async (_n, target, slug, suggestion) => {
    render(<Harness target={target} savedSlug={slug} />);
    act(() => void lib.save());
    expect(screen.getByText("Name this target")).toBeTruthy();
    expect(screen.getByText("Saves to your custom targets list — pick it again any time.")).toBeTruthy();
    expect((screen.getByPlaceholderText("Target name") as HTMLInputElement).value).toBe(suggestion);
    expect(api.updateCustomTarget).not.toHaveBeenCalled();
  });
});

describe("save as", () => {
  it("creates the target with the trimmed name, loads it and resolves with slug and name", async () => {
    api.createCustomTarget.mockResolvedValue({ slug: "my-warm", name: "My Warm" });
    render(<Harness />);
    let result: unknown;
    act(() => {
      void lib.saveAs().then((r) => (result = r));
    });
    fireEvent.change(screen.getByPlaceholderText("Target name"), { target: { value: "  My Warm  " } });
    fireEvent.click(screen.getByText("Save"));
    await flush();
    expect(api.createCustomTarget).toHaveBeenCalledWith(
      {
        name: "My Warm",
        base_reference: "harman",
        domain: "room",
        bands: [{ zone: "warmth", gain_db: 2, q: 0.7, fc_hz: null }],
      },
      undefined,
    );
    expect(host.refreshList).toHaveBeenCalled();
    expect(host.loadSaved).toHaveBeenCalledWith("my-warm");
    expect(result).toEqual({ slug: "my-warm", name: "My Warm" });
    expect(screen.queryByText("Name this target")).toBeNull();
  });

  it("shows Saving… and no second request while one runs", async () => {
    let release: (v: unknown) => void = () => undefined;
    api.createCustomTarget.mockReturnValue(new Promise((r) => (release = r)));
    render(<Harness />);
    act(() => void lib.saveAs());
    fireEvent.click(screen.getByText("Save"));
    await flush();
    expect((screen.getByText("Saving…") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(screen.getByPlaceholderText("Target name"), { key: "Enter" });
    expect(api.createCustomTarget).toHaveBeenCalledTimes(1);
    release({ slug: "s", name: "n" });
    await flush();
  });

  it.each([
    [
      "without replace: only Save as new version",
      { code: "target_name_conflict", message: "A target named Warm exists.", resolutions: ["new_version"] },
      "A target named Warm exists.",
      false,
    ],
    [
      "with replace and a target of the other flow",
      {
        code: "target_name_conflict",
        message: "Taken.",
        existing: { domain: "headphone", name: "Warm <b>" },
        resolutions: ["new_version", "replace"],
      },
      "Taken. Replace deletes the headphone target “Warm <b>” from the other flow.",
      true,
    ],
  ])("a name conflict %s", async (_n, detail, text, replace) => {
    api.createCustomTarget
      .mockRejectedValueOnce(new TargetNameConflictError(detail))
      .mockResolvedValue({ slug: "warm-2", name: "Warm (2)" });
    render(<Harness />);
    act(() => void lib.saveAs());
    fireEvent.click(screen.getByText("Save"));
    await flush();
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.queryByText("Save")).toBeNull();
    expect(screen.queryByText("Replace") !== null).toBe(replace);
    fireEvent.click(screen.getByText(replace ? "Replace" : "Save as new version"));
    await flush();
    expect(api.createCustomTarget).toHaveBeenLastCalledWith(expect.anything(), replace ? "replace" : "new_version");
    expect(host.loadSaved).toHaveBeenCalledWith("warm-2");
  });

  it("typing after a conflict brings back Save", async () => {
    api.createCustomTarget.mockRejectedValue(
      new TargetNameConflictError({ code: "target_name_conflict", message: "Taken.", resolutions: [] }),
    );
    render(<Harness />);
    act(() => void lib.saveAs());
    fireEvent.click(screen.getByText("Save"));
    await flush();
    expect(screen.getByText("Save as new version")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("Target name"), { target: { value: "Other" } });
    expect(screen.getByText("Save")).toBeTruthy();
    expect(screen.queryByText("Taken.")).toBeNull();
  });

  it("another failure closes the dialog with Save failed and resolves null; Cancel resolves null", async () => {
    api.createCustomTarget.mockRejectedValue(new Error("boom"));
    render(<Harness />);
    let result: unknown = "pending";
    act(() => void lib.saveAs().then((r) => (result = r)));
    fireEvent.click(screen.getByText("Save"));
    await flush();
    expect(result).toBeNull();
    expect(host.showInfo).toHaveBeenCalledWith("Save failed", "boom");
    expect(screen.queryByText("Name this target")).toBeNull();

    result = "pending";
    act(() => void lib.saveAs().then((r) => (result = r)));
    fireEvent.click(screen.getByText("Cancel"));
    await flush();
    expect(result).toBeNull();
  });

  it("an empty name disables Save; a backdrop click cancels only when pressed there", async () => {
    render(<Harness />);
    act(() => void lib.saveAs());
    fireEvent.change(screen.getByPlaceholderText("Target name"), { target: { value: "   " } });
    expect((screen.getByText("Save") as HTMLButtonElement).disabled).toBe(true);
    const backdrop = screen.getByTestId("target-name-backdrop");
    fireEvent.mouseDown(screen.getByPlaceholderText("Target name"));
    fireEvent.click(backdrop);
    expect(screen.getByText("Name this target")).toBeTruthy();
    fireEvent.mouseDown(backdrop);
    fireEvent.click(backdrop);
    expect(screen.queryByText("Name this target")).toBeNull();
  });
});

describe("import", () => {
  const file = new Blob(["{}"]);
  it.each([
    [undefined, 'Imported "Warm <i>"', false, false],
    ["overwrite" as const, 'Replaced "Warm <i>"', true, false],
    ["as_copy" as const, 'Imported as copy: "Warm <i>"', false, true],
  ])("mode %s loads the target of this flow and toasts %s", async (mode, toast, overwrite, asCopy) => {
    api.importCustomTarget.mockResolvedValue({ slug: "warm", name: "Warm <i>", domain: "room" });
    render(<Harness />);
    await act(async () => lib.importFile(file, mode));
    expect(api.importCustomTarget).toHaveBeenCalledWith(file, { overwrite, asCopy });
    expect(host.refreshList).toHaveBeenCalled();
    expect(host.openImported).toHaveBeenCalledWith("warm");
    expect(host.showToast).toHaveBeenCalledWith(toast);
  });

  it("a target of the other flow is not loaded; the user is told where it went", async () => {
    api.importCustomTarget.mockResolvedValue({ slug: "hp", name: "Cans", domain: "headphone" });
    render(<Harness />);
    await act(async () => lib.importFile(file));
    expect(host.openImported).not.toHaveBeenCalled();
    expect(host.showInfo).toHaveBeenCalledWith(
      "Imported to the other flow",
      '"Cans" is a headphone target — it was imported, but you\'ll find it in the headphone editor.',
    );
  });

  it("a plain failure shows Import failed with the message", async () => {
    api.importCustomTarget.mockRejectedValue(new Error("Import failed: 500"));
    render(<Harness />);
    await act(async () => lib.importFile(file));
    expect(host.showInfo).toHaveBeenCalledWith("Import failed", "Import failed: 500");
  });

  it.each([
    [
      "exists, overwritable",
      {
        code: "exists",
        can_overwrite: true,
        slug: "warm",
        existing_signature: null,
        incoming_signature: null,
        suggested_copy_name: "warm-copy",
      },
      "Already on disk",
      '"warm" already exists.',
      true,
      null,
    ],
    [
      "exists, not overwritable",
      {
        code: "exists",
        can_overwrite: false,
        slug: "warm",
        existing_signature: { author: "Ann" },
        incoming_signature: null,
        suggested_copy_name: "warm-copy",
      },
      "Already on disk",
      '"warm" already exists.',
      false,
      ["Existing:\u00a0\u00a0★ by Ann", "Incoming:\u00a0\u00a0(unsigned)"],
    ],
    [
      "signature mismatch",
      {
        code: "signature_mismatch",
        can_overwrite: true,
        slug: "sig",
        existing_signature: { author: "Ann", author_location: "Oslo" },
        incoming_signature: { author: "Bob", author_location: null },
        suggested_copy_name: "sig-copy",
      },
      "Cannot replace — signature mismatch",
      'A target named "sig" already exists with a different signature. The trusted file will be kept untouched — import the new file as a copy instead.',
      false,
      ["Existing:\u00a0\u00a0★ by Ann · Oslo", "Incoming:\u00a0\u00a0★ by Bob"],
    ],
  ])("conflict %s", async (_n, detail, title, text, replace, lines) => {
    api.importCustomTarget
      .mockRejectedValueOnce(new ImportConflictError(detail))
      .mockResolvedValue({ slug: "c", name: "C", domain: "room" });
    render(<Harness />);
    await act(async () => lib.importFile(file));
    expect(screen.getByText(title)).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.queryByText("Replace") !== null).toBe(replace);
    // The copy, which leaves the file on disk alone, is the highlighted default and has the focus.
    const dialog = screen.getByRole("dialog", { name: title });
    expect([...dialog.querySelectorAll(".confirm-btn-primary")].map((b) => b.textContent)).toEqual(["Import as copy"]);
    expect(document.activeElement?.textContent).toBe("Import as copy");
    const shown = [...document.querySelectorAll(".target-modal-signatures > div")].map((d) => d.textContent);
    expect(shown).toEqual(lines ?? []);
    expect(screen.getByText(detail.suggested_copy_name).className).toContain("target-mono");
    fireEvent.click(screen.getByText("Import as copy"));
    await flush();
    expect(api.importCustomTarget).toHaveBeenLastCalledWith(file, { overwrite: false, asCopy: true });
    expect(host.showToast).toHaveBeenCalledWith('Imported as copy: "C"');
    expect(screen.queryByText(title)).toBeNull();
  });
});

describe("export", () => {
  const bytes = new TextEncoder().encode('{"format":"target","name":"a/b:c"}').buffer;

  it("hands the file text to the save panel under a safe name; the toast names the short path", async () => {
    api.exportCustomTarget.mockResolvedValue(bytes);
    invoke.mockResolvedValue("/Users/someone/Library/Application Support/Folder/a-b-c.sonmerith-target");
    render(<Harness target={{ ...TARGET, name: "a/b:c" }} savedSlug="a-b-c" />);
    await act(async () => lib.exportTarget());
    expect(api.exportCustomTarget).toHaveBeenCalledWith("a-b-c");
    expect(invoke).toHaveBeenCalledWith("save_file_with_dialog", {
      suggested_name: "a-b-c.sonmerith-target",
      contents: '{"format":"target","name":"a/b:c"}',
    });
    expect(host.showToast).toHaveBeenCalledWith("Saved to …/Folder/a-b-c.sonmerith-target");
  });

  it.each([
    ["a cancelled panel shows nothing", () => invoke.mockResolvedValue(null), null],
    [
      "a failed fetch shows Export failed",
      () => api.exportCustomTarget.mockRejectedValue(new Error("Export failed")),
      ["Export failed", "Export failed"],
    ],
    [
      "a failed panel shows its message",
      () => invoke.mockRejectedValue("panel refused"),
      ["Export failed", "panel refused"],
    ],
  ])("%s", async (_n, arrange, info) => {
    api.exportCustomTarget.mockResolvedValue(bytes);
    arrange();
    render(<Harness savedSlug="warm" />);
    await act(async () => lib.exportTarget());
    expect(host.showToast).not.toHaveBeenCalled();
    if (info) expect(host.showInfo).toHaveBeenCalledWith(...info);
    else expect(host.showInfo).not.toHaveBeenCalled();
  });

  it("without a saved slug tells the user to save first", async () => {
    render(<Harness savedSlug={null} />);
    await act(async () => lib.exportTarget());
    expect(api.exportCustomTarget).not.toHaveBeenCalled();
    expect(host.showInfo).toHaveBeenCalledWith("Nothing to export", "Save the target first, then try Export.");
  });

  it("outside the shell offers a download under the same name", async () => {
    api.exportCustomTarget.mockResolvedValue(bytes);
    const clicks: string[] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicks.push(this.download);
    });
    URL.createObjectURL = vi.fn(() => "blob:x");
    URL.revokeObjectURL = vi.fn();
    render(<Harness savedSlug="warm" inShell={false} />);
    await act(async () => lib.exportTarget());
    expect(invoke).not.toHaveBeenCalled();
    expect(clicks).toEqual(["Warm.sonmerith-target"]);
    expect(host.showToast).toHaveBeenCalledWith('Exported "Warm" to your Downloads folder');
    click.mockRestore();
  });
});
