// The system-wide commands, as the native command module types them: one command each,
// exactly these argument keys, the command's answer or its error (a message text) unchanged.

export {
  systemwideDisable,
  systemwideDriverStatus,
  systemwideEnable,
  systemwideGetCurrentDefaultOutput,
  systemwideListOutputs,
  systemwideMeters,
  systemwideSelectOutput,
  systemwideSelectProfile,
  systemwideSetAutoPrefs,
  systemwideSetBypass,
  systemwideSetBypassTrim,
  systemwideSetDim,
  systemwideSetDimAmount,
  systemwideSetIntensity,
  systemwideSetMono,
  systemwideSetMute,
  systemwideSetOutputGain,
  systemwideStatus,
} from "../native/commands";
