// The guide's two pages, word for word.

export interface GuideCard {
  label: string;
  detail: string;
}

export interface GuidePage {
  id: "needs" | "mic";
  eyebrow: string;
  title: string;
}

export const GUIDE_PAGES: readonly GuidePage[] = [
  { id: "needs", eyebrow: "Before you start", title: "What you'll need" },
  { id: "mic", eyebrow: "Before you start", title: "Why a measurement mic" },
];

export const NEEDS_INTRO = "Four things. Gather them now and the rest is guided.";

export const NEEDS_CARDS: readonly GuideCard[] = [
  {
    label: "A measurement mic",
    detail: "The flat, omnidirectional kind — the next page shows exactly what to look for.",
  },
  {
    label: "A mic stand",
    detail: "Somewhere to stand the mic so it holds still on its own. Holding it in your hand won't work.",
  },
  {
    label: "An audio interface",
    detail:
      "Drives your speakers and takes an XLR measurement mic. A USB mic (UMIK-1) needs none. Not laptop speakers or Bluetooth.",
  },
  {
    label: "About 15 quiet minutes",
    detail: "Setup and sweeps together. Fans, traffic and voices all land in the measurement — pick a quiet stretch.",
  },
];

export const MIC_PARAGRAPH =
  "A measurement mic adds nothing of its own — it hears every frequency at the same level, from every direction. What it captures is your room and only your room, and the correction is only as accurate as that picture.";
export const MIC_COMMON = "Common ones: miniDSP UMIK-1, Dayton Audio EMM-6, Behringer ECM8000.";
export const MIC_CAPTION = "Where it goes is step 1's job — this page is only about which mic.";
