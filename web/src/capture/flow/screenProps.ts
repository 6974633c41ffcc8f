import type { FlowState, PositionName } from "./flowState";

/** What the wizard hands every screen. */
export interface ScreenProps {
  flow: FlowState; // the current flow state, read only
  update: (patch: Partial<FlowState>) => void; // merges into the flow state (and storage)
  forward: () => void; // the screen table's "forward goes to"
  back: () => void; // the screen table's "back goes to"
  cancel: () => void; // opens the wizard's cancel confirmation
  retake: (position: PositionName) => void; // a retake request (position screens)
  fail: (message: string) => void; // shows the wizard's error view
}
