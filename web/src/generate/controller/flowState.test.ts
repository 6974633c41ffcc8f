import { describe, expect, it, vi } from "vitest";
import { STARTING_PROGRESS, type ProgressRecord } from "../model/levelProgress";
import type { AlignmentRecord, SessionRecord } from "../model/session";
import { createFlowStore, flowReducer, initialFlowState, type FlowAction, type FlowState } from "./flowState";

const start = (over: Partial<FlowState> = {}): FlowState => ({
  ...initialFlowState({ card: "harman", customSlug: null }),
  ...over,
});
const run = (state: FlowState, ...actions: FlowAction[]) => actions.reduce(flowReducer, state);

describe("generate flow choices", () => {
  it("starts from the selection with the default characters and nothing open", () => {
    const s = initialFlowState({ card: "custom", customSlug: "my_curve" });
    expect(s).toMatchObject({
      card: "custom",
      customSlug: "my_curve",
      customName: null,
      topEnd: 40,
      headphoneCharacter: 20,
      phase: "idle",
      error: null,
    });
    expect(s.nameDialogOpen || s.editorOpen || s.analyzing).toBe(false);
  });

  it("the custom card opens the editor and keeps the chosen card; another card is chosen at once", () => {
    expect(run(start(), { type: "pick-card", card: "custom" })).toMatchObject({ card: "harman", editorOpen: true });
    expect(run(start(), { type: "pick-card", card: "flat" })).toMatchObject({ card: "flat", editorOpen: false });
  });

  it("a target handed back by the editor becomes the custom choice and closes the editor", () => {
    const s = run(start({ editorOpen: true }), { type: "editor-target-used", slug: "warm", name: "Warm" });
    expect(s).toMatchObject({ card: "custom", customSlug: "warm", customName: "Warm", editorOpen: false });
  });

  it("the entry check of a custom target names it, or drops it back to the flow's default card", () => {
    const custom = start({ card: "custom", customSlug: "old" });
    expect(run(custom, { type: "custom-target-named", slug: "old", name: "Old" }).customName).toBe("Old");
    expect(run(custom, { type: "custom-target-dropped", slug: "old", flow: "headphone", error: "gone" })).toMatchObject(
      {
        card: "studio",
        customSlug: null,
        error: "gone",
      },
    );
    // The user chose another card meanwhile: that card stays, the slug still goes.
    expect(
      run(start({ card: "flat", customSlug: "old" }), {
        type: "custom-target-dropped",
        slug: "old",
        flow: "room",
        error: "gone",
      }),
    ).toMatchObject({
      card: "flat",
      customSlug: null,
    });
  });

  it("an entry check answered after the editor handed back another target changes nothing", () => {
    const s = run(start({ card: "custom", customSlug: "old" }), {
      type: "editor-target-used",
      slug: "new",
      name: null,
    });
    expect(run(s, { type: "custom-target-named", slug: "old", name: "Old" })).toBe(s);
    expect(run(s, { type: "custom-target-dropped", slug: "old", flow: "room", error: "gone" })).toBe(s);
  });

  it("an alignment found sets both switches from what it needs", () => {
    const alignment = { needs_polarity_correction: true, needs_delay_correction: false } as AlignmentRecord;
    expect(run(start({ applyDelay: true }), { type: "alignment-found", alignment })).toMatchObject({
      alignment,
      applyPolarity: true,
      applyDelay: false,
    });
    const record = { status: "qualified" } as unknown as SessionRecord;
    expect(run(start(), { type: "session-read", record }, { type: "analyzing", on: true })).toMatchObject({
      session: record,
      analyzing: true,
    });
  });

  it("the name dialog opens with the name and no error or conflict; editing the name clears the conflict", () => {
    const s = run(start({ error: "x", nameConflict: { message: "taken" } }), {
      type: "name-dialog-opened",
      name: "Room 5 Mar",
    });
    expect(s).toMatchObject({ nameDialogOpen: true, profileName: "Room 5 Mar", error: null, nameConflict: null });
    const c = run(
      s,
      { type: "conflict", kind: "name", detail: { message: "taken" } },
      { type: "profile-name-changed", name: "Room 2" },
    );
    expect(c).toMatchObject({ profileName: "Room 2", nameConflict: null, nameDialogOpen: true });
    expect(run(c, { type: "name-dialog-closed" }).nameDialogOpen).toBe(false);
  });

  it("a room run goes selecting, analyzing, correcting (progress from its start), done", () => {
    const progress = { level: 3 } as unknown as ProgressRecord;
    let s = run(start({ error: "old", progress }), { type: "room-started" });
    expect(s).toMatchObject({ phase: "selecting-target", error: null, progress: null });
    s = run(s, { type: "analyzing-room" });
    expect(s.phase).toBe("analyzing");
    s = run(s, { type: "correcting" });
    expect(s).toMatchObject({
      phase: "correcting",
      progress: STARTING_PROGRESS,
      nameConflict: null,
      retargetConflict: null,
    });
    expect(run(s, { type: "progress", progress }).progress).toBe(progress);
    expect(run(s, { type: "done" }).phase).toBe("done");
  });

  it("a conflict returns to idle with its detail; a failure closes the dialog, a refusal leaves it", () => {
    const detail = { message: "exists" };
    expect(run(start({ phase: "correcting" }), { type: "conflict", kind: "retarget", detail })).toMatchObject({
      phase: "idle",
      retargetConflict: detail,
    });
    expect(run(start({ retargetConflict: detail }), { type: "retarget-cancelled" }).retargetConflict).toBeNull();
    expect(run(start({ nameDialogOpen: true }), { type: "failed", error: "boom" })).toMatchObject({
      phase: "error",
      error: "boom",
      nameDialogOpen: false,
    });
    expect(run(start({ nameDialogOpen: true }), { type: "refused", error: "No headphone selected." })).toMatchObject({
      phase: "error",
      error: "No headphone selected.",
      nameDialogOpen: true,
    });
    expect(run(start({ error: "x", nameConflict: detail }), { type: "headphone-started" })).toMatchObject({
      phase: "correcting",
      error: null,
      nameConflict: null,
    });
  });

  it("the store tells its listeners of a change, and of nothing that changes nothing", () => {
    const store = createFlowStore(start({ card: "custom", customSlug: "a" }));
    const heard = vi.fn();
    store.subscribe(heard);
    store.dispatch({ type: "custom-target-named", slug: "b", name: "B" });
    expect(heard).not.toHaveBeenCalled();
    store.dispatch({ type: "set-top-end", value: 60 });
    expect(heard).toHaveBeenCalledTimes(1);
    expect(store.get().topEnd).toBe(60);
  });
});
