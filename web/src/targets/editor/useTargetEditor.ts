// The Target Editor's behaviour: loading on open, the saved target being edited, the overlays,
// the unsaved-changes guard, the confirmations, the hand-back with "Use ▶", and the document keys.
// Answers that arrive after a newer load or overlay request started are dropped.

import { useCallback, useEffect, useEffectEvent, useRef, useState } from "react";
import { api } from "../../api/client";
import { curveOnGrid, TARGET_GRID } from "../model/curves";
import { displayedCurve } from "../model/editorState";
import { defaultReference, referenceQueryDomain } from "../model/references";
import { editorTargetFromStored, freshTarget, type StoredTarget } from "../model/storedTarget";
import type { EditorTarget, PopupField, TargetCurve, TargetDomain, ZoneName } from "../model/types";
import { useTargetEditorState } from "../model/useTargetEditorState";
import { zoneForFrequency } from "../model/zones";
import { useTargetLibrary, type SavedTarget } from "../library/useTargetLibrary";
import { entriesOf } from "./menus";

export const TOAST_MS = 3500;

export type ConfirmKind = "unsaved-close" | "unsaved-use";

export interface TargetEditorOptions {
  open: boolean;
  initialSlug?: string | null;
  domain: TargetDomain;
  inShell: boolean;
  onUse(target: EditorTarget, slug: string, curve: TargetCurve): void;
  onClose(): void;
}

export function differentFlowMessage(name: string, targetDomain: string, editorDomain: TargetDomain): string {
  return `"${name}" is a ${targetDomain} target — the ${editorDomain} editor can't edit it. Starting fresh instead.`;
}

const gridCurve = (data: TargetCurve): TargetCurve => curveOnGrid(data, TARGET_GRID);

export function useTargetEditor(options: TargetEditorOptions) {
  const { open, initialSlug, domain, inShell } = options;
  const { state, actions } = useTargetEditorState();
  const [savedSlug, setSavedSlug] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<ConfirmKind | null>(null);
  const [info, setInfo] = useState<{ title: string; message: string } | null>(null);
  const [toast, setToast] = useState<string | null>(null);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const held = useRef<(() => void) | null>(null);
  const loadGen = useRef(0);
  const referenceGen = useRef(0);
  const compareGen = useRef(0);
  const edits = useRef(0);
  const stateRef = useRef(state);
  stateRef.current = state;
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const slugRef = useRef(savedSlug);
  slugRef.current = savedSlug;

  const showInfo = useCallback((title: string, message: string) => setInfo({ title, message }), []);
  const showToast = useCallback((text: string) => {
    setToast(text);
    clearTimeout(toastTimer.current);
    toastTimer.current = setTimeout(() => setToast(null), TOAST_MS);
  }, []);
  useEffect(() => () => clearTimeout(toastTimer.current), []);

  const refreshList = useCallback(async () => {
    actions.setCustomTargets(entriesOf(await api.listCustomTargets(optionsRef.current.domain)));
  }, [actions]);

  /** Loads a saved target with its base, then shows the sidecar's own synthesis of it. */
  const loadSaved = useCallback(
    async (slug: string, known?: StoredTarget) => {
      const gen = ++loadGen.current;
      const stored = known ?? (await api.getCustomTarget(slug));
      if (gen !== loadGen.current) return;
      const target = editorTargetFromStored(stored, optionsRef.current.domain);
      const base = await api.getTargetData(target.base_reference, referenceQueryDomain(target.domain));
      if (gen !== loadGen.current) return;
      actions.loadTarget(target, gridCurve(base));
      setSavedSlug(slug);
      const editsAtLoad = edits.current;
      try {
        const synthesized = await api.synthesizeCustomTarget(slug, [...TARGET_GRID]);
        if (gen === loadGen.current && edits.current === editsAtLoad) actions.setSynthesizedCurve(synthesized);
      } catch {
        // The local synthesis stays on the chart.
      }
    },
    [actions],
  );

  const startFresh = useCallback(
    async (reference: string) => {
      const gen = ++loadGen.current;
      const { domain: d } = optionsRef.current;
      const data = await api.getTargetData(reference, referenceQueryDomain(d));
      if (gen !== loadGen.current) return;
      actions.loadTarget(freshTarget(reference, d), gridCurve(data));
      setSavedSlug(null);
    },
    [actions],
  );

  const guardRef = useRef<(action: () => void) => void>((action) => action());
  // An imported target replaces the one on the canvas, so unsaved edits are asked about first:
  // the file itself is already safe in the library whatever the answer.
  const openImported = useCallback(
    (slug: string) =>
      guardRef.current(() => {
        loadSaved(slug).catch((error: unknown) => console.error("Failed to load target:", error));
      }),
    [loadSaved],
  );
  const library = useTargetLibrary({
    domain,
    inShell,
    target: state.target,
    bands: state.bands,
    savedSlug,
    loadSaved: (slug) => loadSaved(slug),
    openImported,
    refreshList,
    markClean: actions.markClean,
    showInfo,
    showToast,
  });

  // Each opening loads afresh: the list, the target to edit, and the domain's reference overlay,
  // with the slug and domain as they are at that moment.
  const loadOnOpening = useEffectEvent(async (isLive: () => boolean) => {
    const reference = defaultReference(domain);
    try {
      const list = await api.listCustomTargets(domain);
      if (!isLive()) return;
      const entries = entriesOf(list);
      actions.setCustomTargets(entries);
      let loaded = false;
      if (initialSlug) {
        let stored: StoredTarget | null = null;
        try {
          stored = await api.getCustomTarget(initialSlug);
        } catch {
          stored = null;
        }
        if (!isLive()) return;
        if (stored) {
          if ((stored.domain ?? domain) === domain) {
            await loadSaved(initialSlug, stored);
          } else {
            // The notice promises a fresh start, so the editor starts from the domain's own
            // default reference rather than from whatever target happens to be listed first.
            showInfo("Different flow", differentFlowMessage(stored.name ?? "", String(stored.domain ?? ""), domain));
            await startFresh(reference);
          }
          loaded = true;
        }
      }
      if (!loaded) {
        const first = entries[0];
        if (first) await loadSaved(first.slug);
        else await startFresh(reference);
      }
      if (!isLive()) return;
      actions.setReferenceOverlay({ name: reference, visible: true });
      const gen = ++referenceGen.current;
      const data = await api.getTargetData(reference, referenceQueryDomain(domain));
      if (isLive() && gen === referenceGen.current) actions.setReferenceCurve(gridCurve(data));
    } catch (error) {
      console.error("Failed to load target editor data:", error);
    }
  });
  useEffect(() => {
    if (!open) return undefined;
    let live = true;
    void loadOnOpening(() => live);
    return () => {
      live = false;
    };
  }, [open]);

  /** Runs the action at once when nothing changed, else asks first. */
  const guard = useCallback((action: () => void) => {
    if (!stateRef.current.isDirty) {
      action();
      return;
    }
    held.current = action;
    setConfirm("unsaved-close");
  }, []);

  guardRef.current = guard;

  const close = useCallback(() => guard(() => optionsRef.current.onClose()), [guard]);
  const pickTarget = useCallback(
    (slug: string) =>
      guard(() => {
        loadSaved(slug).catch((error: unknown) => console.error("Failed to load target:", error));
      }),
    [guard, loadSaved],
  );
  const pickFresh = useCallback(
    (reference: string) =>
      guard(() => {
        startFresh(reference).catch((error: unknown) => console.error("Failed to load reference:", error));
      }),
    [guard, startFresh],
  );

  const changeReference = useCallback(
    async (name: string) => {
      actions.setReferenceOverlay({ name, visible: stateRef.current.referenceOverlay.visible });
      const gen = ++referenceGen.current;
      try {
        const data = await api.getTargetData(name, referenceQueryDomain(optionsRef.current.domain));
        if (gen === referenceGen.current) actions.setReferenceCurve(gridCurve(data));
      } catch (error) {
        console.error("Failed to load reference:", error);
      }
    },
    [actions],
  );

  const changeCompare = useCallback(
    async (value: string) => {
      actions.setCompareOverlay({ name: value, visible: true });
      const gen = ++compareGen.current;
      let curve: TargetCurve | null = null;
      try {
        curve = await api.synthesizeCustomTarget(value, [...TARGET_GRID]);
      } catch {
        try {
          curve = gridCurve(await api.getTargetData(value, referenceQueryDomain(optionsRef.current.domain)));
        } catch (error) {
          console.error("Failed to load compare target:", error);
        }
      }
      if (curve && gen === compareGen.current) actions.setCompareCurve(curve);
    },
    [actions],
  );

  const toggleReference = useCallback(() => {
    const o = stateRef.current.referenceOverlay;
    actions.setReferenceOverlay({ ...o, visible: !o.visible });
  }, [actions]);
  const toggleCompare = useCallback(() => {
    const o = stateRef.current.compareOverlay;
    actions.setCompareOverlay({ ...o, visible: !o.visible });
  }, [actions]);

  /** Hands the target to the page: needs a loaded target and a curve to show for it. */
  const use = useCallback((slug: string, newName?: string) => {
    const s = stateRef.current;
    const curve = displayedCurve(s);
    if (!s.target || !curve) return;
    const target = newName === undefined ? s.target : { ...s.target, name: newName };
    optionsRef.current.onUse(target, slug, curve);
  }, []);

  const useTarget = useCallback(async () => {
    const slug = slugRef.current;
    if (slug !== null) {
      if (stateRef.current.isDirty) setConfirm("unsaved-use");
      else use(slug);
      return;
    }
    const created = await library.saveAs();
    if (created) use(created.slug, created.name);
  }, [library, use]);

  // ---- confirmations ----
  const dropHeld = useCallback(() => {
    held.current = null;
    setConfirm(null);
  }, []);
  const runHeld = useCallback(() => {
    const action = held.current;
    held.current = null;
    setConfirm(null);
    action?.();
  }, []);
  const saveThenRunHeld = useCallback(
    async (asNew: boolean) => {
      const action = held.current;
      held.current = null;
      setConfirm(null);
      const ok = asNew ? (await library.saveAs()) !== null : (await library.save()) !== null;
      if (ok) action?.();
    },
    [library],
  );
  const useWithoutSaving = useCallback(() => {
    setConfirm(null);
    if (slugRef.current !== null) use(slugRef.current);
  }, [use]);
  const saveThenUse = useCallback(
    async (asNew: boolean) => {
      setConfirm(null);
      let result: SavedTarget | null = null;
      if (asNew) result = await library.saveAs();
      else {
        const slug = await library.save();
        if (slug !== null) result = { slug, name: stateRef.current.target?.name ?? "" };
      }
      if (result) use(result.slug, asNew ? result.name : undefined);
    },
    [library, use],
  );

  // ---- band edits from the canvas ----
  const countEdit = useCallback(
    <A extends unknown[]>(fn: (...args: A) => void) =>
      (...args: A) => {
        edits.current++;
        fn(...args);
      },
    [],
  );

  const commitField = useCallback(
    (field: PopupField, value: number) => {
      const s = stateRef.current;
      const band = s.bands.find((b) => b.zone === s.selectedBandZone);
      if (band) {
        edits.current++;
        if (field === "hz") {
          const zone = zoneForFrequency(value);
          if (zone !== null && zone !== band.zone) {
            if (!s.bands.some((b) => b.zone === zone)) {
              actions.deleteBand(band.zone);
              actions.addBand(zone, band.gainDb, band.q, value);
            }
          } else actions.updateBand(band.zone, { fcHz: value });
        } else if (field === "db") actions.updateBand(band.zone, { gainDb: value });
        else actions.updateBand(band.zone, { q: value });
      }
      actions.setEditingPopupField(null);
    },
    [actions],
  );

  const changeZone = useCallback(
    (from: ZoneName, to: ZoneName, fcHz: number, gainDb: number) => {
      const band = stateRef.current.bands.find((b) => b.zone === from);
      if (!band) return;
      edits.current++;
      actions.deleteBand(from);
      actions.addBand(to, gainDb, band.q, fcHz);
    },
    [actions],
  );

  const modalOpen = confirm !== null || info !== null || library.nameDialog !== null || library.importConflict !== null;

  // Keys on the whole document while the editor is open and no dialog is over it.
  useEffect(() => {
    if (!open || modalOpen) return undefined;
    const onKey = (e: KeyboardEvent) => {
      const s = stateRef.current;
      const inField =
        e.target instanceof HTMLElement && (e.target.tagName === "INPUT" || e.target.tagName === "TEXTAREA");
      if (e.key === "Escape") {
        if (s.selectedBandZone !== null) actions.selectBand(null);
        else close();
        return;
      }
      if ((e.metaKey || e.ctrlKey) && (e.key === "z" || e.key === "Z") && !e.shiftKey) {
        e.preventDefault();
        edits.current++;
        actions.undo();
        return;
      }
      if (
        (e.key === "Backspace" || e.key === "Delete") &&
        s.selectedBandZone !== null &&
        s.editingPopupField === null &&
        !inField
      ) {
        e.preventDefault();
        edits.current++;
        actions.deleteBand(s.selectedBandZone);
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [open, modalOpen, actions, close]);

  return {
    state,
    actions,
    savedSlug,
    library,
    confirm,
    info,
    closeInfo: () => setInfo(null),
    toast,
    close,
    pickTarget,
    pickFresh,
    changeReference,
    changeCompare,
    toggleReference,
    toggleCompare,
    useTarget,
    dropHeld,
    runHeld,
    saveThenRunHeld,
    useWithoutSaving,
    saveThenUse,
    edit: {
      addBand: countEdit((zone: ZoneName, gainDb: number, fcHz: number) =>
        actions.addBand(zone, gainDb, undefined, fcHz),
      ),
      updateBand: countEdit(actions.updateBand),
      deleteBand: countEdit(actions.deleteBand),
      qChange: countEdit((zone: ZoneName, q: number) => actions.updateBand(zone, { q })),
      commitField,
      changeZone,
    },
  };
}

export type TargetEditorController = ReturnType<typeof useTargetEditor>;
