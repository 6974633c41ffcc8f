// The channel test's answers and what they say about the wiring.

export type SideAnswer = "pending" | "heard" | "silent" | "nothing" | "both";
export type Side = "L" | "R";
export type Diagnosis = "no-audio" | "same-channel" | "swapped" | null;

export interface ChannelAnswers {
  L: SideAnswer;
  R: SideAnswer;
}

export const INITIAL_ANSWERS: ChannelAnswers = { L: "pending", R: "pending" };

/** Checked in this order: nothing heard beats one channel on both, which beats a swap. */
export function diagnose({ L, R }: ChannelAnswers): Diagnosis {
  if (L === "nothing" || R === "nothing") return "no-audio";
  if (L === "both" || R === "both") return "same-channel";
  if (L === "silent" && R === "silent") return "swapped";
  return null;
}

export const channelTestPassed = ({ L, R }: ChannelAnswers): boolean => L === "heard" && R === "heard";
