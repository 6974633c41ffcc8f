import { describe, expect, it } from "vitest";
import {
  allUnsuitable,
  clampChannels,
  countsFromProbe,
  deviceOptionLabel,
  deviceStepReady,
  readDeviceList,
  routingValid,
  type AudioDevice,
} from "./deviceRules";

const dev = (id: string, suitable: boolean, label = id, reason?: string): AudioDevice => ({
  id,
  label,
  suitable,
  ...(reason ? { reason } : {}),
});

describe("device listing", () => {
  it("puts suitable devices first and keeps the native order otherwise", () => {
    const list = readDeviceList({
      inputs: [dev("a", false), dev("b", true), dev("c", false), dev("d", true)],
      outputs: [{ id: 7 }, dev("x", true)],
    });
    expect(list.inputs.map((d) => d.id)).toEqual(["b", "d", "a", "c"]);
    expect(list.outputs.map((d) => d.id)).toEqual(["x"]);
  });

  it.each([
    [dev("usb-1", true, "USB Audio"), "output", "USB Audio"],
    [dev("abcdefgh", true, ""), "output", "Output abcdef"],
    [dev("abcdefgh", true, ""), "input", "Input abcdef"],
    [
      dev("bi", false, "Built-in Microphone", "Built-in mic — not suitable."),
      "input",
      "Built-in Microphone — Built-in mic — not suitable.",
    ],
  ] as const)("%o as %s reads %s", (device, kind, label) => {
    expect(deviceOptionLabel(device, kind)).toBe(label);
  });

  it.each([
    [[], true],
    [[dev("a", false)], true],
    [[dev("a", false), dev("b", true)], false],
  ])("%o all unsuitable: %s", (devices, expected) => {
    expect(allUnsuitable(devices)).toBe(expected);
  });
});

describe("channel routing", () => {
  it.each([
    [
      { inputs: 2, outputs: 4 },
      { inputs: 2, outputs: 4 },
    ],
    [
      { inputs: 0, outputs: 1 },
      { inputs: 1, outputs: 2 },
    ],
    ["nonsense", { inputs: 1, outputs: 2 }],
  ])("probe answer %o counts as %o", (answer, counts) => {
    expect(countsFromProbe(answer)).toEqual(counts);
  });

  it.each([
    [
      { inputChannel: 0, outputChannelL: 0, outputChannelR: 5 },
      { inputs: 2, outputs: 4 },
      { inputChannel: 0, outputChannelL: 0, outputChannelR: 3 },
    ],
    [
      { inputChannel: 3, outputChannelL: 3, outputChannelR: 0 },
      { inputs: 1, outputs: 2 },
      { inputChannel: 0, outputChannelL: 1, outputChannelR: 1 },
    ],
    [
      { inputChannel: 1, outputChannelL: 2, outputChannelR: 3 },
      { inputs: 2, outputs: 8 },
      { inputChannel: 1, outputChannelL: 2, outputChannelR: 3 },
    ],
  ])("%o within %o becomes %o", (choice, counts, clamped) => {
    expect(clampChannels(choice, counts)).toEqual(clamped);
  });

  it.each([
    [{ inputChannel: 0, outputChannelL: 0, outputChannelR: 0 }, null, true],
    [{ inputChannel: 0, outputChannelL: 0, outputChannelR: 0 }, { inputs: 1, outputs: 2 }, false],
    [{ inputChannel: 0, outputChannelL: 0, outputChannelR: 1 }, { inputs: 1, outputs: 2 }, true],
    [{ inputChannel: 1, outputChannelL: 0, outputChannelR: 1 }, { inputs: 1, outputs: 2 }, false],
    [{ inputChannel: 0, outputChannelL: 0, outputChannelR: 2 }, { inputs: 1, outputs: 2 }, false],
  ])("%o with counts %o is valid: %s", (choice, counts, valid) => {
    expect(routingValid(choice, counts)).toBe(valid);
  });

  const ok = { inputChannel: 0, outputChannelL: 0, outputChannelR: 1 };
  it.each([
    ["in", "out", ok, { inputs: 1, outputs: 2 }, false, true],
    ["", "out", ok, { inputs: 1, outputs: 2 }, false, false],
    ["in", "out", ok, { inputs: 1, outputs: 2 }, true, false],
    ["in", "out", { ...ok, outputChannelR: 0 }, { inputs: 1, outputs: 2 }, false, false],
  ] as const)("input %s, output %s → ready %s", (input, output, choice, counts, detecting, ready) => {
    expect(deviceStepReady(input, output, choice, counts, detecting)).toBe(ready);
  });
});
