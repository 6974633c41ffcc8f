import { describe, expect, it } from "vitest";
import { channelTestPassed, diagnose, type SideAnswer } from "./channelRules";

describe("channel test diagnosis", () => {
  it.each<[SideAnswer, SideAnswer, ReturnType<typeof diagnose>, boolean]>([
    ["pending", "pending", null, false],
    ["heard", "heard", null, true],
    ["heard", "silent", null, false],
    ["silent", "silent", "swapped", false],
    ["both", "both", "same-channel", false],
    ["silent", "both", "same-channel", false],
    ["nothing", "both", "no-audio", false],
    ["nothing", "nothing", "no-audio", false],
  ])("L %s, R %s → %s (passed %s)", (L, R, diagnosis, passed) => {
    expect(diagnose({ L, R })).toBe(diagnosis);
    expect(channelTestPassed({ L, R })).toBe(passed);
  });
});
