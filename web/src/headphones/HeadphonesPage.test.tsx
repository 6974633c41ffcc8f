import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CatalogEntry } from "./catalog";
import { deferred } from "../testing/deferred";

const api = { listHeadphones: vi.fn(), importHeadphone: vi.fn() };
// The drawings' addresses are the client's own, on the base address below.
vi.mock("../api/client", async (real) => ({ ...(await real<typeof import("../api/client")>()), api }));
vi.mock("../api/boot", () => ({ apiBase: () => "http://127.0.0.1:8787" }));
const openAddress = vi.fn(() => Promise.resolve());
vi.mock("../native/bridge", () => ({ IN_SHELL: false, openAddress }));

const { HeadphonesPage } = await import("./HeadphonesPage");
const { ExternalLinkHandler } = await import("../shared/ExternalLinkHandler");
const { ApiError } = await import("../api/errors");
const { CATALOG_FAILED, LICENCE_URL, OPRA_URL } = await import("./texts");
const { SUPPORT_MAILTO } = await import("../shared/guide");

const entry = (id: string, extra: Partial<CatalogEntry> = {}): CatalogEntry => ({
  id,
  brand: "Acme",
  model: `Model ${id}`,
  type: "over-ear",
  source: "Lab",
  subtype: "over_the_ear",
  ...extra,
});

const answer = (...headphones: CatalogEntry[]) => ({ headphones });

function renderPage() {
  const router = createMemoryRouter(
    [
      {
        path: "/headphones",
        element: (
          <>
            <ExternalLinkHandler enabled />
            <HeadphonesPage />
          </>
        ),
      },
      { path: "/generate", element: <div data-testid="generate" /> },
      { path: "/", element: <div data-testid="home" /> },
    ],
    { initialEntries: ["/headphones"] },
  );
  render(<RouterProvider router={router} />);
  return router;
}

const flush = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const search = () => screen.getByLabelText("Search headphones:");
const type = (value: string) =>
  act(async () => {
    fireEvent.change(search(), { target: { value } });
    await vi.advanceTimersByTimeAsync(0);
  });
const countText = () => screen.getByTestId("hp-count").textContent;

beforeEach(() => {
  vi.useFakeTimers();
  api.listHeadphones.mockReset();
  api.importHeadphone.mockReset();
  openAddress.mockClear();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("searching", () => {
  it("shows loading until the first answer, then the count; the field has the focus", async () => {
    const first = deferred<unknown>();
    api.listHeadphones.mockReturnValueOnce(first.promise);
    renderPage();
    expect(countText()).toBe("Loading catalog…");
    expect(api.listHeadphones).toHaveBeenCalledWith(undefined);
    expect(document.activeElement).toBe(search());
    await act(async () => first.resolve(answer(entry("a"), entry("b"))));
    expect(countText()).toBe("Results: 2");
    expect(screen.getByText("Acme Model a")).toBeTruthy();
  });

  it("debounces: one character lists all after 200 ms, two send q, a cleared field asks at once", async () => {
    api.listHeadphones.mockResolvedValue(answer(entry("a")));
    renderPage();
    await flush();
    api.listHeadphones.mockClear();

    await type("a");
    await advance(199);
    expect(api.listHeadphones).not.toHaveBeenCalled();
    await advance(1);
    expect(api.listHeadphones.mock.calls).toEqual([[undefined]]);

    await type("ac");
    await advance(100);
    await type("acm");
    await advance(200);
    expect(api.listHeadphones.mock.calls).toEqual([[undefined], ["acm"]]);

    await type("");
    expect(api.listHeadphones.mock.calls).toEqual([[undefined], ["acm"], [undefined]]);
  });

  it("ignores an answer for an older text that arrives after the newer one", async () => {
    api.listHeadphones.mockResolvedValueOnce(answer(entry("all")));
    renderPage();
    await flush();
    const ac = deferred<unknown>();
    const acm = deferred<unknown>();
    api.listHeadphones.mockReturnValueOnce(ac.promise).mockReturnValueOnce(acm.promise);

    await type("ac");
    await advance(200);
    await type("acm");
    await advance(200);
    expect(api.listHeadphones.mock.calls.slice(1)).toEqual([["ac"], ["acm"]]);
    await act(async () => acm.resolve(answer(entry("acm1"))));
    await act(async () => ac.resolve(answer(entry("ac1"), entry("ac2"))));
    expect(screen.getByText("Acme Model acm1")).toBeTruthy();
    expect(screen.queryByText("Acme Model ac1")).toBeNull();
    expect(countText()).toBe("Results: 1");
  });

  it("keeps the rows on a failure, then clears the error with the next answer", async () => {
    api.listHeadphones.mockResolvedValueOnce(answer(entry("a"), entry("b")));
    renderPage();
    await flush();
    api.listHeadphones.mockRejectedValueOnce(new ApiError("boom", 500));
    await type("zz");
    await advance(200);
    expect(screen.getByRole("alert").textContent).toBe(CATALOG_FAILED);
    expect(screen.getByText("Acme Model a")).toBeTruthy();
    expect(countText()).toBe("Results: 2");

    api.listHeadphones.mockResolvedValueOnce(answer());
    await type("zzz ");
    await advance(200);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("No match for “zzz ” in the catalog.")).toBeTruthy();
  });

  it("ends loading with a failed first listing", async () => {
    api.listHeadphones.mockRejectedValueOnce(new Error("down"));
    renderPage();
    await flush();
    expect(countText()).toBe("Results: 0");
    expect(screen.getByRole("alert").textContent).toBe(CATALOG_FAILED);
    expect(screen.queryByText(/No match/)).toBeNull();
  });

  it("shows 60 of 61 rows", async () => {
    api.listHeadphones.mockResolvedValueOnce(answer(...Array.from({ length: 61 }, (_, i) => entry(`e${i}`))));
    renderPage();
    await flush();
    expect(countText()).toBe("Showing 60 of 61 — type to narrow");
    expect(screen.getAllByRole("listitem")).toHaveLength(60);
    expect(screen.queryByText("Acme Model e60")).toBeNull();
  });
});

describe("rows", () => {
  it("marks the first star in the accent colour and falls back to the subtype's drawing", async () => {
    api.listHeadphones.mockResolvedValueOnce(
      answer(
        entry("s", { star: true, line_art: "/static/art/s.png", subtype: "in_ear" }),
        entry("u", { subtype: "mystery" }),
      ),
    );
    renderPage();
    await flush();
    const starred = screen.getByTestId("hp-row-m:s");
    expect(starred.querySelector(".hp-star")?.textContent).toBe("★");
    expect(starred.querySelector(".hp-second-line")?.textContent).toBe("over-ear · ★ Lab");
    const img = starred.querySelector("img") as HTMLImageElement;
    expect(img.getAttribute("src")).toBe("http://127.0.0.1:8787/static/art/s.png");
    fireEvent.error(img);
    const fallback = starred.querySelector("img") as HTMLImageElement;
    expect(fallback.getAttribute("data-fallback")).toBe("in_ear");
    expect(fallback.getAttribute("width")).toBe("65");
    const unknown = screen.getByTestId("hp-row-m:u").querySelector("img") as HTMLImageElement;
    expect(unknown.getAttribute("width")).toBe("64");
    expect(unknown.getAttribute("src")).toMatch(/^data:image\/png;base64,/);
  });

  it("opens one family at a time, orders versions and picks the standard 300 ms later", async () => {
    api.listHeadphones.mockResolvedValueOnce(
      answer(
        entry("mk2", { family_id: "wave", family_label: "Acme Wave", variant_label: "Mk II" }),
        entry("std", { family_id: "wave", variant_label: "Standard", model: "Wave", condition_label: "Velour pads" }),
        entry("y20", { family_id: "wave", variant_label: "2020" }),
        entry("o1", { family_id: "other", family_label: "Other", variant_label: "A" }),
      ),
    );
    const router = renderPage();
    await flush();
    const wave = screen.getByTestId("hp-row-f:wave");
    expect(within(wave).getByText("3 versions")).toBeTruthy();
    expect(within(screen.getByTestId("hp-row-f:other")).getByText("1 version")).toBeTruthy();

    const choose = within(wave).getByRole("button", { name: "Choose version ▾", expanded: false });
    fireEvent.click(choose);
    expect(choose.getAttribute("aria-expanded")).toBe("true");
    expect(within(wave).getByText("Which one do you have?")).toBeTruthy();
    const versions = within(wave.querySelector(".hp-versions-buttons") as HTMLElement).getAllByRole("button");
    expect(versions.map((b) => b.textContent)).toEqual(["Standard", "2020", "Mk II"]);

    // A click inside the list does not toggle the row.
    fireEvent.click(within(wave).getByText("Which one do you have?"));
    expect(within(wave).queryByText("Which one do you have?")).not.toBeNull();

    fireEvent.click(screen.getByTestId("hp-row-f:other"));
    expect(within(wave).queryByText("Which one do you have?")).toBeNull();
    expect(within(screen.getByTestId("hp-row-f:other")).queryByText("Not sure — use the standard")).toBeNull();
    fireEvent.click(screen.getByTestId("hp-row-f:other"));
    expect(within(screen.getByTestId("hp-row-f:other")).queryByText("Which one do you have?")).toBeNull();

    fireEvent.click(wave);
    fireEvent.click(within(wave).getByText("Not sure — use the standard"));
    expect(screen.getByTestId("hp-row-f:wave").getAttribute("data-selected")).toBe("true");
    await advance(299);
    expect(router.state.location.pathname).toBe("/headphones");
    await advance(1);
    expect(router.state.location.pathname).toBe("/generate");
    expect(router.state.location.search).toBe("?source=headphone&headphone=std&hpname=Acme+Wave&hpcond=Velour+pads");
  });

  it("picks a model row by its button, named with the headphone while it reads Select", async () => {
    api.listHeadphones.mockResolvedValueOnce(answer(entry("m1", { brand: "Zed", model: "One Two" })));
    const router = renderPage();
    await flush();
    const select = screen.getByRole("button", { name: "Select Zed One Two" });
    expect(select.textContent).toBe("Select");
    fireEvent.click(select);
    await advance(300);
    expect(router.state.location.search).toBe("?source=headphone&headphone=m1&hpname=Zed+One+Two");
  });
});

describe("importing a measurement", () => {
  const pickFile = (name = "mine.csv") => {
    const input = screen.getByTestId("hp-import-input") as HTMLInputElement;
    const file = new File(["20,1\n"], name, { type: "text/csv" });
    act(() => {
      fireEvent.change(input, { target: { files: [file] } });
    });
    return file;
  };

  it("announces the import, searches for it and highlights its row", async () => {
    api.listHeadphones.mockResolvedValueOnce(answer(entry("a")));
    renderPage();
    await flush();
    const pending = deferred<unknown>();
    api.importHeadphone.mockReturnValueOnce(pending.promise);
    const file = pickFile();
    expect(api.importHeadphone).toHaveBeenCalledWith(file);
    expect((screen.getByRole("button", { name: "Importing…" }) as HTMLButtonElement).disabled).toBe(true);

    api.listHeadphones.mockResolvedValueOnce(answer(entry("a"), entry("new-1", { brand: "My", model: "Cans" })));
    await act(async () => pending.resolve({ id: "new-1", model: "My Cans" }));
    expect(screen.getByRole("status").textContent).toBe("Imported My Cans — it's in the list below.");
    expect(screen.getByRole("status").querySelector("strong")?.textContent).toBe("My Cans");
    expect((search() as HTMLInputElement).value).toBe("My Cans");
    await advance(200);
    expect(api.listHeadphones).toHaveBeenLastCalledWith("My Cans");
    expect(screen.getByTestId("hp-row-m:new-1").getAttribute("data-selected")).toBe("true");
    expect(screen.getByTestId("hp-row-m:a").getAttribute("data-selected")).toBeNull();

    await type("My Can");
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("shows the failure's message and keeps the rows", async () => {
    api.listHeadphones.mockResolvedValueOnce(answer(entry("a")));
    renderPage();
    await flush();
    api.importHeadphone.mockRejectedValueOnce(new ApiError("Import failed: 422", 422));
    pickFile();
    await flush();
    expect(screen.getByText("Import failed: 422")).toBeTruthy();
    expect(screen.getByText("Acme Model a")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Import your own measurement" })).toBeTruthy();
    expect(api.listHeadphones).toHaveBeenCalledTimes(1);
  });

  it("shows sidecar texts as text", async () => {
    api.listHeadphones.mockResolvedValueOnce(answer(entry("x", { brand: "<b>Bold</b>", model: "<i>x</i>" })));
    renderPage();
    await flush();
    expect(screen.getByText("<b>Bold</b> <i>x</i>")).toBeTruthy();
    expect(document.querySelector(".hp-rows b")).toBeNull();
  });
});

describe("links", () => {
  it.each([
    ["OPRA project ↗", OPRA_URL],
    ["CC BY-SA 4.0 ↗", LICENCE_URL],
    ["Request a headphone ↗", SUPPORT_MAILTO],
  ])("%s goes through the opener", async (label, address) => {
    api.listHeadphones.mockResolvedValueOnce(answer());
    renderPage();
    await flush();
    fireEvent.click(screen.getByText(label));
    expect(openAddress).toHaveBeenCalledWith(address);
  });

  it("goes back to the Control Surface", async () => {
    api.listHeadphones.mockResolvedValueOnce(answer());
    const router = renderPage();
    await flush();
    expect(screen.getByText("New Profile").getAttribute("href")).toBe("/");
    expect(screen.getByText("Pick Headphone").className).toBe("breadcrumb-active");
    expect([...document.querySelectorAll(".progress-dot")].map((d) => [d.textContent, d.className])).toEqual([
      ["Pick", "progress-dot active"],
      ["Generate", "progress-dot upcoming"],
      ["Audition", "progress-dot upcoming"],
    ]);
    fireEvent.click(screen.getByRole("button", { name: "← Back" }));
    await flush();
    expect(router.state.location.pathname).toBe("/");
  });
});
