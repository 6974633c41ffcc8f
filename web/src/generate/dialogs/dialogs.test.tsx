import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ProfileNameDialog, type ProfileNameDialogProps } from "./ProfileNameDialog";
import { RetargetConflictDialog } from "./RetargetConflictDialog";

function nameDialog(overrides: Partial<ProfileNameDialogProps> = {}) {
  const props: ProfileNameDialogProps = {
    name: "Harman 40% · 05 Mar 2026",
    onNameChange: vi.fn(),
    conflict: null,
    generating: false,
    progress: null,
    onSubmit: vi.fn(),
    onReplace: vi.fn(),
    onNewVersion: vi.fn(),
    onClose: vi.fn(),
    flow: "room",
    ...overrides,
  };
  const view = render(<ProfileNameDialog {...props} />);
  return { props, view };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("profile name dialog", () => {
  it.each<[string, boolean, boolean]>([
    ["press and release on the backdrop closes", false, true],
    ["nothing closes it while generating", true, false],
  ])("%s", (_what, generating, closes) => {
    const { props } = nameDialog({ generating });
    const backdrop = screen.getByTestId("name-dialog-backdrop");
    fireEvent.mouseDown(backdrop);
    fireEvent.click(backdrop);
    expect((props.onClose as ReturnType<typeof vi.fn>).mock.calls.length).toBe(closes ? 1 : 0);
  });

  it("a press that starts inside the card and ends on the backdrop does not close; clicks inside never do", () => {
    const { props } = nameDialog();
    const input = screen.getByRole("textbox", { name: "Profile name" });
    fireEvent.mouseDown(input);
    fireEvent.click(screen.getByTestId("name-dialog-backdrop"));
    fireEvent.mouseDown(screen.getByRole("dialog"));
    fireEvent.click(screen.getByRole("dialog"));
    expect(props.onClose).not.toHaveBeenCalled();
  });

  it("the input holds at most 42 characters, says Profile name and reports typing", () => {
    const { props } = nameDialog({ name: "" });
    const input = screen.getByRole("textbox", { name: "Profile name" }) as HTMLInputElement;
    expect([input.maxLength, input.placeholder]).toEqual([42, "Profile name"]);
    expect(screen.getByRole("button", { name: "Create Correction" })).toHaveProperty("disabled", true);
    fireEvent.change(input, { target: { value: "Den" } });
    expect(props.onNameChange).toHaveBeenCalledWith("Den");
    fireEvent.keyDown(input, { key: "Enter" });
    expect(props.onSubmit).not.toHaveBeenCalled();
  });

  it("Enter submits a named profile", () => {
    const { props } = nameDialog();
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Profile name" }), { key: "Enter" });
    expect(props.onSubmit).toHaveBeenCalledTimes(1);
  });

  it("generating without a progress record says so, and shows the level once one arrives", () => {
    const { props, view } = nameDialog({ generating: true, flow: "headphone" });
    expect(screen.getByText("Generating your correction…")).toBeTruthy();
    expect(screen.queryByRole("textbox")).toBeNull();
    expect(screen.queryByRole("button")).toBeNull();
    view.rerender(
      <ProfileNameDialog
        {...props}
        generating
        progress={{ status: "generating", level: 7, total_levels: 10, label: "<b>x</b>" }}
      />,
    );
    expect(document.querySelector(".gen-level-text")?.textContent).toBe("Level 7 / 10 · <b>x</b>");
    expect(
      screen.getByText(
        "Each level is independently optimized — they aren’t just scaled copies. The plugin’s intensity slider switches between them.",
      ),
    ).toBeTruthy();
  });

  it("a new run starts its titles from the first again", () => {
    const { props, view } = nameDialog({ generating: true });
    act(() => vi.advanceTimersByTime(4000));
    expect(document.querySelector(".gen-dialog-title")?.textContent).toBe("Tuning your room…");
    view.rerender(<ProfileNameDialog {...props} generating={false} />);
    view.rerender(<ProfileNameDialog {...props} generating />);
    expect(document.querySelector(".gen-dialog-title")?.textContent).toBe("Generating…");
  });
});

describe("re-target conflict dialog", () => {
  it("an unreadable profile with its save date; the buttons and the backdrop", () => {
    const onCancel = vi.fn();
    const onKeepBoth = vi.fn();
    const onReplace = vi.fn();
    render(
      <RetargetConflictDialog
        conflict={{
          code: "retarget_conflict",
          target_curve: "flat",
          existing: { unreadable: true, modified_at: 1772712000 },
          incoming: { room_blend: 0.355 },
        }}
        onCancel={onCancel}
        onKeepBoth={onKeepBoth}
        onReplace={onReplace}
      />,
    );
    expect(screen.getByRole("dialog").querySelector("h2")?.textContent).toBe(
      "A Flat profile already exists for this room",
    );
    const panels = document.querySelector(".gen-retarget-panels")?.textContent ?? "";
    expect(panels.startsWith("ExistingCan’t be read · saved ")).toBe(true);
    expect(panels).toContain("2026");
    expect(panels.endsWith("NewTop-End 36%")).toBe(true);
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Cancel", "Keep both", "Replace"]);
    fireEvent.click(screen.getByRole("button", { name: "Keep both" }));
    fireEvent.click(screen.getByRole("button", { name: "Replace" }));
    fireEvent.click(screen.getByRole("dialog"));
    fireEvent.click(screen.getByTestId("retarget-dialog-backdrop"));
    expect([onKeepBoth.mock.calls.length, onReplace.mock.calls.length, onCancel.mock.calls.length]).toEqual([1, 1, 1]);
  });
});
