import { afterEach, describe, expect, it } from "vitest";
import { tabFromNowhere } from "./pageTab";

describe("Tab with nothing focused", () => {
  let undo: () => void = () => undefined;
  afterEach(() => {
    undo();
    document.body.replaceChildren();
  });

  const page = () => {
    const button = (text: string, disabled = false) => {
      const b = document.createElement("button");
      b.textContent = text;
      b.disabled = disabled;
      return b;
    };
    const link = document.createElement("a");
    link.href = "/x";
    link.textContent = "Link";
    const main = document.createElement("main");
    main.append(button("First"), link, button("Off", true), button("Last"));
    const behind = document.createElement("aside");
    behind.setAttribute("inert", "");
    behind.append(button("Behind"));
    document.body.replaceChildren(main, behind);
    undo = tabFromNowhere(document);
    (document.activeElement as HTMLElement | null)?.blur();
  };
  const press = (init: KeyboardEventInit, target: EventTarget = document.body) => {
    const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(event);
    return event;
  };
  const focusedText = () => document.activeElement?.textContent;

  it.each([
    ["Tab", { key: "Tab", code: "Tab", keyCode: 9 }, "First"],
    ["Shift+Tab", { key: "Tab", code: "Tab", keyCode: 9, shiftKey: true }, "Last"],
    ["WebKitGTK's Shift+Tab", { key: "Unidentified", code: "Tab", keyCode: 9, shiftKey: true }, "Last"],
  ])("%s from the page itself goes to its %s control, never to one that is inert", (_what, init, expected) => {
    page();
    expect(press(init).defaultPrevented).toBe(true);
    expect(focusedText()).toBe(expected);
  });

  it("leaves Tab alone when a control has the focus, or someone took the key already", () => {
    page();
    const first = document.querySelector("button") as HTMLButtonElement;
    first.focus();
    expect(press({ key: "Tab", shiftKey: true }, first).defaultPrevented).toBe(false);
    expect(document.activeElement).toBe(first);
    first.blur();
    const taken = new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true });
    taken.preventDefault();
    document.body.dispatchEvent(taken);
    expect(document.activeElement).toBe(document.body);
  });

  it.each([
    ["Shift+Tab", { key: "Tab", code: "Tab", keyCode: 9, shiftKey: true }, "top", "Last"],
    ["WebKitGTK's Shift+Tab", { key: "Unidentified", code: "Tab", keyCode: 9, shiftKey: true }, "top", "Last"],
    ["Tab", { key: "Tab", code: "Tab", keyCode: 9 }, "bottom", "First"],
  ])(
    "%s from a focused heading with no control on that side goes round to the page's %s end",
    (_key, init, at, expected) => {
      page();
      const heading = document.createElement("h2");
      heading.tabIndex = -1;
      heading.textContent = "Step";
      if (at === "top") document.body.prepend(heading);
      else document.body.append(heading);
      heading.focus();
      expect(press(init, heading).defaultPrevented).toBe(true);
      expect(focusedText()).toBe(expected);
    },
  );

  it("Shift+Tab from a focused heading with a control before it is left to the browser", () => {
    page();
    const heading = document.createElement("h2");
    heading.tabIndex = -1;
    document.querySelector("main")!.append(heading);
    heading.focus();
    expect(press({ key: "Tab", code: "Tab", keyCode: 9, shiftKey: true }, heading).defaultPrevented).toBe(false);
    expect(document.activeElement).toBe(heading);
  });
});
