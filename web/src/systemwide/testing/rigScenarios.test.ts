// The page rig against the contract it shares with the real command layer: every scenario of
// rigScenarios.json from a first start, each answer matching what the table expects. The
// command harness's suite plays the same table against the real commands.
import { describe, expect, it } from "vitest";
import table from "./rigScenarios.json";
import { firstStartStatus, nativeRig, routeInvoke } from "./nativeRig";

describe("the page rig answers as the command layer does", () => {
  it("names the outputs and profiles the harness's rig file holds", () => {
    expect(table.devices.map((d) => d.uid)).toEqual(["usb", "builtin"]);
    expect(table.profiles).toEqual(["room_a", "room_b"]);
  });

  it.each(table.scenarios.map((s) => [s.name, s] as const))("%s", async (_name, scenario) => {
    const send = routeInvoke(nativeRig(firstStartStatus()));
    for (const [i, step] of scenario.steps.entries()) {
      const answer = await send(step.send, step.args as Record<string, never>);
      const expected = step.expect;
      const where = `step ${i + 1}: ${step.send} ${JSON.stringify(step.args)}`;
      if (typeof expected === "object" && expected !== null) expect(answer, where).toMatchObject(expected);
      else expect(answer, where).toEqual(expected);
    }
  });
});
