// What the measuring screens' tests share: a flow state on the simulated rig's devices, the
// wizard's requests as spies, and a flush of pending promises under fake timers.

import { act, render } from "@testing-library/react";
import { StrictMode, type ComponentType } from "react";
import { vi } from "vitest";
import { initialFlow, type FlowState } from "../../../flow/flowState";
import type { ScreenProps } from "../../../flow/screenProps";

export function rigFlow(patch: Partial<FlowState> = {}): FlowState {
  return {
    ...initialFlow(),
    sessionId: "s-1",
    inputDeviceId: "usb-in",
    outputDeviceId: "usb-out",
    inputChannel: 0,
    outputChannelL: 0,
    outputChannelR: 1,
    micGainLevelDb: -21,
    guideDone: true,
    ...patch,
  };
}

/** Renders one screen; `strict` runs its effects twice on mount, as the page does in development. */
export function renderScreen(Screen: ComponentType<ScreenProps>, flow: FlowState, strict = false) {
  const props = {
    flow,
    update: vi.fn(),
    forward: vi.fn(),
    back: vi.fn(),
    cancel: vi.fn(),
    retake: vi.fn(),
    fail: vi.fn(),
  };
  const element = <Screen {...props} />;
  const view = render(strict ? <StrictMode>{element}</StrictMode> : element);
  return { ...props, ...view };
}

/** Lets resolved promises and the renders they cause run, without moving the clock. */
export async function flush(): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

export async function advance(ms: number): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}
