// The capture wizard's set-up screens, keyed by screen id, and the guide shown before them.

import type { ComponentType } from "react";
import type { ScreenId } from "../../flow/flowState";
import type { ScreenProps } from "../../flow/screenProps";
import { ChannelTestScreen } from "./checks/ChannelTestScreen";
import { MicCheckScreen } from "./checks/MicCheckScreen";
import { MicGainScreen } from "./checks/MicGainScreen";
import { MonitorVolumeScreen } from "./checks/MonitorVolumeScreen";
import { DeviceChoiceScreen } from "./devices/DeviceChoiceScreen";
import { MicPlacementScreen } from "./guide/MicPlacementScreen";
import { MicCalibrationScreen } from "./mic/MicCalibrationScreen";

export { PreCaptureGuide } from "./guide/PreCaptureGuide";
export { PlacementIllustration } from "./guide/PlacementIllustration";
export { LevelBar } from "./levels/LevelBar";

export const setupScreens: Partial<Record<ScreenId, ComponentType<ScreenProps>>> = {
  "1.1": MicPlacementScreen,
  "1.2": DeviceChoiceScreen,
  "1.3": MicCalibrationScreen,
  "1.3b": MicCheckScreen,
  "1.4": ChannelTestScreen,
  "1.5": MonitorVolumeScreen,
  "1.6": MicGainScreen,
};
