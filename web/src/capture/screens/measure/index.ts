// The wizard's measuring screens, by screen id: centering before each capture, the three
// position captures and the closing quality check.

import type { ComponentType } from "react";
import type { ScreenId } from "../../flow/flowState";
import type { ScreenProps } from "../../flow/screenProps";
import { PositionCaptureScreen } from "./capture/PositionCaptureScreen";
import { CenteringScreen } from "./centering/CenteringScreen";
import { QualityScreen } from "./quality/QualityScreen";

export { CenteringScreen, PositionCaptureScreen, QualityScreen };

export const measureScreens: Partial<Record<ScreenId, ComponentType<ScreenProps>>> = {
  "1.7": CenteringScreen,
  "2.P1.pos": CenteringScreen,
  "2.P2.pos": CenteringScreen,
  "2.P3.pos": CenteringScreen,
  "2.P1": PositionCaptureScreen,
  "2.P2": PositionCaptureScreen,
  "2.P3": PositionCaptureScreen,
  "3": QualityScreen,
};
