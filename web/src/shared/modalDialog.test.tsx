import { act, fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { anyModalOpen, useModalDialog, type ModalDialogOptions } from "./modalDialog";

function Dialog({
  name,
  onClose,
  options = {},
  children,
}: {
  name: string;
  onClose(): void;
  options?: ModalDialogOptions;
  children?: React.ReactNode;
}) {
  const ref = useModalDialog(true, { onEscape: onClose, ...options });
  return (
    <div className="overlay">
      <div role="dialog" aria-modal="true" aria-label={name} ref={ref}>
        <button type="button">{`${name} first`}</button>
        {children}
        <button type="button" disabled>
          {`${name} disabled`}
        </button>
        <button type="button" onClick={onClose}>{`${name} last`}</button>
      </div>
    </div>
  );
}

/** A page with something behind, a button that opens a dialog, and room for a second one over it. */
function Page({ onEscape }: { onEscape?: () => void }) {
  const [open, setOpen] = useState(false);
  const [second, setSecond] = useState(false);
  const [note, setNote] = useState(false);
  return (
    <>
      <main data-testid="behind">
        <button type="button" onClick={() => setOpen(true)}>
          Open
        </button>
        <button type="button" onClick={() => setNote(true)}>
          Note
        </button>
      </main>
      {note && <p data-testid="late">A notice that arrived later</p>}
      {open && (
        <Dialog
          name="One"
          onClose={() => {
            onEscape?.();
            setOpen(false);
          }}
        >
          <button type="button" onClick={() => setSecond(true)}>
            Over
          </button>
          {second && <Dialog name="Two" onClose={() => setSecond(false)} />}
        </Dialog>
      )}
    </>
  );
}

const button = (name: string) => screen.getByRole("button", { name, hidden: true });
const key = (k: string, extra: object = {}) =>
  fireEvent.keyDown(document.activeElement ?? document.body, { key: k, ...extra });

describe("a modal dialog", () => {
  afterEach(() => vi.restoreAllMocks());

  it("takes the focus, makes the page behind inert, and gives both back when it closes", () => {
    render(<Page />);
    act(() => button("Open").focus());
    fireEvent.click(button("Open"));
    expect(document.activeElement).toBe(button("One first"));
    expect(screen.getByTestId("behind").hasAttribute("inert")).toBe(true);
    expect(anyModalOpen()).toBe(true);
    fireEvent.click(button("One last"));
    expect(document.activeElement).toBe(button("Open"));
    expect(screen.getByTestId("behind").hasAttribute("inert")).toBe(false);
    expect(anyModalOpen()).toBe(false);
  });

  it("keeps Tab and Shift+Tab inside, round from the last control to the first, past a disabled one", () => {
    render(<Page />);
    fireEvent.click(button("Open"));
    act(() => button("One last").focus());
    key("Tab");
    expect(document.activeElement).toBe(button("One first"));
    key("Tab", { shiftKey: true });
    expect(document.activeElement).toBe(button("One last"));
    // A focus that somehow got outside comes back in with the next Tab.
    act(() => (document.activeElement as HTMLElement).blur());
    key("Tab");
    expect(document.activeElement).toBe(button("One first"));
  });

  it("keeps Tab inside in the form WebKitGTK reports it: Shift+Tab's key unidentified, its code and keyCode Tab's", () => {
    render(<Page />);
    fireEvent.click(button("Open"));
    expect(document.activeElement).toBe(button("One first"));
    key("Unidentified", { code: "Tab", keyCode: 9, shiftKey: true });
    expect(document.activeElement).toBe(button("One last"));
    key("Unidentified", { code: "Tab", keyCode: 9 });
    expect(document.activeElement).toBe(button("One first"));
  });

  it("closes on Escape wherever the focus is, unless a control inside took the Escape itself", () => {
    const onEscape = vi.fn();
    render(<Page onEscape={onEscape} />);
    fireEvent.click(button("Open"));
    const own = document.createElement("input");
    own.addEventListener("keydown", (e) => e.key === "Escape" && e.preventDefault());
    screen.getByRole("dialog", { name: "One" }).append(own);
    act(() => own.focus());
    key("Escape");
    expect(onEscape).not.toHaveBeenCalled();
    act(() => own.blur());
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(onEscape).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("dialog", { name: "One" })).toBeNull();
  });

  it("under a dialog over it: only the top one answers Escape, and each lifts only what it made inert", () => {
    render(<Page />);
    fireEvent.click(button("Open"));
    act(() => button("Over").focus());
    fireEvent.click(button("Over"));
    expect(document.activeElement).toBe(button("Two first"));
    // The lower dialog's own controls are inert now; the page behind still is.
    expect(button("One first").closest("[inert]")).not.toBeNull();
    expect(screen.getByTestId("behind").hasAttribute("inert")).toBe(true);
    key("Escape");
    expect(screen.queryByRole("dialog", { name: "Two", hidden: true })).toBeNull();
    expect(screen.getByRole("dialog", { name: "One" })).toBeTruthy();
    expect(document.activeElement).toBe(button("Over"));
    expect(button("One first").closest("[inert]")).toBeNull();
    expect(screen.getByTestId("behind").hasAttribute("inert")).toBe(true);
    key("Escape");
    expect(screen.queryByRole("dialog", { name: "One", hidden: true })).toBeNull();
    expect(screen.getByTestId("behind").hasAttribute("inert")).toBe(false);
  });

  it("makes what appears behind it later inert too, until it closes", async () => {
    render(<Page />);
    fireEvent.click(button("Open"));
    act(() => {
      // Something outside the dialog shows a notice while it is open.
      button("Note").click();
    });
    await act(() => Promise.resolve());
    expect(screen.getByTestId("late").hasAttribute("inert")).toBe(true);
    fireEvent.click(button("One last"));
    expect(screen.getByTestId("late").hasAttribute("inert")).toBe(false);
  });

  it("can take the focus itself, for a large dialog heard from its start", () => {
    function Large() {
      const first = useRef<HTMLButtonElement | null>(null);
      const ref = useModalDialog(true, { initialFocus: "dialog" });
      return (
        <div role="dialog" aria-modal="true" aria-label="Large" ref={ref}>
          <button type="button" ref={first}>
            First
          </button>
        </div>
      );
    }
    render(<Large />);
    const dialog = screen.getByRole("dialog", { name: "Large" });
    expect(document.activeElement).toBe(dialog);
    expect(dialog.getAttribute("tabindex")).toBe("-1");
    key("Tab");
    expect(document.activeElement).toBe(button("First"));
  });
});
