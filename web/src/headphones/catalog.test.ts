import { describe, expect, it } from "vitest";
import {
  buildRows,
  countLine,
  displayEntry,
  sidecarPath,
  generateHref,
  searchQuery,
  sortMembers,
  type CatalogEntry,
} from "./catalog";
import { FALLBACK_DRAWINGS, fallbackDrawing } from "./fallbackDrawings";
import { CONDITION_TIP, secondLineTip, STAR_TIP } from "./texts";

const entry = (id: string, extra: Partial<CatalogEntry> = {}): CatalogEntry => ({
  id,
  brand: "Acme",
  model: `Model ${id}`,
  type: "over-ear",
  subtype: "over_the_ear",
  ...extra,
});

describe("display entries", () => {
  it.each([
    [{ type: "over-ear", source: "Lab" }, "over-ear · Lab"],
    [{ type: "over-ear", source: "Lab", star: true }, "over-ear · ★ Lab"],
    [{ type: "in-ear", condition_label: "Velour pads", source: "Lab", star: true }, "in-ear · Velour pads · ★ Lab"],
    [{ type: null, condition_label: "Bass port taped" }, "Bass port taped"],
    [{ type: "over-ear", star: true }, "over-ear"],
  ])("second line of %j is %s", (extra, line) => {
    expect(displayEntry(entry("1", extra)).secondLine).toBe(line);
  });

  it("trims the display name and reads the standard label exactly", () => {
    const d = displayEntry(entry("1", { brand: "", model: " Solo ", variant_label: "Standard" }));
    expect(d.name).toBe("Solo");
    expect(d.standard).toBe(true);
    expect(displayEntry(entry("2", { variant_label: "standard" })).standard).toBe(false);
  });

  it("gives condition and star their own tooltip lines", () => {
    expect(secondLineTip(null, false)).toBeNull();
    expect(secondLineTip("Velour pads", false)).toBe(CONDITION_TIP);
    expect(secondLineTip("Velour pads", true)).toBe(`${CONDITION_TIP}\n${STAR_TIP}`);
  });
});

describe("rows", () => {
  it("groups a family where its first entry stood and sorts its members", () => {
    const rows = buildRows([
      entry("a"),
      entry("mk2", { family_id: "fam", family_label: "Acme Wave", variant_label: "Mk II", line_art: "/art/mk2.png" }),
      entry("b"),
      entry("y2020", { family_id: "fam", variant_label: "2020" }),
      entry("std", { family_id: "fam", variant_label: "Standard", line_art: "/art/std.png", source: "Lab" }),
    ]);
    expect(rows.map((r) => r.key)).toEqual(["m:a", "f:fam", "m:b"]);
    const family = rows[1];
    if (family?.kind !== "family") throw new Error("not a family");
    expect(family.label).toBe("Acme Wave");
    expect(family.members.map((m) => m.variantLabel)).toEqual(["Standard", "2020", "Mk II"]);
    expect(family.lead.id).toBe("std");
    expect(family.lead.drawing).toBe("/art/std.png");
    expect(family.hasStandard).toBe(true);
  });

  it("leads a family without a standard by natural order and labels it by the first entry's name", () => {
    const rows = buildRows([
      entry("v10", { family_id: "f", variant_label: "V10", brand: "Zed", model: "Buds" }),
      entry("v9", { family_id: "f", variant_label: "v9" }),
      entry("e", { family_id: "f", variant_label: "Édition" }),
      entry("none", { family_id: "f" }),
    ]);
    const family = rows[0];
    if (family?.kind !== "family") throw new Error("not a family");
    expect(family.label).toBe("Zed Buds");
    expect(family.members.map((m) => m.id)).toEqual(["none", "e", "v9", "v10"]);
    expect(family.hasStandard).toBe(false);
  });

  it("sorts numbers by value", () => {
    const members = ["10", "9", "Mk 2", "mk 10"].map((label, i) =>
      displayEntry(entry(String(i), { variant_label: label })),
    );
    expect(sortMembers(members).map((m) => m.variantLabel)).toEqual(["9", "10", "Mk 2", "mk 10"]);
  });
});

describe("count line and query", () => {
  it.each([
    [true, 0, "Loading catalog…"],
    [false, 0, "Results: 0"],
    [false, 60, "Results: 60"],
    [false, 61, "Showing 60 of 61 — type to narrow"],
  ])("loading %s with %i rows reads %s", (loading, total, line) => {
    expect(countLine(loading, total)).toBe(line);
  });

  it.each([
    ["", undefined],
    ["  a ", undefined],
    [" ac ", "ac"],
    ["acme wave", "acme wave"],
  ])("search text %j sends q=%s", (text, q) => {
    expect(searchQuery(text)).toBe(q);
  });
});

describe("generate address", () => {
  it("form-encodes the keys in order and adds the condition only when present", () => {
    const withCond = displayEntry(entry("hp/1", { brand: "Acme", model: "Wave & Co", condition_label: "Velour pads" }));
    expect(generateHref(withCond)).toBe(
      "/generate?source=headphone&headphone=hp%2F1&hpname=Acme+Wave+%26+Co&hpcond=Velour+pads",
    );
    expect(generateHref(displayEntry(entry("x", { model: "One" })))).toBe(
      "/generate?source=headphone&headphone=x&hpname=Acme+One",
    );
  });
});

describe("drawing paths", () => {
  it.each([
    ["/api/v1/headphones/line-art/acme.png", "/api/v1/headphones/line-art/acme.png"],
    ["/art/a%20b.png?v=2", "/art/a%20b.png?v=2"],
    ["//elsewhere.example/x.png", null],
    ["/\\elsewhere.example/x.png", null],
    ["@elsewhere.example/x.png", null],
    ["https://elsewhere.example/x.png", null],
    ["art/x.png", null],
    ["/art/x.png\\..", null],
    ["/art/a b.png", null],
    ["", null],
  ])("line art %j is drawn from %j", (lineArt, drawing) => {
    expect(displayEntry(entry("a", { line_art: lineArt })).drawing).toBe(drawing);
    expect(sidecarPath(lineArt)).toBe(drawing);
  });
});

describe("fallback drawings", () => {
  it.each([
    ["over_the_ear", 64],
    ["in_ear", 65],
    ["earbuds", 45],
    ["on_ear", 62],
    ["bone_conduction", 64],
    [null, 64],
  ])("subtype %s draws %i px wide, 64 high, as PNG", (subtype, width) => {
    const drawing = fallbackDrawing(subtype);
    expect(drawing.width).toBe(width);
    expect(drawing.height).toBe(64);
    const bytes = Buffer.from(drawing.src.replace(/^data:image\/png;base64,/, ""), "base64");
    expect(bytes.subarray(1, 4).toString("latin1")).toBe("PNG");
    expect(bytes.readUInt32BE(16)).toBe(width);
    expect(bytes.readUInt32BE(20)).toBe(64);
  });

  it("uses the over-the-ear drawing for an unknown subtype", () => {
    expect(fallbackDrawing("toString")).toBe(FALLBACK_DRAWINGS.over_the_ear);
  });
});
