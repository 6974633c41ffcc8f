import { describe, expect, it } from "vitest";
import {
  bypassTrimHint,
  clampBypassTrim,
  clampDimAmountDb,
  formatDimAmountDb,
  formatTrimDb,
  monitorAdoptPlan,
  dimAmountOnStatus,
  trimLoadAfterEdit,
  trimLoadPaintDb,
  TRIM_HINT_NO_RANGE,
  TRIM_HINT_UNKNOWN,
} from "./monitorRules";
import { makeStatus } from "../testing/nativeRig";

describe("trim, dim and mono value rules", () => {
  it.each([
    [2.96, 2.25, 2.2],
    [-7, 1, -6],
    [-7, 0, -6],
    [Number.NaN, 3, 0],
    ["1", 3, 0],
    [1.25, 3, 1.3],
    [-1.25, 3, -1.2],
    [2, 1.35, 1.3],
    [2, -1, 0],
    [2.3, 2.3, 2.3],
  ])("clampBypassTrim(%o, %o) is %o", (db, ceiling, out) => {
    expect(clampBypassTrim(db, ceiling)).toBe(out);
  });

  it.each([
    [-0.04, "0.0 dB"],
    [1.25, "+1.3 dB"],
    [-1.25, "\u22121.2 dB"],
    [0, "0.0 dB"],
    [-6, "\u22126.0 dB"],
  ])("formatTrimDb(%o) is %s", (db, text) => {
    expect(formatTrimDb(db)).toBe(text);
  });

  it.each([
    [true, 3, null],
    [true, 5, null],
    [true, 0, TRIM_HINT_NO_RANGE],
    [true, -1, TRIM_HINT_NO_RANGE],
    [true, 1.35, "+ range limited to +1.3 dB by this profile's headroom."],
    [false, 1, TRIM_HINT_UNKNOWN],
  ])("bypassTrimHint(%o, %o)", (known, ceiling, hint) => {
    expect(bypassTrimHint(known, ceiling)).toBe(hint);
  });

  it.each([
    [-20.5, -20],
    [-75, -60],
    [undefined, -20],
    [3, 0],
    [-0.4, 0],
  ])("clampDimAmountDb(%o) is %o", (db, out) => {
    expect(clampDimAmountDb(db)).toBe(out);
  });

  it("formats the dim amount with the minus sign", () => {
    expect(formatDimAmountDb(0)).toBe("0 dB");
    expect(formatDimAmountDb(-20)).toBe("\u221220 dB");
  });

  it("paints a loaded trim within -6..3 and edits only a record of the same slug", () => {
    expect(trimLoadPaintDb(4)).toBe(3);
    expect(trimLoadPaintDb(-2.46)).toBe(-2.5);
    expect(trimLoadAfterEdit({ slug: "a", db: 1 }, "a", 2)).toEqual({ slug: "a", db: 2 });
    expect(trimLoadAfterEdit({ slug: "a", db: 1 }, "b", 2)).toEqual({ slug: "a", db: 1 });
    expect(trimLoadAfterEdit(null, "b", 2)).toBeNull();
  });

  it("a status that is not engaged offers 3 dB and an unknown limit whatever it says", () => {
    expect(monitorAdoptPlan(makeStatus("idle", { bypass_trim_max_db: 0.5, bypass_trim_db: 2.5 }))).toEqual({
      dim: false,
      dimAmountDb: -20,
      bypassTrimDb: 2.5,
      bypassTrimMaxDb: 3,
      bypassTrimLimitKnown: false,
    });
    expect(
      monitorAdoptPlan(
        makeStatus("engaged", { bypass_trim_max_db: 1.35, bypass_trim_db: 2.5, dim: true, dim_amount_db: -33.4 }),
        { trimHeld: false },
      ),
    ).toEqual({
      dim: true,
      dimAmountDb: -33,
      bypassTrimDb: 1.3,
      bypassTrimMaxDb: 1.3,
      bypassTrimLimitKnown: true,
    });
    expect(monitorAdoptPlan(makeStatus("engaged"), { trimHeld: true }).bypassTrimDb).toBeNull();
    expect(dimAmountOnStatus(makeStatus("engaged", { dim_amount_db: null }))).toBe(-20);
    expect(dimAmountOnStatus(makeStatus("engaged"), { dimAmountHeld: true })).toBeNull();
  });
});
