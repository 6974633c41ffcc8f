import { act, configure, fireEvent, render, screen } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, describe, expect, it, vi } from "vitest";

// waitFor and the findBy queries end on the DOM change they wait for; Testing Library's own 1 s
// budget judged the machine's speed. Just inside the case's own limit, so a wait that never ends
// still fails with its own account of the page.
configure({ asyncUtilTimeout: 55_000 });

const listProfiles = vi.fn();
// The Control Surface's other sidecar requests never answer here: these tests are about the entry.
const silent = () => new Promise(() => undefined);
vi.mock("../../api/client", () => ({
  api: {
    listProfiles: () => listProfiles(),
    getLastActive: silent,
    postAppState: silent,
    postLastActive: silent,
    getSession: silent,
    getPresence: silent,
    getProfileResponse: silent,
    getProfileSettings: silent,
    setProfileSettings: silent,
    listHeadphones: silent,
  },
  // The Room card's page loads the capture wizard, which imports its session calls.
  captureSessions: {
    create: silent,
    putStage1: silent,
    postCentering: silent,
    postPosition: silent,
    deletePosition: silent,
    postQualify: silent,
  },
}));

const { routes } = await import("../../routes");
const { EngineGateView } = await import("../../routing/EngineGate");

function show(path: string) {
  const router = createMemoryRouter(routes, { initialEntries: [path] });
  render(<RouterProvider router={router} />);
  return router;
}

describe("entry and welcome screen", () => {
  afterEach(() => {
    listProfiles.mockReset();
    vi.restoreAllMocks();
  });

  it("shows Loading... until the count is read, then the welcome screen and the chooser", async () => {
    let answer: (v: unknown) => void = () => undefined;
    listProfiles.mockReturnValue(new Promise((r) => (answer = r)));
    const router = show("/");
    expect(screen.getByText("Loading...")).toBeTruthy();
    answer({ profiles: [], profile_count: 0 });
    expect(await screen.findByRole("heading", { name: "Welcome to Sonmerith" })).toBeTruthy();
    expect(screen.getByText("Hear your music as it was made.")).toBeTruthy();
    expect(screen.getByText("Let's create your first correction.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "+ Create Your First Profile" }));
    expect(screen.getByText("Create New Profile")).toBeTruthy();
    expect(screen.getByText("What are we correcting?")).toBeTruthy();
    fireEvent.click(screen.getByText("Headphones"));
    expect(router.state.location.pathname).toBe("/headphones");
  });

  it("the Room card opens /capture; the overlay and ✕ close the chooser", async () => {
    listProfiles.mockResolvedValue({ profiles: [], profile_count: 0 });
    const router = show("/");
    fireEvent.click(await screen.findByRole("button", { name: "+ Create Your First Profile" }));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByText("Create New Profile")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "+ Create Your First Profile" }));
    fireEvent.mouseDown(screen.getByTestId("chooser-overlay"));
    expect(screen.queryByText("Create New Profile")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "+ Create Your First Profile" }));
    fireEvent.click(screen.getByText("Room"));
    expect(router.state.location.pathname).toBe("/capture");
  });

  it("a failing list logs its line and falls back to the welcome screen", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const failure = new Error("connection refused");
    listProfiles.mockRejectedValue(failure);
    show("/");
    expect(await screen.findByText("Welcome to Sonmerith")).toBeTruthy();
    expect(log).toHaveBeenCalledWith("Failed to list profiles, falling back to welcome:", failure);
  });

  it.each([
    [{ profiles: [{}], profile_count: 1 }, "/"],
    [{ profiles: [], profile_count: 0 }, "/?activated=1&profile=room_b3.sonmerith&intensity=7"],
  ])("a count above 0 or an activation opens the Control Surface", async (answer, path) => {
    listProfiles.mockResolvedValue(answer);
    const { container } = render(<RouterProvider router={createMemoryRouter(routes, { initialEntries: [path] })} />);
    await screen.findByText("OUTPUT:");
    expect(screen.queryByText("Welcome to Sonmerith")).toBeNull();
    if (path !== "/") {
      const surface = container.querySelector(".control-surface") as HTMLElement;
      expect(surface.dataset.profile).toBe("room_b3");
      expect(surface.dataset.intensity).toBe("7");
    }
  });

  it("an unknown first address shows the home page; a push to one shows the not-found page", async () => {
    listProfiles.mockResolvedValue({ profiles: [], profile_count: 0 });
    const router = show("/nope");
    expect(await screen.findByText("Welcome to Sonmerith")).toBeTruthy();
    await act(() => router.navigate("/still-nope"));
    expect(await screen.findByText("This page could not be found.")).toBeTruthy();
    expect(document.title).toBe("404: This page could not be found.");
  });

  it("a route with a trailing slash is that route", async () => {
    show("/headphones/");
    expect(await screen.findByText("Pick Headphone")).toBeTruthy();
  });

  it("/404 is the not-found page", async () => {
    show("/404");
    expect(await screen.findByRole("heading", { name: "404" })).toBeTruthy();
  });

  it("text from the sidecar is shown as text", () => {
    render(
      <EngineGateView boot={{ phase: "error", message: '<img src=x onerror="alert(1)">' }}>
        <p>page</p>
      </EngineGateView>,
    );
    expect(screen.getByText("The audio engine didn’t start")).toBeTruthy();
    expect(screen.getByText('<img src=x onerror="alert(1)">')).toBeTruthy();
    expect(document.querySelector("img")).toBeNull();
  });

  it.each([
    [{ phase: "starting" } as const, "Starting the audio engine…"],
    [{ phase: "ready", base: "http://127.0.0.1:8002" } as const, "page"],
  ])("the gate in %o shows %s", (boot, text) => {
    render(
      <EngineGateView boot={boot}>
        <p>page</p>
      </EngineGateView>,
    );
    expect(screen.getByText(text)).toBeTruthy();
  });
});
