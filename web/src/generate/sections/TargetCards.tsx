// The target cards of the page's flow, each with its small curve icon.

import { Tooltip } from "../../shared/tooltips";
import { TIP_HEADPHONE_FLAT } from "../../shared/tips";
import {
  cardDescription,
  cardDisplayName,
  FLOW_CARDS,
  RECOMMENDED_TIPS,
  type CardId,
  type Flow,
} from "../../shared/targetCards";

const CURVE_PATHS: Record<Exclude<CardId, "custom">, string> = {
  flat: "M 8 24 L 72 24",
  gentle_tilt: "M 8 18 Q 40 22 72 32",
  harman: "M 8 14 C 18 14 26 20 36 26 S 56 34 64 28 L 72 30",
  studio: "M 8 19 C 18 19 26 22 36 26 S 56 34 64 28 L 72 30",
};

function CurveIcon({ id, selected }: { id: CardId; selected: boolean }) {
  const colour = selected ? "var(--color-accent)" : "var(--color-text-muted)";
  return (
    <svg className="gen-card-icon" viewBox="0 0 80 48" width={68} height={36} aria-hidden="true">
      {id === "custom" ? (
        <>
          <path
            d="M 10 30 L 28 18 L 46 32 L 60 22"
            fill="none"
            stroke={colour}
            strokeWidth={2}
            strokeLinecap="round"
            strokeLinejoin="round"
          />
          <circle cx={60} cy={22} r={2.5} fill={colour} />
        </>
      ) : (
        <path d={CURVE_PATHS[id]} fill="none" stroke={colour} strokeWidth={2} strokeLinecap="round" />
      )}
    </svg>
  );
}

export interface TargetCardsProps {
  flow: Flow;
  selected: CardId;
  customName: string | null;
  onPick(id: CardId): void;
}

export function TargetCards({ flow, selected, customName, onPick }: TargetCardsProps) {
  return (
    <div className="gen-cards">
      {FLOW_CARDS[flow].map((id) => {
        const isSelected = id === selected;
        const recommended = RECOMMENDED_TIPS[id];
        const card = (
          <button
            type="button"
            className={`gen-card${isSelected ? " selected" : ""}`}
            aria-pressed={isSelected}
            data-card={id}
            onClick={() => onPick(id)}
          >
            <CurveIcon id={id} selected={isSelected} />
            <span className="gen-card-name">{cardDisplayName(id, customName)}</span>
            <span className="gen-card-description">{cardDescription(id, flow, customName)}</span>
            {recommended && (
              <Tooltip label={recommended} as="span" className="gen-card-badge-wrap">
                <span className="badge badge-cyan gen-card-badge">★ Recommended</span>
              </Tooltip>
            )}
          </button>
        );
        return flow === "headphone" && id === "flat" ? (
          <Tooltip key={id} label={TIP_HEADPHONE_FLAT} className="gen-card-tip">
            {card}
          </Tooltip>
        ) : (
          <div key={id} className="gen-card-tip">
            {card}
          </div>
        );
      })}
    </div>
  );
}
