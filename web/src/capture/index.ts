export { NativeCaptureFlow, type NativeCaptureFlowProps } from "./NativeCaptureFlow";
export type { ScreenProps } from "./flow/screenProps";
export type { GuideProps } from "./flow/guideProps";
export type { FlowState, PositionName, ScreenId } from "./flow/flowState";
