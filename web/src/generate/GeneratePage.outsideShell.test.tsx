// The page in an ordinary browser window: no native side, so no mute and no status poll.

import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { fakeSidecar } from "./testing/testSidecar";

const boundary = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock("../native/bridge", () => ({ IN_SHELL: false, invoke: boundary.invoke }));
vi.mock("../api/boot", () => ({ apiBase: () => "http://127.0.0.1:8002" }));

const { GeneratePage } = await import("./GeneratePage");

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

it("outside the shell the page never calls the native side, and Back simply leaves", async () => {
  const sidecar = fakeSidecar();
  vi.stubGlobal("fetch", sidecar.fetch);
  sidecar.on("GET", "/api/v1/sessions/s1", { json: { status: "qualified", measurements: [] } });
  sidecar.on("POST", "/api/v1/sessions/s1/analyze", { json: {} });
  const router = createMemoryRouter(
    [
      { path: "/generate", element: <GeneratePage /> },
      { path: "*", element: <p>elsewhere</p> },
    ],
    { initialEntries: ["/generate?session=s1"] },
  );
  render(<RouterProvider router={router} />);
  await act(() => vi.advanceTimersByTimeAsync(5000));
  expect(document.querySelector(".gen-cut-line")).toBeNull();
  fireEvent.click(screen.getByRole("button", { name: "← Back to Import" }));
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(router.state.location.pathname).toBe("/import");
  expect(boundary.invoke).not.toHaveBeenCalled();
});
