import { act, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ProfileEntry } from "../../api/client";
import { ApiError } from "../../api/errors";
import { deferred } from "../../testing/deferred";

// waitFor and the findBy queries end on the DOM change they wait for; Testing Library's own 1 s
// budget judged the machine's speed. Just inside the case's own limit, so a wait that never ends
// still fails with its own account of the page.
configure({ asyncUtilTimeout: 55_000 });

const api = {
  listProfiles: vi.fn(),
  getLastActive: vi.fn(),
  getSession: vi.fn(),
  postAppState: vi.fn(),
  postLastActive: vi.fn(),
  deleteProfile: vi.fn(),
};
vi.mock("../../api/client", () => ({ api }));

const { makeProfileRecord, makeRecords, retargetHref, shortDate } = await import("./profileRecords");
const { useProfileLibrary } = await import("./useProfileLibrary");
const { ProfileMenuButton } = await import("./ProfileMenu");
const { LibraryDialogs, RestoreNotice } = await import("./LibraryDialogs");
const { TargetChip } = await import("./TargetChip");

const entry = (slug: string, extra: Partial<ProfileEntry> = {}): ProfileEntry => ({
  slug,
  filename: `${slug}.sonmerith`,
  size_bytes: 1000,
  modified_at: 1_700_000_000,
  ...extra,
});

const ROOM_A = entry("room_a", { room_name: "Room A", session_id: "s-a", target_curve: "harman" });
const ROOM_B = entry("room_b", { room_name: "Room B", session_id: "s-b", target_curve: "flat" });
const PHONES = entry("acme_one_warm_b2", {
  room_name: "Acme One",
  deployment_profile: "headphone",
  target_curve: "warm",
});
const BROKEN = entry("broken", { room_name: "Broken", parse_error: "bad header" });

interface HarnessProps {
  landing?: string | null;
  level?: number;
  dragging?: boolean;
  dragEnds?: number;
  engagedSlug?: string | null;
  onPick?(slug: string): void;
}

let library: ReturnType<typeof useProfileLibrary> | null = null;

function Harness({
  landing = null,
  level = 5,
  dragging = false,
  dragEnds = 0,
  engagedSlug = null,
  onPick,
}: HarnessProps) {
  const lib = useProfileLibrary({ landingProfile: landing, level, dragging, dragEnds });
  library = lib;
  return (
    <div>
      <ProfileMenuButton
        records={lib.records}
        loaded={lib.loaded}
        engagedSlug={engagedSlug}
        onPick={(r) => {
          lib.load(r.slug);
          onPick?.(r.slug);
        }}
        onDelete={lib.requestDelete}
        onNewProfile={() => undefined}
      />
      <RestoreNotice notice={lib.notice} onDismiss={lib.dismissNotice} />
      <TargetChip loaded={lib.loaded} sourceAvailable={lib.sourceAvailable} />
      <LibraryDialogs {...lib} />
    </div>
  );
}

let setHarnessProps: (update: (p: HarnessProps) => HarnessProps) => void = () => undefined;

function show(props: HarnessProps = {}) {
  function Host() {
    const [current, setCurrent] = useState(props);
    setHarnessProps = setCurrent;
    return <Harness {...current} />;
  }
  const router = createMemoryRouter(
    [
      { path: "/", element: <Host /> },
      { path: "/generate", element: <p>generate page</p> },
    ],
    { initialEntries: ["/"] },
  );
  render(<RouterProvider router={router} />);
  return {
    router,
    update(next: HarnessProps) {
      act(() => setHarnessProps((p) => ({ ...p, ...next })));
    },
  };
}

const posts = () => [
  ...api.postAppState.mock.calls.map((c) => ["app-state", c[0]]),
  ...api.postLastActive.mock.calls.map((c) => ["last-active", c[0]]),
];

beforeEach(() => {
  library = null;
  for (const fn of Object.values(api)) fn.mockReset();
  api.listProfiles.mockResolvedValue({ profiles: [ROOM_A, BROKEN, ROOM_B, PHONES], profile_count: 4 });
  api.getLastActive.mockResolvedValue({ profile: "" });
  api.getSession.mockResolvedValue({ id: "x" });
  api.postAppState.mockResolvedValue(undefined);
  api.postLastActive.mockResolvedValue(undefined);
});
afterEach(() => vi.restoreAllMocks());

describe("profile records", () => {
  it.each([
    ["a plain name", { room_name: "Studio" }, "Studio"],
    ["an id-like name", { room_name: "0a1b2c3d-4e5f-room" }, shortDate(1_700_000_000)],
    ["an upper-case id-like name", { room_name: "DEADBEEF-x" }, shortDate(1_700_000_000)],
    ["seven hex digits and a hyphen", { room_name: "0a1b2c3-x" }, "0a1b2c3-x"],
    ["no name", {}, shortDate(1_700_000_000)],
  ])("%s is shown as %s", (_what, extra, name) => {
    expect(makeProfileRecord(entry("p", extra)).name).toBe(name);
  });

  it("an id-like name becomes the short month and day", () => {
    expect(makeProfileRecord(entry("p", { room_name: "12345678-abc", modified_at: 1_700_000_000 }), "en-US").name).toBe(
      "Nov 14",
    );
  });

  it.each([
    [{ target_curve: "harman" }, "Harman", "harman"],
    [{ target_curve: "" }, "—", null],
    [{}, "—", null],
    [{ target_curve: "harman", custom_target_slug: "my_curve" }, "Harman", "my_curve"],
  ])("target of %o is %s with slug %s", (extra, target, targetSlug) => {
    const r = makeProfileRecord(entry("p", extra));
    expect([r.target, r.targetSlug]).toEqual([target, targetSlug]);
  });

  it.each([
    ["acme_one_warm_b2", { target_curve: "warm" }, "acme_one"],
    ["acme_one_warm_b123", { target_curve: "warm" }, "acme_one"],
    ["acme_one_warm_b1234", { target_curve: "warm" }, "acme_one_warm_b1234"],
    ["acme_one_mine", { target_curve: "warm", custom_target_slug: "mine" }, "acme_one"],
    ["acme_one_warm", { target_curve: "warm", headphone_id: "given-id" }, "given-id"],
    ["acme_two", { target_curve: "warm" }, "acme_two"],
  ])("headphone %s gets the id from %o: %s", (slug, extra, id) => {
    const r = makeProfileRecord(entry(slug, { deployment_profile: "headphone", ...extra }));
    expect([r.type, r.headphoneId]).toEqual(["headphone", id]);
  });

  it("room records carry no headphone id; parse errors are left out; order is kept", () => {
    expect(makeRecords([ROOM_B, BROKEN, ROOM_A]).map((r) => [r.slug, r.type, r.headphoneId])).toEqual([
      ["room_b", "room", null],
      ["room_a", "room", null],
    ]);
    expect(makeRecords(undefined)).toEqual([]);
  });

  it.each([
    [
      makeProfileRecord(PHONES),
      "/generate?source=headphone&retarget=1&headphone=acme_one&hpname=Acme+One&from=acme_one_warm_b2&target=warm&name=Acme+One",
    ],
    [
      makeProfileRecord({ ...PHONES, headphone_name: "Acme One (open)" }),
      "/generate?source=headphone&retarget=1&headphone=acme_one&hpname=Acme+One+%28open%29&from=acme_one_warm_b2&target=warm&name=Acme+One",
    ],
    [makeProfileRecord(ROOM_A), "/generate?session=s-a&retarget=1&from=room_a&target=harman&name=Room+A"],
    [
      makeProfileRecord(entry("r&x", { room_name: "A&B=1", session_id: "s/1" })),
      "/generate?session=s%2F1&retarget=1&from=r%26x&target=&name=A%26B%3D1",
    ],
  ])("re-targeting goes to %#", (record, href) => {
    expect(retargetHref(record)).toBe(href);
  });
});

describe("first choice", () => {
  it.each([
    ["the landing profile when listed", "room_b", { profile: "room_a.sonmerith" }, "Room B", null],
    ["a landing file name", "room_b.sonmerith", { profile: "" }, "Room B", null],
    ["the last active when the landing one is not listed", "nope", { profile: "room_b.sonmerith" }, "Room B", null],
    ["the last active", null, { profile: "room_b.sonmerith" }, "Room B", null],
    ["the first without a last active", null, { profile: "" }, "Room A", null],
    ["the first without a profile key", null, {}, "Room A", null],
    [
      "the first with a notice for a deleted last active",
      null,
      { profile: "gone.sonmerith" },
      "Room A",
      'Last room "gone" is no longer available — showing Room A.',
    ],
    [
      "the first for a last active whose entry does not parse",
      null,
      { profile: "broken.sonmerith" },
      "Room A",
      'Last room "broken" is no longer available — showing Room A.',
    ],
  ])("loads %s", async (_what, landing, lastActive, name, notice) => {
    api.getLastActive.mockResolvedValue(lastActive);
    show({ landing });
    await waitFor(() => expect(library?.firstChosen).toBe(true));
    expect(library?.loaded?.name).toBe(name);
    expect(library?.notice).toBe(notice);
    expect(api.getLastActive).toHaveBeenCalledTimes(landing === "room_b" || landing === "room_b.sonmerith" ? 0 : 1);
    if (notice) expect(screen.getByRole("status").textContent).toBe(`${notice}×`);
  });

  it("a failed last-active read loads the first record without a notice", async () => {
    api.getLastActive.mockRejectedValue(new Error("down"));
    show();
    await waitFor(() => expect(library?.firstChosen).toBe(true));
    expect([library?.loaded?.slug, library?.notice]).toEqual(["room_a", null]);
  });

  it("an empty list names the first profile in the notice and loads nothing, and reports an empty app state", async () => {
    api.listProfiles.mockResolvedValue({ profiles: [], profile_count: 0 });
    api.getLastActive.mockResolvedValue({ profile: "gone.sonmerith" });
    show();
    await waitFor(() => expect(library?.firstChosen).toBe(true));
    expect(library?.loaded).toBeNull();
    expect(library?.notice).toBe('Last room "gone" is no longer available — showing first profile.');
    // The report goes from an effect after the render that made the first choice.
    await waitFor(() => expect(posts()).toEqual([["app-state", { active_profile: "", intensity: 5 }]]));
  });

  it("a failed list logs its line, loads nothing and reports nothing", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const failure = new Error("refused");
    api.listProfiles.mockRejectedValue(failure);
    show();
    await waitFor(() => expect(log).toHaveBeenCalledWith("Failed to load profiles:", failure));
    await act(async () => undefined);
    expect([library?.firstChosen, library?.loaded]).toEqual([false, null]);
    expect(posts()).toEqual([]);
    expect(screen.getByRole("button", { name: /No profile/ })).toBeTruthy();
  });

  it("the notice goes with its ×", async () => {
    api.getLastActive.mockResolvedValue({ profile: "gone.sonmerith" });
    show();
    fireEvent.click(await screen.findByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("status")).toBeNull();
  });
});

describe("reporting", () => {
  it("one pair after the first choice and one per change of level or loaded record", async () => {
    const view = show();
    await waitFor(() => expect(posts().length).toBe(2));
    view.update({ level: 8 });
    view.update({ level: 3 });
    act(() => void library?.load("room_b"));
    act(() => void library?.load("room_b"));
    await act(async () => undefined);
    expect(posts()).toEqual([
      ["app-state", { active_profile: "room_a.sonmerith", intensity: 5 }],
      ["app-state", { active_profile: "room_a.sonmerith", intensity: 8 }],
      ["app-state", { active_profile: "room_a.sonmerith", intensity: 3 }],
      ["app-state", { active_profile: "room_b.sonmerith", intensity: 3 }],
      ["last-active", { profile: "room_a.sonmerith", intensity: 5 }],
      ["last-active", { profile: "room_a.sonmerith", intensity: 8 }],
      ["last-active", { profile: "room_a.sonmerith", intensity: 3 }],
      ["last-active", { profile: "room_b.sonmerith", intensity: 3 }],
    ]);
  });

  it.each([
    ["with a new level", [7, 9, 2], 2],
    ["without a change", [], 5],
  ])("a drag reports nothing until it ends, then one pair %s", async (_what, steps, final) => {
    const view = show();
    await waitFor(() => expect(posts().length).toBe(2));
    api.postAppState.mockClear();
    api.postLastActive.mockClear();
    view.update({ dragging: true });
    for (const level of steps) view.update({ level });
    expect(posts()).toEqual([]);
    view.update({ dragging: false });
    expect(posts()).toEqual([
      ["app-state", { active_profile: "room_a.sonmerith", intensity: final }],
      ["last-active", { profile: "room_a.sonmerith", intensity: final }],
    ]);
  });

  it.each([
    ["the drag flag and the counter together", [{ dragging: true }, { level: 9 }, { dragging: false, dragEnds: 1 }], 9],
    ["the counter alone", [{ dragEnds: 1 }], 5],
    [
      "two drags",
      [
        { dragging: true },
        { level: 2 },
        { dragging: false, dragEnds: 1 },
        { dragging: true },
        { dragging: false, dragEnds: 2 },
      ],
      2,
    ],
  ])("a counted drag end sends one pair: %s", async (_what, steps, final) => {
    const view = show();
    await waitFor(() => expect(posts().length).toBe(2));
    api.postAppState.mockClear();
    api.postLastActive.mockClear();
    for (const step of steps) view.update(step);
    const pairs = steps.filter((s) => "dragEnds" in s).length;
    expect(api.postAppState.mock.calls.length).toBe(pairs);
    expect(api.postLastActive.mock.calls.length).toBe(pairs);
    expect(api.postLastActive.mock.calls.at(-1)?.[0]).toEqual({ profile: "room_a.sonmerith", intensity: final });
  });

  it("failed reports are silent", async () => {
    api.postAppState.mockRejectedValue(new Error("down"));
    api.postLastActive.mockRejectedValue(new Error("down"));
    show();
    await waitFor(() => expect(posts().length).toBe(2));
    await act(async () => undefined);
  });
});

describe("source measurements and the target chip", () => {
  it("an available session makes the chip lead to the generate page", async () => {
    const { router } = show();
    const chip = await screen.findByRole("button", { name: /Harman/ });
    expect(chip.textContent).toBe("Harman ✎");
    expect(api.getSession).toHaveBeenCalledWith("s-a");
    fireEvent.click(chip);
    expect(router.state.location.pathname + router.state.location.search).toBe(
      "/generate?session=s-a&retarget=1&from=room_a&target=harman&name=Room+A",
    );
  });

  it("a missing session shows the chip faint with its tip, read with it and no Tab stop; a headphone record needs no session", async () => {
    api.getSession.mockRejectedValue(new ApiError("not found", 404));
    show();
    await waitFor(() => expect(library?.sourceAvailable).toEqual({ room_a: false }));
    const faint = screen.getByText("Harman");
    expect(faint.className).toBe("target-chip faint");
    expect(faint.hasAttribute("tabindex")).toBe(false);
    expect(faint.parentElement?.textContent).toBe(
      "HarmanSource measurements not available — re-measure to change the target.",
    );
    fireEvent.mouseEnter(faint.parentElement as HTMLElement);
    expect(screen.getByRole("tooltip").textContent).toBe(
      "Source measurements not available — re-measure to change the target.",
    );
    act(() => void library?.load("acme_one_warm_b2"));
    expect(screen.getByRole("button", { name: /Warm/ })).toBeTruthy();
    expect(api.getSession).toHaveBeenCalledTimes(1);
  });

  it("an answer for a record no longer loaded is dropped and asked again on its next load", async () => {
    const first = deferred<unknown>();
    api.getSession.mockReturnValueOnce(first.promise).mockResolvedValue({});
    show();
    await waitFor(() => expect(api.getSession).toHaveBeenCalledWith("s-a"));
    act(() => void library?.load("acme_one_warm_b2"));
    await act(async () => first.resolve({}));
    expect(library?.sourceAvailable).toEqual({ acme_one_warm_b2: false });
    act(() => void library?.load("room_a"));
    await waitFor(() => expect(library?.sourceAvailable.room_a).toBe(true));
    expect(api.getSession.mock.calls).toEqual([["s-a"], ["s-a"]]);
    act(() => void library?.load("acme_one_warm_b2"));
    act(() => void library?.load("room_a"));
    expect(api.getSession).toHaveBeenCalledTimes(2);
  });

  it("no loaded record shows a dash", () => {
    api.listProfiles.mockReturnValue(new Promise(() => undefined));
    show();
    expect(screen.getByText("—").className).toBe("target-chip faint");
  });
});

describe("profile menu", () => {
  it("rooms then headphones, the loaded one ticked, parse errors absent, names as text", async () => {
    api.listProfiles.mockResolvedValue({
      profiles: [ROOM_A, BROKEN, entry("evil", { room_name: "<img src=x onerror=alert(1)>" }), PHONES],
      profile_count: 4,
    });
    const onPick = vi.fn();
    show({ onPick });
    const button = await screen.findByRole("button", { name: /Room A/ });
    expect(button.textContent).toBe("Room A🔊▾");
    fireEvent.click(button);
    const menu = screen.getByTestId("profile-menu");
    expect([...menu.querySelectorAll("h3")].map((h) => h.textContent)).toEqual(["My Rooms", "My Headphones"]);
    expect([...menu.querySelectorAll(".profile-row-pick")].map((b) => b.textContent)).toEqual([
      "🔊Room A✓",
      "🔊<img src=x onerror=alert(1)>",
      "🎧Acme One",
    ]);
    expect(menu.querySelector("img")).toBeNull();
    expect(menu.textContent).not.toContain("Broken");
    fireEvent.click(screen.getByText("Acme One"));
    expect(onPick).toHaveBeenCalledWith("acme_one_warm_b2");
    expect(screen.queryByTestId("profile-menu")).toBeNull();
    expect(screen.getByRole("button", { name: /Acme One/ }).textContent).toBe("Acme One🎧▾");
  });

  it.each([
    ["a pick", "pick"],
    ["Escape with the focus outside it", "escape outside"],
    ["Escape inside it", "escape inside"],
    ["the focus leaving it", "focus out"],
  ])("%s closes the menu, and the focus is where it should be", async (_what, how) => {
    show();
    const button = await screen.findByRole("button", { name: /Room A/ });
    const outside = document.createElement("button");
    document.body.append(outside);
    try {
      fireEvent.click(button);
      const row = screen.getByText("Acme One").closest("button") as HTMLButtonElement;
      act(() => row.focus());
      if (how === "pick") fireEvent.click(row);
      else if (how === "escape inside") fireEvent.keyDown(row, { key: "Escape" });
      else {
        act(() => outside.focus());
        if (how === "escape outside") fireEvent.keyDown(outside, { key: "Escape" });
      }
      expect(screen.queryByTestId("profile-menu")).toBeNull();
      const expected =
        how === "pick" || how === "escape inside" ? screen.getByRole("button", { name: /Acme One|Room A/ }) : outside;
      expect(document.activeElement).toBe(expected);
    } finally {
      outside.remove();
    }
  });

  it("an empty list says so; a press outside closes the menu", async () => {
    vi.useFakeTimers();
    try {
      api.listProfiles.mockResolvedValue({ profiles: [], profile_count: 0 });
      show();
      await act(async () => undefined);
      await act(async () => undefined);
      fireEvent.click(screen.getByRole("button", { name: /No profile/ }));
      expect(screen.getByText("No profiles yet. Create one below.")).toBeTruthy();
      fireEvent.mouseDown(document.body);
      expect(screen.getByTestId("profile-menu")).toBeTruthy();
      act(() => void vi.advanceTimersByTime(0));
      fireEvent.mouseDown(screen.getByText("No profiles yet. Create one below."));
      expect(screen.getByTestId("profile-menu")).toBeTruthy();
      fireEvent.mouseDown(document.body);
      expect(screen.queryByTestId("profile-menu")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ["the loaded profile", null, "room_a", "This profile is loaded right now — switch to another one first."],
    [
      "the engaged profile",
      "room_b",
      "room_b",
      "This profile is playing systemwide right now — switch to another one first.",
    ],
    ["another profile", "room_b", "acme_one_warm_b2", "Delete Acme One"],
  ])("the delete button of %s", async (_what, engaged, slug, label) => {
    show({ engagedSlug: engaged });
    fireEvent.click(await screen.findByRole("button", { name: /Room A/ }));
    const row = [...document.querySelectorAll(".profile-row")].find((li) =>
      li.textContent?.includes(library?.records.find((r) => r.slug === slug)?.name ?? "?"),
    ) as HTMLElement;
    const del = row.querySelector(".profile-row-delete") as HTMLButtonElement;
    expect([del.getAttribute("aria-label"), del.title, del.disabled]).toEqual([
      label,
      label,
      !label.startsWith("Delete "),
    ]);
  });
});

describe("deleting", () => {
  async function askDelete(name: string) {
    fireEvent.click(await screen.findByRole("button", { name: /Room A/ }));
    fireEvent.click(screen.getByRole("button", { name: `Delete ${name}` }));
    expect(screen.queryByTestId("profile-menu")).toBeNull();
    const dialog = screen.getByRole("dialog");
    expect(dialog.querySelector("h2")?.textContent).toBe(`Delete "${name}"?`);
    expect(dialog.querySelector("p")?.textContent).toBe(
      "The profile file is removed from disk and the plugin stops seeing it. This cannot be undone.",
    );
  }

  it("Delete removes the profile; Cancel keeps it", async () => {
    api.deleteProfile.mockResolvedValue(undefined);
    show();
    await askDelete("Room B");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /Room A/ }));
    fireEvent.click(screen.getByRole("button", { name: "Delete Room B" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(api.deleteProfile.mock.calls).toEqual([["room_b"]]);
    expect(library?.records.map((r) => r.slug)).toEqual(["room_a", "acme_one_warm_b2"]);
  });

  it("Escape on the question, and Delete, give the focus back to the profile button", async () => {
    api.deleteProfile.mockResolvedValue(undefined);
    show();
    await askDelete("Room B");
    expect(document.activeElement?.textContent).toBe("Cancel");
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: /Room A/ }));
    fireEvent.click(screen.getByRole("button", { name: /Room A/ }));
    fireEvent.click(screen.getByRole("button", { name: "Delete Room B" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(document.activeElement).toBe(screen.getByRole("button", { name: /Room A/ }));
  });

  it("a second Delete while one runs is ignored", async () => {
    const pending = deferred<void>();
    api.deleteProfile.mockReturnValue(pending.promise);
    show();
    await askDelete("Room B");
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await act(async () => pending.resolve());
    expect(api.deleteProfile).toHaveBeenCalledTimes(1);
  });

  it.each([
    [
      new ApiError("busy", 409),
      '"Room B" is loaded right now',
      "This profile is loaded right now — switch to another one first.",
      true,
    ],
    [
      new ApiError("not found", 404),
      '"Room B" is already gone',
      "It was removed outside Sonmerith. The list has been refreshed.",
      false,
    ],
    [new ApiError("disk full", 500), 'Couldn\'t delete "Room B"', "disk full", true],
    [new Error(""), 'Couldn\'t delete "Room B"', "The engine did not respond. Try again in a moment.", true],
  ])("a failure %s shows %s", async (failure, title, message, kept) => {
    api.deleteProfile.mockRejectedValue(failure);
    show();
    await askDelete("Room B");
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    const heading = await screen.findByRole("heading", { name: title });
    expect(heading.nextElementSibling?.textContent).toBe(message);
    expect(library?.records.some((r) => r.slug === "room_b")).toBe(kept);
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
