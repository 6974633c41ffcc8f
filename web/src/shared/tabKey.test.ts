import { describe, expect, it } from "vitest";
import { isTabKey } from "./tabKey";

describe("isTabKey", () => {
  it.each([
    [{ key: "Tab", code: "Tab", keyCode: 9 }, true],
    [{ key: "Unidentified", code: "Tab", keyCode: 9 }, true],
    [{ key: "Unidentified", code: "", keyCode: 9 }, true],
    [{ key: "Unidentified", code: "Tab", keyCode: 0 }, true],
    [{ key: "Unidentified", code: "KeyQ", keyCode: 0 }, false],
    [{ key: "Enter", code: "Enter", keyCode: 13 }, false],
    [{ key: "t", code: "KeyT", keyCode: 84 }, false],
  ])("%o is Tab: %s", (event, expected) => {
    expect(isTabKey(event)).toBe(expected);
  });
});
