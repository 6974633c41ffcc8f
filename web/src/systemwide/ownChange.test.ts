import { describe, expect, it } from "vitest";
import { deferred } from "../testing/deferred";
import { createOwnChanges } from "./ownChange";

describe("a page's own change", () => {
  it("is counted in flight until its failure handling is done, and polls are not quiet meanwhile", async () => {
    const own = createOwnChanges();
    const answer = deferred<string>();
    const handled = deferred<void>();
    const seen: number[] = [];
    const run = own.change(async (send) => {
      try {
        await send(() => answer.promise);
      } catch {
        seen.push(own.inFlight());
        await handled.promise;
      }
    });
    expect([own.inFlight(), own.quiet()]).toEqual([1, false]);
    answer.reject(new Error("refused"));
    await Promise.resolve();
    await Promise.resolve();
    expect(seen).toEqual([1]);
    handled.resolve();
    await run;
    expect([own.inFlight(), own.quiet()]).toEqual([0, true]);
  });

  it("an enable or disable makes the page busy, told to the page, and not a change in flight", async () => {
    const told: boolean[] = [];
    const own = createOwnChanges({ onBusy: (on) => told.push(on) });
    const answer = deferred<string>();
    const run = own.change((send) => send(() => answer.promise), { busy: true });
    expect([own.busy(), own.inFlight(), own.quiet()]).toEqual([true, 0, false]);
    answer.resolve("status");
    await run;
    expect(told).toEqual([true, false]);
    expect(own.quiet()).toBe(true);
  });

  it("overlapping enables and disables keep it busy until the last one ends", async () => {
    const told: boolean[] = [];
    const own = createOwnChanges({ onBusy: (on) => told.push(on) });
    const first = deferred<string>();
    const second = deferred<string>();
    const a = own.change((send) => send(() => first.promise), { busy: true });
    const b = own.change((send) => send(() => second.promise), { busy: true });
    first.resolve("status");
    await a;
    expect([own.busy(), own.quiet()]).toEqual([true, false]);
    second.resolve("status");
    await b;
    expect([own.busy(), own.quiet()]).toEqual([false, true]);
    expect(told).toEqual([true, false]);
  });

  it("an answer keeps a value the user holds, or one changed after its request went out", async () => {
    const own = createOwnChanges();
    const before = await own.change((send) => send(async () => "status"));
    own.touch("mono");
    expect(own.keeps("mono", before.issuedAt)).toBe(true);
    expect(own.keeps("dim", before.issuedAt)).toBe(false);
    expect(own.keeps("dim", before.issuedAt, true)).toBe(true);
    // A command that sets a value stamps it as it goes out: its own answer is not older than that.
    const own2 = await own.change((send) => send(async () => "status", "intensity"));
    expect(own.keeps("intensity", own2.issuedAt)).toBe(false);
    expect(own.keeps("mono", own2.issuedAt)).toBe(false);
    // Every value at once, as a page's reducer takes them.
    expect(own.holdsAt(before.issuedAt, { outputGain: true })).toEqual({
      intensity: true,
      outputGain: true,
      bypass: false,
      mono: true,
      dim: false,
      bypassTrim: false,
      currentOutput: false,
    });
  });
});
