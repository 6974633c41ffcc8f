// The drawing of the two speakers, the target band and the microphone between them, used by
// the centering screen (live readings) and the capture screen (the position being captured).

import type { ReactNode } from "react";
import { TIP_CENTERING } from "../../../../shared/tips";
import { Tooltip } from "../../../../shared/tooltips";
import {
  ACCENT,
  CENTRE_X,
  CHEVRON_SLIDE_S,
  CHEVRON_SPACING,
  GRAPHIC_HEIGHT,
  GRAPHIC_WIDTH,
  TOLERANCE_CM,
  chevronXs,
  graphicCaption,
  graphicLabel,
  micColour,
  micX,
  offsetToX,
  type GraphicMode,
} from "./graphicRules";
import { useReducedMotion } from "./useReducedMotion";

const MIC_Y = 130;

export interface PositionGraphicProps {
  mode: GraphicMode;
  micCm: number;
  targetCm: number;
  /** Laid over the drawing (the capture screen's countdown). */
  overlay?: ReactNode;
}

export function PositionGraphic({ mode, micCm, targetCm, overlay }: PositionGraphicProps) {
  const reduced = useReducedMotion();
  const x = micX(micCm);
  const targetX = offsetToX(targetCm);
  const distance = Math.abs(micCm - targetCm);
  const colour = micColour(distance);
  const bandLeft = offsetToX(targetCm - TOLERANCE_CM);
  const bandRight = offsetToX(targetCm + TOLERANCE_CM);
  const chevrons = mode === "centering" ? chevronXs(x, targetX, distance) : [];
  const toward = targetX > x ? 1 : -1;
  const label = graphicLabel(mode, micCm, targetCm);

  const drawing = (
    <figure className="position-graphic">
      <div className="position-graphic-frame">
        <svg
          viewBox={`0 0 ${GRAPHIC_WIDTH} ${GRAPHIC_HEIGHT}`}
          role="img"
          aria-label={label}
          data-mic-x={x.toFixed(2)}
          data-mic-colour={colour}
        >
          <rect x={6} y={8} width={28} height={36} rx={4} className="pg-speaker" />
          <text x={20} y={31} textAnchor="middle" className="pg-speaker-label">
            L
          </text>
          <rect x={GRAPHIC_WIDTH - 34} y={8} width={28} height={36} rx={4} className="pg-speaker" />
          <text x={GRAPHIC_WIDTH - 20} y={31} textAnchor="middle" className="pg-speaker-label">
            R
          </text>
          <line
            x1={CENTRE_X}
            y1={10}
            x2={CENTRE_X}
            y2={GRAPHIC_HEIGHT - 10}
            className="pg-centre"
            strokeDasharray="4 4"
          />
          <rect
            x={bandLeft}
            y={MIC_Y - 30}
            width={bandRight - bandLeft}
            height={60}
            fill={ACCENT}
            fillOpacity={0.12}
            className="pg-band"
          />
          {targetCm !== 0 && (
            <line
              x1={targetX}
              y1={10}
              x2={targetX}
              y2={GRAPHIC_HEIGHT - 10}
              className="pg-target-line"
              strokeDasharray="3 5"
            />
          )}
          <circle cx={targetX} cy={MIC_Y} r={12} className="pg-target" fill="none" strokeDasharray="3 3" />
          <line x1={targetX - 4} y1={MIC_Y} x2={targetX + 4} y2={MIC_Y} className="pg-target-cross" />
          <line x1={targetX} y1={MIC_Y - 4} x2={targetX} y2={MIC_Y + 4} className="pg-target-cross" />
          {chevrons.length > 0 && (
            <g
              className={reduced ? "pg-chevrons" : "pg-chevrons pg-chevrons-moving"}
              style={{
                ["--pg-slide" as string]: `${toward * CHEVRON_SPACING}px`,
                animationDuration: `${CHEVRON_SLIDE_S}s`,
              }}
            >
              {chevrons.map((cx, i) => (
                <path
                  key={i}
                  d={`M ${cx - 3 * toward} ${MIC_Y - 5} L ${cx + 2 * toward} ${MIC_Y} L ${cx - 3 * toward} ${MIC_Y + 5}`}
                  fill="none"
                  stroke={colour}
                  strokeOpacity={Math.min(1, (i + 1) / 2, (chevrons.length - i) / 2)}
                />
              ))}
            </g>
          )}
          <circle cx={x} cy={MIC_Y} r={14} fill={colour} fillOpacity={0.2} className="pg-halo" />
          <circle cx={x} cy={MIC_Y} r={6} fill={colour} className="pg-mic" />
        </svg>
        {overlay}
      </div>
      <figcaption className="position-graphic-caption">{graphicCaption(mode, micCm, targetCm)}</figcaption>
    </figure>
  );

  return mode === "centering" ? (
    <Tooltip label={TIP_CENTERING} side="bottom">
      {drawing}
    </Tooltip>
  ) : (
    drawing
  );
}
