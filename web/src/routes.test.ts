import { describe, expect, it } from "vitest";
import { routePathOf } from "./routes";

describe("route of a document's own address", () => {
  it.each([
    ["/index.html", "/"],
    ["/import.html", "/import"],
    ["/headphones/index.html", "/headphones/"],
    ["/404.html", "/404"],
    ["/capture", "/capture"],
    ["/", "/"],
  ])("%s is %s", (path, route) => {
    expect(routePathOf(path)).toBe(route);
  });
});
