// The target editor's state and its reducer. Every band edit is one undo step; the preview is
// recomputed locally on each, and the sidecar's own synthesis is dropped at the first edit.

import { synthesizeTargetCurve, TARGET_GRID } from "./curves";
import type {
  CustomTargetEntry,
  EditorTarget,
  OverlayChoice,
  PopupField,
  TargetBand,
  TargetCurve,
  ZoneName,
} from "./types";
import { MAX_BANDS } from "./zones";

export const UNDO_LIMIT = 50;
export const DEFAULT_Q = 0.7;

export interface TargetEditorState {
  target: EditorTarget | null;
  bands: TargetBand[];
  selectedBandZone: ZoneName | null;
  isDirty: boolean;
  previewCurve: TargetCurve | null;
  synthesizedCurve: TargetCurve | null;
  baseCurve: TargetCurve | null;
  referenceOverlay: OverlayChoice;
  compareOverlay: OverlayChoice;
  referenceCurve: TargetCurve | null;
  compareCurve: TargetCurve | null;
  undoStack: TargetBand[][];
  allCustomTargets: CustomTargetEntry[];
  editingPopupField: PopupField | null;
}

export const initialTargetEditorState: TargetEditorState = {
  target: null,
  bands: [],
  selectedBandZone: null,
  isDirty: false,
  previewCurve: null,
  synthesizedCurve: null,
  baseCurve: null,
  referenceOverlay: { name: "harman", visible: true },
  compareOverlay: { name: null, visible: false },
  referenceCurve: null,
  compareCurve: null,
  undoStack: [],
  allCustomTargets: [],
  editingPopupField: null,
};

export type TargetEditorAction =
  | { type: "LOAD_TARGET"; target: EditorTarget; baseCurve: TargetCurve | null }
  | { type: "ADD_BAND"; band: TargetBand }
  | { type: "UPDATE_BAND"; zone: ZoneName; updates: Partial<Omit<TargetBand, "zone">> }
  | { type: "DELETE_BAND"; zone: ZoneName }
  | { type: "SELECT_BAND"; zone: ZoneName | null }
  | { type: "UNDO" }
  | { type: "MARK_CLEAN" }
  | { type: "SET_BANDS"; bands: TargetBand[] }
  | { type: "SET_PREVIEW"; curve: TargetCurve | null }
  | { type: "SET_SYNTHESIZED"; curve: TargetCurve | null }
  | { type: "SET_REFERENCE_OVERLAY"; overlay: OverlayChoice }
  | { type: "SET_COMPARE_OVERLAY"; overlay: OverlayChoice }
  | { type: "SET_REFERENCE_CURVE"; curve: TargetCurve | null }
  | { type: "SET_COMPARE_CURVE"; curve: TargetCurve | null }
  | { type: "SET_CUSTOM_TARGETS"; list: CustomTargetEntry[] }
  | { type: "SET_EDITING_FIELD"; field: PopupField | null };

const copyBands = (bands: readonly TargetBand[]): TargetBand[] => bands.map((b) => ({ ...b }));

function preview(bands: readonly TargetBand[], base: TargetCurve | null): TargetCurve {
  return synthesizeTargetCurve(bands, base ? base.magnitude_db : TARGET_GRID.map(() => 0));
}

function pushUndo(stack: readonly TargetBand[][], bands: readonly TargetBand[]): TargetBand[][] {
  const next = [...stack, copyBands(bands)];
  return next.length > UNDO_LIMIT ? next.slice(next.length - UNDO_LIMIT) : next;
}

/** New bands after an edit: one undo step, changed, preview recomputed, sidecar synthesis dropped. */
function edited(
  state: TargetEditorState,
  bands: TargetBand[],
  extra: Partial<TargetEditorState> = {},
): TargetEditorState {
  return {
    ...state,
    ...extra,
    bands,
    undoStack: pushUndo(state.undoStack, state.bands),
    isDirty: true,
    previewCurve: preview(bands, state.baseCurve),
    synthesizedCurve: null,
  };
}

export function targetEditorReducer(state: TargetEditorState, action: TargetEditorAction): TargetEditorState {
  switch (action.type) {
    case "LOAD_TARGET": {
      const bands = copyBands(action.target.bands);
      return {
        ...state,
        target: action.target,
        baseCurve: action.baseCurve,
        bands,
        selectedBandZone: null,
        editingPopupField: null,
        isDirty: false,
        undoStack: [],
        previewCurve: preview(bands, action.baseCurve),
        synthesizedCurve: null,
      };
    }
    case "ADD_BAND":
      if (state.bands.length >= MAX_BANDS || state.bands.some((b) => b.zone === action.band.zone)) return state;
      return edited(state, [...state.bands, { ...action.band }], { selectedBandZone: action.band.zone });
    case "UPDATE_BAND":
      return edited(
        state,
        state.bands.map((b) => (b.zone === action.zone ? { ...b, ...action.updates, zone: b.zone } : b)),
      );
    case "DELETE_BAND":
      return edited(
        state,
        state.bands.filter((b) => b.zone !== action.zone),
        state.selectedBandZone === action.zone ? { selectedBandZone: null } : {},
      );
    case "SELECT_BAND":
      return { ...state, selectedBandZone: action.zone, editingPopupField: null };
    case "UNDO": {
      if (state.undoStack.length === 0) return state;
      const undoStack = state.undoStack.slice(0, -1);
      const bands = copyBands(state.undoStack[state.undoStack.length - 1] ?? []);
      return {
        ...state,
        bands,
        undoStack,
        isDirty: undoStack.length > 0 || state.target !== null,
        previewCurve: preview(bands, state.baseCurve),
        synthesizedCurve: null,
      };
    }
    case "MARK_CLEAN":
      return { ...state, isDirty: false, undoStack: [] };
    case "SET_BANDS": {
      const bands = copyBands(action.bands);
      return { ...state, bands, previewCurve: preview(bands, state.baseCurve), synthesizedCurve: null };
    }
    case "SET_PREVIEW":
      return { ...state, previewCurve: action.curve };
    case "SET_SYNTHESIZED":
      return { ...state, synthesizedCurve: action.curve };
    case "SET_REFERENCE_OVERLAY":
      return { ...state, referenceOverlay: action.overlay };
    case "SET_COMPARE_OVERLAY":
      return { ...state, compareOverlay: action.overlay };
    case "SET_REFERENCE_CURVE":
      return { ...state, referenceCurve: action.curve };
    case "SET_COMPARE_CURVE":
      return { ...state, compareCurve: action.curve };
    case "SET_CUSTOM_TARGETS":
      return { ...state, allCustomTargets: action.list };
    case "SET_EDITING_FIELD":
      return { ...state, editingPopupField: action.field };
    default:
      return state;
  }
}

/** The curve drawn as the target: the sidecar's synthesis until the first edit, then the local one. */
export const displayedCurve = (
  state: Pick<TargetEditorState, "synthesizedCurve" | "previewCurve">,
): TargetCurve | null => state.synthesizedCurve ?? state.previewCurve;
