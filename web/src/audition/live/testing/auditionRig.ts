// The audition page's simulated native side: the page rig, started with the levels the native
// side remembers for other profiles.

import { makeStatus, nativeRig } from "../../../systemwide/testing/nativeRig";
import type { SystemwideStatus } from "../../../systemwide/types";

export { makeStatus, OUTPUTS, READ_ONLY, routeInvoke, USB } from "../../../systemwide/testing/nativeRig";

export function auditionRig(
  initial: SystemwideStatus = makeStatus("engaged"),
  remembered: Record<string, number> = {},
) {
  return nativeRig(initial, { levels: remembered });
}

export type AuditionRig = ReturnType<typeof auditionRig>;
