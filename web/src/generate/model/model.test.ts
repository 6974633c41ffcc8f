import { describe, expect, it } from "vitest";
import { nameConflictText, retargetConflictView, UNREADABLE_NAME_TEXT, UNREADABLE_RETARGET_TEXT } from "./conflicts";
import { barStep, levelProgressView, type ProgressRecord } from "./levelProgress";
import { readGenerateParams } from "./params";
import { defaultProfileName, profileNameDate } from "./profileName";
import { auditionAddress, headphoneDoneAddress, headphoneGenerateBody, roomCorrectOptions } from "./requests";
import { alignmentView, confidenceText, measurementsText } from "./session";
import { cardDescription, cardDisplayName, initialSelection, type Flow } from "../../shared/targetCards";
import { correctionBody } from "../../api/client";

const MARCH_5 = new Date(2026, 2, 5, 12, 0, 0);

describe("starting card", () => {
  it.each<[Flow, string | null, string, string | null]>([
    ["room", null, "harman", null],
    ["headphone", null, "studio", null],
    ["room", "studio", "harman", null],
    ["headphone", "harman", "studio", null],
    ["headphone", "gentle_tilt", "studio", null],
    ["room", "gentle_tilt", "gentle_tilt", null],
    ["headphone", "flat", "flat", null],
    ["room", "my-curve", "custom", "my-curve"],
    ["headphone", "custom", "custom", "custom"],
  ])("%s flow, target %s → %s (slug %s)", (flow, target, card, slug) => {
    expect(initialSelection(flow, target)).toEqual({ card, customSlug: slug });
  });

  it("the custom card shows a chosen target's name and the edit line; headphone descriptions replace the plain ones", () => {
    expect(cardDisplayName("custom", null)).toBe("Custom");
    expect(cardDisplayName("custom", "Warm <b>")).toBe("Warm <b>");
    expect(cardDescription("custom", "room", "Warm")).toBe("Tap to edit your custom target.");
    expect(cardDescription("custom", "room", null)).toBe("Design your own target curve.");
    expect(cardDescription("flat", "headphone", null)).toBe("Zero coloration — removes even the ear's natural lift.");
    expect(cardDescription("flat", "room", null)).toBe("Reference neutral. Zero coloration.");
    expect(cardDescription("studio", "headphone", null)).toBe("Gentle warmth with a tight low end. Mixing default.");
  });
});

describe("address parameters", () => {
  it("empty values count as absent; source picks the flow; hpname defaults", () => {
    const p = readGenerateParams(
      new URLSearchParams("source=headphone&headphone=hd%2F6&hpname=&hpcond=&target=&retarget=1"),
    );
    expect(p).toEqual({
      flow: "headphone",
      session: null,
      retarget: true,
      name: null,
      target: null,
      headphone: "hd/6",
      headphoneName: "Your headphone",
      headphoneCondition: null,
    });
    expect(readGenerateParams(new URLSearchParams("source=room&session=abc&retarget=true")).flow).toBe("room");
    expect(readGenerateParams(new URLSearchParams("retarget=true")).retarget).toBe(false);
  });
});

describe("default profile name", () => {
  const h40 = "H".repeat(40);
  const h45 = "Q".repeat(45);
  it.each<[string, Parameters<typeof defaultProfileName>[0], string]>([
    [
      "room at 40",
      { flow: "room", targetName: "Harman", character: 40, headphoneName: "", today: MARCH_5 },
      "Harman 40% · 05 Mar 2026",
    ],
    [
      "room at 0",
      { flow: "room", targetName: "Harman", character: 0, headphoneName: "", today: MARCH_5 },
      "Harman · 05 Mar 2026",
    ],
    [
      "no card name",
      { flow: "room", targetName: "", character: 10, headphoneName: "", today: MARCH_5 },
      "Profile 10% · 05 Mar 2026",
    ],
    [
      "room, long custom name cut to 42",
      { flow: "room", targetName: "A".repeat(40), character: 40, headphoneName: "", today: MARCH_5 },
      ("A".repeat(40) + " 40% · 05 Mar 2026").slice(0, 42),
    ],
    [
      "headphone at 20 leaves the percentage out",
      { flow: "headphone", targetName: "Studio", character: 20, headphoneName: "HD 600", today: MARCH_5 },
      "HD 600 · Studio · 05 Mar 2026",
    ],
    [
      "headphone at 35",
      { flow: "headphone", targetName: "Studio", character: 35, headphoneName: "HD 600", today: MARCH_5 },
      "HD 600 · Studio 35% · 05 Mar 2026",
    ],
    [
      "headphone, long name drops the target",
      {
        flow: "headphone",
        targetName: "Studio",
        character: 35,
        headphoneName: "Sennheiser HD 800 S Anniv",
        today: MARCH_5,
      },
      "Sennheiser HD 800 S Anniv · 05 Mar 2026",
    ],
    [
      "headphone, 40 characters: the name alone",
      { flow: "headphone", targetName: "Flat", character: 20, headphoneName: h40, today: MARCH_5 },
      h40,
    ],
    [
      "headphone, 45 characters: its first 42",
      { flow: "headphone", targetName: "Flat", character: 20, headphoneName: h45, today: MARCH_5 },
      h45.slice(0, 42),
    ],
  ])("%s", (_what, input, expected) => {
    expect(defaultProfileName(input)).toBe(expected);
  });

  it("dates read as two-digit day, short month, full year", () => {
    expect(profileNameDate(new Date(2026, 11, 31))).toBe("31 Dec 2026");
    expect(profileNameDate(new Date(2027, 0, 1))).toBe("01 Jan 2027");
  });
});

describe("level progress", () => {
  it.each<[ProgressRecord, number, number, number, string]>([
    [{ status: "generating", level: 3, total_levels: 10 }, 3, 10, 20, "Light"],
    [{ status: "generating", phase: "completed", level: 10, total_levels: 10 }, 10, 10, 99, "Full"],
    [{ status: "generating", level: 0, total_levels: 10 }, 0, 10, 0, "Subtle"],
    [{ status: "generating" }, 0, 10, 0, "Subtle"],
    [{ status: "generating", level: 5, total_levels: 10, label: "Custom label" }, 5, 10, 40, "Custom label"],
    [{ status: "generating", level: 5, total_levels: 10, label: "" }, 5, 10, 40, "Balanced"],
    [{ status: "generating", level: 4, total_levels: 4 }, 4, 4, 75, "Moderate"],
    [{ status: "generating", level: 12, total_levels: 10 }, 12, 10, 99, "Full"],
  ])("%j → Level %i / %i, %i%, %s", (record, level, total, percent, label) => {
    expect(levelProgressView(record)).toEqual({ level, total, percent, label });
  });

  it("the bar moves 6% of the remaining way and snaps within 0.4, also downwards", () => {
    expect(barStep(0, 20)).toBeCloseTo(1.2, 10);
    expect(barStep(10, 20)).toBeCloseTo(10.6, 10);
    expect(barStep(19.7, 20)).toBe(20);
    expect(barStep(50, 20)).toBeCloseTo(48.2, 10);
    expect(barStep(20.3, 20)).toBe(20);
  });
});

describe("request bodies", () => {
  it("the room body, through the client, has the fixed keys in order and no excess phase", () => {
    const body = correctionBody(
      roomCorrectOptions(
        { topEnd: 40, applyPolarity: true, applyDelay: false, profileName: "  Harman 40% · 05 Mar 2026 " },
        "new_version",
      ),
    );
    expect(JSON.stringify(body)).toBe(
      '{"filter_engine":"autonomous","room_blend":0.4,"speaker_lf_hz":30,"boost_limit_db":6,"cut_limit_db":20,' +
        '"correction_mode":"studio_balanced","no_excess_phase":true,"apply_polarity_correction":true,' +
        '"apply_delay_correction":false,"resolution":"new_version","profile_name":"Harman 40% · 05 Mar 2026"}',
    );
  });

  it.each(["", "   "])("a blank name %j leaves profile_name out", (profileName) => {
    const body = correctionBody(roomCorrectOptions({ topEnd: 0, applyPolarity: false, applyDelay: true, profileName }));
    expect(Object.keys(body)).not.toContain("profile_name");
    expect(Object.keys(body)).not.toContain("resolution");
    expect(body.room_blend).toBe(0);
  });

  it.each<[Parameters<typeof headphoneGenerateBody>[0], string | undefined, string]>([
    [
      { card: "studio", customSlug: null, character: 20, profileName: "HD · Studio" },
      undefined,
      '{"target":"studio","blend":0.2,"profile_name":"HD · Studio"}',
    ],
    [
      { card: "custom", customSlug: "warm", character: 35, profileName: " " },
      "replace",
      '{"target":"custom","custom_target_slug":"warm","blend":0.35,"resolution":"replace"}',
    ],
    [
      { card: "flat", customSlug: "ignored", character: 0, profileName: "x" },
      "new_version",
      '{"target":"flat","blend":0,"profile_name":"x","resolution":"new_version"}',
    ],
  ])("headphone body %#", (choices, resolution, json) => {
    expect(JSON.stringify(headphoneGenerateBody(choices, resolution as never))).toBe(json);
  });

  it("addresses out carry only what the answer holds, encoded", () => {
    expect(auditionAddress("s 1", { sonmerith_filename: "a&b.sonmerith", profile_name: "Harman 40%" })).toBe(
      "/audition?session=s+1&profile=a%26b.sonmerith&name=Harman+40%25",
    );
    expect(auditionAddress("s1", {})).toBe("/audition?session=s1");
    expect(headphoneDoneAddress({ profile_filename: "hd.sonmerith" })).toBe("/?profile=hd.sonmerith");
    expect(headphoneDoneAddress({})).toBe("/");
  });
});

describe("session summary and alignment", () => {
  it.each<[unknown, string]>([
    [
      {
        measurements: [
          { channel: "L" },
          { channel: "R" },
          { channel: "L" },
          { channel: "R" },
          { channel: "L" },
          { channel: "R" },
        ],
      },
      "6 L+R",
    ],
    [{ measurements: [{ channel: "C" }, { channel: "Sub" }] }, "2 total"],
    [null, "0 total"],
  ])("measurements %#", (session, text) => {
    expect(measurementsText(session as never)).toBe(text);
  });

  it("confidence to two decimals or a dash", () => {
    expect(confidenceText({ qualification: { confidence: { overall: 0.8712 } } })).toBe("0.87");
    expect(confidenceText({})).toBe("—");
  });

  it.each<[number, number, number, string, string, boolean, string | null]>([
    [0.42, 0.1, 20, "0.42 ms", "R later", true, "(delay L by 20 samples)"],
    [-0.42, 0.1, -20, "-0.42 ms", "L later", true, "(delay R by 20 samples)"],
    [0, 0.1, 0, "0.00 ms", "aligned", false, null],
    [0.1, 0.1, 5, "0.10 ms", "R later", false, null],
  ])("delay %d over threshold %d", (delay, threshold, samples, text, side, over, note) => {
    const view = alignmentView({
      detected: true,
      delay_ms: delay,
      threshold_ms: threshold,
      delay_samples: samples,
      confidence: 0.9,
    });
    expect([view.delayText, view.delaySide, view.delayOverThreshold, view.timingNote, view.confidenceText]).toEqual([
      text,
      side,
      over,
      note,
      "0.90",
    ]);
  });
});

describe("conflict texts", () => {
  it.each<[string, Flow, Record<string, unknown>, string]>([
    ["unreadable", "room", { message: "Exists.", existing: { unreadable: true } }, `Exists. ${UNREADABLE_NAME_TEXT}`],
    [
      "same kind",
      "room",
      { message: "Exists.", existing: { deployment_profile: "room", room_name: "Den" } },
      "Exists.",
    ],
    [
      "room profile from the headphone flow",
      "headphone",
      { message: "Exists.", profile_name: "P", existing: { deployment_profile: "room_correction", room_name: "Den" } },
      "Exists. Replace deletes the room profile “Den” — a room profile takes a full capture session to recreate.",
    ],
    [
      "headphone profile from the room flow, no room name",
      "room",
      { message: "Exists.", profile_name: "HD 600", existing: { deployment_profile: "headphone" } },
      "Exists. Replace deletes the headphone profile “HD 600”.",
    ],
  ])("name conflict: %s", (_what, flow, detail, expected) => {
    expect(nameConflictText(detail, flow)).toBe(expected);
  });

  it("re-target titles, bodies and panels", () => {
    const readable = retargetConflictView({
      target_curve: "harman",
      existing: { room_blend: 0.4 },
      incoming: { room_blend: 0.25 },
    });
    expect(readable).toEqual({
      title: "A Harman profile already exists for this room",
      body: "You already have a Harman version of this room with a different Top-End Character setting. Replace it, or keep both as separate profiles?",
      existing: "Top-End 40%",
      incoming: "Top-End 25%",
    });
    const bare = retargetConflictView({ existing: {}, incoming: {} });
    expect([bare.title, bare.existing, bare.incoming]).toEqual([
      "A this target profile already exists for this room",
      "Top-End —",
      "Top-End —",
    ]);
    const unreadable = retargetConflictView(
      { existing: { unreadable: true, modified_at: 1772712000 }, incoming: { room_blend: 0.4 } },
      "en-US",
    );
    expect(unreadable.body).toBe(UNREADABLE_RETARGET_TEXT);
    expect(unreadable.existing).toBe("Can’t be read · saved Mar 5, 2026");
    expect(retargetConflictView({ existing: { unreadable: true } }).existing).toBe("Can’t be read");
  });
});
