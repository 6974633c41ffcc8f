// Test helpers shared by the set-up screens' suites: a flow state, screen props that record
// what the screen asked of the wizard, and promises the test settles by hand.

import { vi } from "vitest";
import { initialFlow, type FlowState } from "../../../flow/flowState";
import type { ScreenProps } from "../../../flow/screenProps";

export function flowState(patch: Partial<FlowState> = {}): FlowState {
  return {
    ...initialFlow(),
    sessionId: "cap-1",
    screen: "1.2",
    inputDeviceId: "usb-audio",
    outputDeviceId: "usb-audio",
    guideDone: true,
    ...patch,
  };
}

export interface RecordedProps extends ScreenProps {
  update: ReturnType<typeof vi.fn> & ScreenProps["update"];
  forward: ReturnType<typeof vi.fn> & ScreenProps["forward"];
  back: ReturnType<typeof vi.fn> & ScreenProps["back"];
}

export function screenProps(patch: Partial<FlowState> = {}): RecordedProps {
  return {
    flow: flowState(patch),
    update: vi.fn(),
    forward: vi.fn(),
    back: vi.fn(),
    cancel: vi.fn(),
    retake: vi.fn(),
    fail: vi.fn(),
  } as RecordedProps;
}

export { deferred, type Deferred } from "../../../../testing/deferred";
