import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { lowcutLabel } from "../../shared/displayFrame";
import type { ChartData } from "../results/chartRows";
import { monotonePath, plotArea, runsOf, tooltipFrequency, xForHz } from "./geometry";
import { ResponseChart } from "./ResponseChart";

describe("chart geometry", () => {
  it.each([
    [1000, "1.0 k Hz"],
    [12500, "12.5 k Hz"],
    [999, "999 Hz"],
    [20, "20 Hz"],
  ])("the tooltip names %s Hz as %s", (hz, text) => {
    expect(tooltipFrequency(hz)).toBe(text);
  });

  it("places 20 Hz and 20 kHz on the plot's edges, 32 px of axis on the left and 20 px margin on the right", () => {
    const area = plotArea(800, 400);
    expect(area).toEqual({ left: 32, right: 780, top: 16, bottom: 370 });
    expect(xForHz(20, area)).toBeCloseTo(32);
    expect(xForHz(20000, area)).toBeCloseTo(780);
    expect(xForHz(632.46, area)).toBeCloseTo(406, 0);
  });

  it("breaks a series at missing values and never overshoots between samples", () => {
    expect(runsOf([[0, 0], [1, 1], null, [3, 3]]).map((r) => r.length)).toEqual([2, 1]);
    const d = monotonePath([
      [0, 10],
      [10, 0],
      [20, 0],
    ]);
    const numbers = d
      .split(/[MC,]/)
      .filter((t) => t !== "")
      .map(Number);
    const ys = numbers.filter((_, i) => i % 2 === 1);
    expect(ys).toHaveLength(7);
    expect(Math.min(...ys)).toBeGreaterThanOrEqual(0);
    expect(Math.max(...ys)).toBeLessThanOrEqual(10);
  });
});

describe("response chart", () => {
  const data: ChartData = {
    example: false,
    frame: { offsetDb: 0, loDb: -12, hiDb: 12, lowcutHz: 40 },
    rows: [
      { freq: 20, room: -8, corrected: -6, target: null },
      { freq: 100, room: 3, corrected: 0.5, target: 0 },
      { freq: 1000, room: -2.25, corrected: 0.1, target: 0 },
      { freq: 5000, room: 1, corrected: 0, target: null },
      { freq: 20000, room: -9, corrected: -1, target: -1 },
    ],
  };

  it("shades the band under the low-cut, labels it, and draws the target in separate runs", () => {
    const { container } = render(<ResponseChart data={data} targetLabel="Harman" />);
    expect(container.querySelector(".au-lowcut-band")?.getAttribute("fill")).toBe("rgba(140,150,170,0.06)");
    expect(screen.getByText(lowcutLabel(40))).toBeTruthy();
    const target = container.querySelector('path[data-series="target"]');
    expect(target?.getAttribute("d")?.match(/M/g)).toHaveLength(2);
    expect(target?.getAttribute("stroke-dasharray")).toBe("4 4");
    expect([...container.querySelectorAll(".au-x-axis text")].map((t) => t.textContent)).toEqual(["100", "1k", "10k"]);
    expect([...container.querySelectorAll(".au-axis-units text")].map((t) => t.textContent)).toEqual(["dB", "Hz"]);
    expect([...container.querySelectorAll(".au-y-axis text")].map((t) => t.textContent)).toEqual([
      "-12",
      "-6",
      "0",
      "6",
      "12",
    ]);
  });

  it("has no low-cut band when the frame starts at 20 Hz", () => {
    const { container } = render(
      <ResponseChart data={{ ...data, frame: { ...data.frame, lowcutHz: 20 } }} targetLabel="Harman" />,
    );
    expect(container.querySelector(".au-lowcut-band")).toBeNull();
  });

  it("the tooltip names the nearest frequency and each series' value", () => {
    const { container } = render(<ResponseChart data={data} targetLabel="Harman" />);
    const svg = container.querySelector("svg") as SVGSVGElement;
    fireEvent.mouseMove(svg, { clientX: xForHz(1100, plotArea(800, 400)), clientY: 100 });
    const tip = screen.getByRole("tooltip");
    expect(tip.textContent).toBe("1.0 k HzRoom (before)-2.25 dBTarget (Harman)0 dBCorrected (after)0.1 dB");
    fireEvent.mouseMove(svg, { clientX: xForHz(5000, plotArea(800, 400)), clientY: 100 });
    expect(screen.getByRole("tooltip").textContent).toBe("5.0 k HzRoom (before)1 dBCorrected (after)0 dB");
  });
});
