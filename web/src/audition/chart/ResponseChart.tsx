// The audition chart: room before, corrected after and the target over 20 Hz – 20 kHz.

import { useEffect, useId, useRef, useState } from "react";
import { gridLineDbs, lowcutLabel } from "../../shared/displayFrame";
import type { ChartData } from "../results/chartRows";
import type { ChartRow } from "../results/types";
import {
  F_MIN,
  hzForX,
  monotonePath,
  nearestIndex,
  plotArea,
  runsOf,
  tooltipFrequency,
  X_LABELS,
  X_TICKS,
  xForHz,
  yForDb,
  type PlotArea,
} from "./geometry";

// Without a measured size (before layout, or in a document without layout) the chart is drawn
// at this size so it is never empty.
const FALLBACK = { width: 800, height: 400 };

interface Series {
  key: "room" | "target" | "corrected";
  name: string;
  stroke: string;
  width: number;
  dash?: string;
}

export interface ResponseChartProps {
  data: ChartData;
  targetLabel: string;
}

function seriesOf(targetLabel: string): Series[] {
  return [
    { key: "room", name: "Room (before)", stroke: "var(--color-graph-measured)", width: 1.5 },
    { key: "target", name: `Target (${targetLabel})`, stroke: "#ffffff", width: 1.2, dash: "4 4" },
    { key: "corrected", name: "Corrected (after)", stroke: "var(--color-accent)", width: 2 },
  ];
}

function pathFor(rows: ChartRow[], key: Series["key"], data: ChartData, area: PlotArea): string {
  const points = rows.map((r): [number, number] | null => {
    const v = r[key];
    return typeof v === "number" ? [xForHz(r.freq, area), yForDb(v, data.frame, area)] : null;
  });
  return runsOf(points).map(monotonePath).join("");
}

export function ResponseChart({ data, targetLabel }: ResponseChartProps) {
  const box = useRef<HTMLDivElement | null>(null);
  const [size, setSize] = useState(FALLBACK);
  const [hover, setHover] = useState<number | null>(null);
  const clipId = useId();

  useEffect(() => {
    const el = box.current;
    if (!el) return undefined;
    const measure = () => {
      if (el.clientWidth > 0 && el.clientHeight > 0) setSize({ width: el.clientWidth, height: el.clientHeight });
    };
    measure();
    if (typeof ResizeObserver === "undefined") return undefined;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const { width, height } = size;
  const area = plotArea(width, height);
  const { frame, rows } = data;
  const series = seriesOf(targetLabel);
  const lowcut = frame.lowcutHz > F_MIN ? frame.lowcutHz : null;
  const hovered = hover === null ? undefined : rows[hover];

  const onMove = (event: React.MouseEvent<SVGSVGElement>) => {
    const rect = event.currentTarget.getBoundingClientRect();
    const x = event.clientX - rect.left;
    if (x < area.left || x > area.right || rows.length === 0) {
      setHover(null);
      return;
    }
    setHover(
      nearestIndex(
        rows.map((r) => r.freq),
        hzForX(x, area),
      ),
    );
  };

  return (
    <div className="au-chart" ref={box} data-testid="response-chart" data-example={data.example ? "1" : "0"}>
      <svg
        width={width}
        height={height}
        onMouseMove={onMove}
        onMouseLeave={() => setHover(null)}
        role="img"
        aria-label="Frequency response chart"
      >
        <defs>
          <clipPath id={clipId}>
            <rect x={area.left} y={area.top} width={area.right - area.left} height={area.bottom - area.top} />
          </clipPath>
        </defs>
        {lowcut !== null && (
          <rect
            className="au-lowcut-band"
            x={area.left}
            y={area.top}
            width={Math.max(0, xForHz(lowcut, area) - area.left)}
            height={area.bottom - area.top}
            fill="rgba(140,150,170,0.06)"
          />
        )}
        <g className="au-grid" stroke="var(--color-graph-grid)" strokeDasharray="3 3">
          {gridLineDbs(frame.loDb, frame.hiDb).map((db) => (
            <line
              key={`y${db}`}
              x1={area.left}
              x2={area.right}
              y1={yForDb(db, frame, area)}
              y2={yForDb(db, frame, area)}
            />
          ))}
          {Object.keys(X_LABELS).map((hz) => (
            <line
              key={`x${hz}`}
              x1={xForHz(Number(hz), area)}
              x2={xForHz(Number(hz), area)}
              y1={area.top}
              y2={area.bottom}
            />
          ))}
        </g>
        <g className="au-y-axis" fontSize="10" fill="var(--color-text-faint)" textAnchor="end">
          {gridLineDbs(frame.loDb, frame.hiDb).map((db) => (
            <text key={db} x={area.left - 4} y={yForDb(db, frame, area) + 3}>
              {db}
            </text>
          ))}
        </g>
        {/* The scales' units: above the levels, left of the frequencies. */}
        <g className="au-axis-units" fontSize="10" fill="var(--color-text-faint)" textAnchor="end">
          <text x={area.left - 4} y={area.top - 5}>
            dB
          </text>
          <text x={area.left - 4} y={area.bottom + 16}>
            Hz
          </text>
        </g>
        <g className="au-x-axis" fontSize="10" fill="var(--color-text-faint)" textAnchor="middle">
          {X_TICKS.map((hz) => (
            <g key={hz}>
              <line
                x1={xForHz(hz, area)}
                x2={xForHz(hz, area)}
                y1={area.bottom}
                y2={area.bottom + 4}
                stroke="var(--color-border-default)"
              />
              {X_LABELS[hz] !== undefined && (
                <text x={xForHz(hz, area)} y={area.bottom + 16}>
                  {X_LABELS[hz]}
                </text>
              )}
            </g>
          ))}
        </g>
        {lowcut !== null && (
          <g className="au-lowcut">
            <line
              x1={xForHz(lowcut, area)}
              x2={xForHz(lowcut, area)}
              y1={area.top}
              y2={area.bottom}
              stroke="var(--color-text-faint)"
              strokeDasharray="2 3"
            />
            <text x={xForHz(lowcut, area) + 4} y={area.bottom - 6} fontSize="10" fill="var(--color-text-faint)">
              {lowcutLabel(lowcut)}
            </text>
          </g>
        )}
        <g clipPath={`url(#${clipId})`} fill="none">
          {series.map((s) => (
            <path
              key={s.key}
              data-series={s.key}
              d={pathFor(rows, s.key, data, area)}
              stroke={s.stroke}
              strokeWidth={s.width}
              strokeDasharray={s.dash}
              strokeLinejoin="round"
            />
          ))}
        </g>
        {hovered && (
          <line
            x1={xForHz(hovered.freq, area)}
            x2={xForHz(hovered.freq, area)}
            y1={area.top}
            y2={area.bottom}
            stroke="var(--color-border-strong)"
          />
        )}
      </svg>
      {hovered && (
        <div
          className="au-tooltip"
          role="tooltip"
          style={{ left: Math.min(xForHz(hovered.freq, area) + 12, Math.max(0, width - 180)) }}
        >
          <div className="au-tooltip-label">{tooltipFrequency(hovered.freq)}</div>
          {series.map((s) =>
            hovered[s.key] === null ? null : (
              <div key={s.key} className="au-tooltip-row">
                <span>{s.name}</span>
                <span>{`${hovered[s.key]} dB`}</span>
              </div>
            ),
          )}
        </div>
      )}
    </div>
  );
}
