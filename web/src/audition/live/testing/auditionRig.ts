// The Control Surface's simulated native side, taught to remember a level per profile the way
// the engine does: selecting a profile without a level plays the level last set for it.

import { makeStatus, nativeRig } from "../../../systemwide/testing/nativeRig";
import type { SystemwideStatus } from "../../../systemwide/types";

export { makeStatus, OUTPUTS, READ_ONLY, routeInvoke, USB } from "../../../systemwide/testing/nativeRig";

export function auditionRig(
  initial: SystemwideStatus = makeStatus("engaged"),
  remembered: Record<string, number> = {},
) {
  const rig = nativeRig(initial);
  const levels = new Map<string, number>(Object.entries(remembered));
  const active = () => rig.status().state.active_profile;
  if (active()) levels.set(active() as string, rig.status().intensity);

  const select = rig.commands.systemwideSelectProfile;
  rig.commands.systemwideSelectProfile = async (profileId, available, intensity) => {
    const outcome = await select(profileId, available, intensity);
    if (intensity !== null) levels.set(profileId, intensity);
    const level = levels.get(profileId);
    return level === undefined ? outcome : { ...outcome, status: rig.patch({ intensity: level }) };
  };
  const setIntensity = rig.commands.systemwideSetIntensity;
  rig.commands.systemwideSetIntensity = async (intensity, forProfile) => {
    const status = await setIntensity(intensity, forProfile);
    if (forProfile) levels.set(forProfile, intensity);
    return status;
  };
  const enable = rig.commands.systemwideEnable;
  rig.commands.systemwideEnable = async (profile, output, intensity, currentDefault) => {
    const status = await enable(profile, output, intensity, currentDefault);
    const level = intensity ?? levels.get(profile);
    return level === undefined ? status : rig.patch({ intensity: level });
  };
  return { ...rig, levels };
}

export type AuditionRig = ReturnType<typeof auditionRig>;
