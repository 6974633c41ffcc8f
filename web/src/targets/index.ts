// The Target Editor as the generate page uses it.
export { TargetEditorDialog, TargetEditor, type TargetEditorDialogProps } from "./editor/TargetEditorDialog";
export type { EditorTarget, TargetCurve, TargetDomain } from "./model/types";
