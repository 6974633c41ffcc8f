import { describe, expect, it } from "vitest";
import { CenteringScreen, PositionCaptureScreen, QualityScreen, measureScreens } from "./index";

describe("measuring screens by id", () => {
  it("covers the centering, capture and quality screens and nothing else", () => {
    expect(measureScreens).toEqual({
      "1.7": CenteringScreen,
      "2.P1.pos": CenteringScreen,
      "2.P2.pos": CenteringScreen,
      "2.P3.pos": CenteringScreen,
      "2.P1": PositionCaptureScreen,
      "2.P2": PositionCaptureScreen,
      "2.P3": PositionCaptureScreen,
      "3": QualityScreen,
    });
  });
});
