// The page tests' environment pairs Node's fetch and Request with abort signals of the same
// realm, as a browser does; the router's navigations depend on it.
import { describe, expect, it } from "vitest";

describe("the page tests' environment", () => {
  it("builds a Request that follows a page's AbortController", () => {
    const controller = new AbortController();
    const request = new Request("http://localhost/next", { signal: controller.signal });
    expect(request.signal.aborted).toBe(false);
    controller.abort();
    expect(request.signal.aborted).toBe(true);
  });

  it("is still a document", () => {
    document.body.textContent = "here";
    expect(window.document.body.textContent).toBe("here");
  });
});
