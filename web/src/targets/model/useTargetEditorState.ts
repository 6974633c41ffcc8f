// The editor state as a hook: the reducer's state and one stable method per action.

import { useMemo, useReducer } from "react";
import { DEFAULT_Q, initialTargetEditorState, targetEditorReducer, type TargetEditorState } from "./editorState";
import type {
  CustomTargetEntry,
  EditorTarget,
  OverlayChoice,
  PopupField,
  TargetBand,
  TargetCurve,
  ZoneName,
} from "./types";

export interface TargetEditorActions {
  loadTarget(target: EditorTarget, baseCurve: TargetCurve | null): void;
  addBand(zone: ZoneName, gainDb: number, q?: number, fcHz?: number): void;
  updateBand(zone: ZoneName, updates: Partial<Omit<TargetBand, "zone">>): void;
  updateBandNoUndo(bands: TargetBand[]): void;
  deleteBand(zone: ZoneName): void;
  selectBand(zone: ZoneName | null): void;
  undo(): void;
  markClean(): void;
  setSynthesizedCurve(curve: TargetCurve | null): void;
  setReferenceOverlay(overlay: OverlayChoice): void;
  setCompareOverlay(overlay: OverlayChoice): void;
  setReferenceCurve(curve: TargetCurve | null): void;
  setCompareCurve(curve: TargetCurve | null): void;
  setCustomTargets(list: CustomTargetEntry[]): void;
  setEditingPopupField(field: PopupField | null): void;
}

export function useTargetEditorState(): { state: TargetEditorState; actions: TargetEditorActions } {
  const [state, dispatch] = useReducer(targetEditorReducer, initialTargetEditorState);
  const actions = useMemo<TargetEditorActions>(
    () => ({
      loadTarget: (target, baseCurve) => dispatch({ type: "LOAD_TARGET", target, baseCurve }),
      addBand: (zone, gainDb, q = DEFAULT_Q, fcHz) => {
        const band: TargetBand = { zone, gainDb, q };
        if (fcHz !== undefined) band.fcHz = fcHz;
        dispatch({ type: "ADD_BAND", band });
      },
      updateBand: (zone, updates) => dispatch({ type: "UPDATE_BAND", zone, updates }),
      updateBandNoUndo: (bands) => dispatch({ type: "SET_BANDS", bands }),
      deleteBand: (zone) => dispatch({ type: "DELETE_BAND", zone }),
      selectBand: (zone) => dispatch({ type: "SELECT_BAND", zone }),
      undo: () => dispatch({ type: "UNDO" }),
      markClean: () => dispatch({ type: "MARK_CLEAN" }),
      setSynthesizedCurve: (curve) => dispatch({ type: "SET_SYNTHESIZED", curve }),
      setReferenceOverlay: (overlay) => dispatch({ type: "SET_REFERENCE_OVERLAY", overlay }),
      setCompareOverlay: (overlay) => dispatch({ type: "SET_COMPARE_OVERLAY", overlay }),
      setReferenceCurve: (curve) => dispatch({ type: "SET_REFERENCE_CURVE", curve }),
      setCompareCurve: (curve) => dispatch({ type: "SET_COMPARE_CURVE", curve }),
      setCustomTargets: (list) => dispatch({ type: "SET_CUSTOM_TARGETS", list }),
      setEditingPopupField: (field) => dispatch({ type: "SET_EDITING_FIELD", field }),
    }),
    [],
  );
  return { state, actions };
}
