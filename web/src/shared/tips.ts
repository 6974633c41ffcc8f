export const TIP_BYPASS_TRIM =
  "Nudge the bypass level if the A/B still isn't even in your room — your corrected sound never moves.";
export const TIP_CAPABILITY =
  "How deep the correction can safely go — Full fixes tone and timing; lower tiers stay gentler on purpose.";
export const TIP_CENTERING =
  "Dead centre means both speakers reach the mic at the same instant — the timing your whole correction is built on.";
export const TIP_CORRECTION_TURN_OFF =
  "Turn correction off — hear your raw room at the same loudness. A fair comparison, not a volume jump.";
export const TIP_CORRECTION_TURN_ON = "Turn correction on — back to your corrected room, at the same loudness.";
export const TIP_DIM = "Drops your level by the amount you set in Settings — Output and correction stay put.";
export const TIP_HEADPHONE_FLAT =
  "Truly zero — it even removes the boost your ear adds naturally, so it sounds thin on purpose; Studio is the safer pick.";
export const TIP_INTENSITY = "Subtle keeps your room; Full locks onto the target.";
export const TIP_MIC_CHANNEL =
  "Pick the numbered jack your mic cable is plugged into — on most interfaces that's input 1.";
export const TIP_MIC_METER = "Green means the mic hears plenty of signal with no risk of distorting the sweep.";
export const TIP_MONO = "Folds the music to one channel — each speaker still gets its own correction.";
export const TIP_POSITIONS =
  "Three spots around where your head sits, so the fix holds across your whole chair — not one point in the air.";
export const TIP_REW_MIC_CAL = "Evens out your mic's own quirks — skip it and your confidence score drops.";
export const TIP_SETTINGS_MIC = "We apply this mic's calibration to every new capture automatically.";
