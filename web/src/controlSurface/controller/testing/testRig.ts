// The Control Surface store on the simulated native side, for this feature's tests.

import { type NativeRig } from "../../../systemwide/testing/nativeRig";
import { createCorrectionController, type LandingOptions } from "../correctionController";

export * from "../../../systemwide/testing/nativeRig";

export function controllerOn(rig: NativeRig, landing: LandingOptions = {}, active = true) {
  return createCorrectionController({ active, commands: rig.commands, settings: rig.settings }, landing);
}
