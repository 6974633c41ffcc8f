// What the generate page holds: the user's choices (card, custom target, character, alignment
// switches, profile name), the generation phase and its dialogs, and what the sidecar answered
// about the session. One pure reducer changes it; each action is one step of the page, so a
// step never shows half done. The page keeps it in the reducer store (createFlowStore) because
// its async steps read the choices as the user last left them, not as they were when the step
// began.

import type { ConflictDetail } from "../../api/errors";
import { STARTING_PROGRESS, type ProgressRecord } from "../model/levelProgress";
import type { AlignmentRecord, SessionRecord } from "../model/session";
import { createReducerStore, type ReducerStore } from "../../shared/reducerStore";
import { DEFAULT_CARD, type CardId, type Flow } from "../../shared/targetCards";
import type { Phase } from "./phase";

export interface FlowState {
  card: CardId;
  customSlug: string | null;
  customName: string | null;
  topEnd: number;
  headphoneCharacter: number;
  applyPolarity: boolean;
  applyDelay: boolean;
  profileName: string;
  phase: Phase;
  error: string | null;
  nameDialogOpen: boolean;
  nameConflict: ConflictDetail | null;
  retargetConflict: ConflictDetail | null;
  progress: ProgressRecord | null;
  editorOpen: boolean;
  session: SessionRecord | null;
  alignment: AlignmentRecord | null;
  analyzing: boolean;
}

export const INITIAL_TOP_END = 40;
export const INITIAL_HEADPHONE_CHARACTER = 20;

export function initialFlowState(selection: { card: CardId; customSlug: string | null }): FlowState {
  return {
    card: selection.card,
    customSlug: selection.customSlug,
    customName: null,
    topEnd: INITIAL_TOP_END,
    headphoneCharacter: INITIAL_HEADPHONE_CHARACTER,
    applyPolarity: false,
    applyDelay: false,
    profileName: "",
    phase: "idle",
    error: null,
    nameDialogOpen: false,
    nameConflict: null,
    retargetConflict: null,
    progress: null,
    editorOpen: false,
    session: null,
    alignment: null,
    analyzing: false,
  };
}

export type FlowAction =
  // choices
  | { type: "pick-card"; card: CardId }
  | { type: "set-top-end"; value: number }
  | { type: "set-headphone-character"; value: number }
  | { type: "set-apply-polarity"; on: boolean }
  | { type: "set-apply-delay"; on: boolean }
  | { type: "editor-target-used"; slug: string; name: string | null }
  | { type: "editor-closed" }
  /** The custom target named on entry was checked: its name, or dropped for `error`. */
  | { type: "custom-target-named"; slug: string; name: string }
  | { type: "custom-target-dropped"; slug: string; flow: Flow; error: string }
  // session
  | { type: "session-read"; record: SessionRecord }
  | { type: "analyzing"; on: boolean }
  | { type: "alignment-found"; alignment: AlignmentRecord }
  // name dialog
  | { type: "name-dialog-opened"; name: string }
  | { type: "profile-name-changed"; name: string }
  | { type: "name-dialog-closed" }
  | { type: "retarget-cancelled" }
  // generation
  /** Stopped before anything was sent: the error shows, the dialog stays as it is. */
  | { type: "refused"; error: string }
  /** A run failed: the dialog closes and the error shows. */
  | { type: "failed"; error: string }
  | { type: "room-started" }
  | { type: "analyzing-room" }
  | { type: "correcting" }
  | { type: "headphone-started" }
  | { type: "progress"; progress: ProgressRecord }
  | { type: "conflict"; kind: "name" | "retarget"; detail: ConflictDetail }
  | { type: "done" };

export function flowReducer(state: FlowState, action: FlowAction): FlowState {
  switch (action.type) {
    case "pick-card":
      // The custom card opens the editor; the choice is made when the editor hands one back.
      return action.card === "custom" ? { ...state, editorOpen: true } : { ...state, card: action.card };
    case "set-top-end":
      return { ...state, topEnd: action.value };
    case "set-headphone-character":
      return { ...state, headphoneCharacter: action.value };
    case "set-apply-polarity":
      return { ...state, applyPolarity: action.on };
    case "set-apply-delay":
      return { ...state, applyDelay: action.on };
    case "editor-target-used":
      return { ...state, card: "custom", customSlug: action.slug, customName: action.name, editorOpen: false };
    case "editor-closed":
      return { ...state, editorOpen: false };
    case "custom-target-named":
      // The editor may have handed back another target meanwhile; that choice stands.
      return state.customSlug === action.slug ? { ...state, customName: action.name } : state;
    case "custom-target-dropped":
      if (state.customSlug !== action.slug) return state;
      return {
        ...state,
        card: state.card === "custom" ? DEFAULT_CARD[action.flow] : state.card,
        customSlug: null,
        error: action.error,
      };
    case "session-read":
      return { ...state, session: action.record };
    case "analyzing":
      return { ...state, analyzing: action.on };
    case "alignment-found":
      return {
        ...state,
        alignment: action.alignment,
        applyPolarity: action.alignment.needs_polarity_correction === true,
        applyDelay: action.alignment.needs_delay_correction === true,
      };
    case "name-dialog-opened":
      return { ...state, error: null, nameConflict: null, profileName: action.name, nameDialogOpen: true };
    case "profile-name-changed":
      return { ...state, profileName: action.name, nameConflict: null };
    case "name-dialog-closed":
      return { ...state, nameDialogOpen: false, nameConflict: null };
    case "retarget-cancelled":
      return { ...state, retargetConflict: null };
    case "refused":
      return { ...state, error: action.error, phase: "error" };
    case "failed":
      return { ...state, nameDialogOpen: false, error: action.error, phase: "error" };
    case "room-started":
      return { ...state, error: null, progress: null, phase: "selecting-target" };
    case "analyzing-room":
      return { ...state, phase: "analyzing" };
    case "correcting":
      return { ...state, nameConflict: null, retargetConflict: null, phase: "correcting", progress: STARTING_PROGRESS };
    case "headphone-started":
      return { ...state, error: null, nameConflict: null, phase: "correcting" };
    case "progress":
      return { ...state, progress: action.progress };
    case "conflict":
      return action.kind === "name"
        ? { ...state, nameConflict: action.detail, phase: "idle" }
        : { ...state, retargetConflict: action.detail, phase: "idle" };
    case "done":
      return { ...state, phase: "done" };
  }
}

export type FlowStore = ReducerStore<FlowState, FlowAction>;

/** The flow's state, changed only through the reducer; listeners hear each change. */
export const createFlowStore = (initial: FlowState): FlowStore => createReducerStore(flowReducer, initial);
