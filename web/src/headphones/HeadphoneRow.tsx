import { useState } from "react";
import { drawingAddress } from "../api/client";
import { Tooltip } from "../shared/tooltips";
import { versionBadge, type CatalogRow, type DisplayEntry } from "./catalog";
import { fallbackDrawing } from "./fallbackDrawings";
import { secondLineTip } from "./texts";

/** The sidecar's drawing of the entry, or its subtype's own when there is none or it fails. */
export function RowDrawing({ drawing, subtype }: { drawing: string | null; subtype: string | null }) {
  const [failed, setFailed] = useState<string | null>(null);
  const fallback = fallbackDrawing(subtype);
  const useOwn = drawing !== null && failed !== drawing;
  return (
    <span className="hp-drawing neu-inset-sm">
      {useOwn ? (
        <img src={drawingAddress(drawing)} alt="" onError={() => setFailed(drawing)} />
      ) : (
        <img src={fallback.src} width={fallback.width} height={fallback.height} alt="" data-fallback={subtype ?? ""} />
      )}
    </span>
  );
}

/** The second line with its first star in the accent colour. */
function SecondLine({ entry }: { entry: DisplayEntry }) {
  const at = entry.secondLine.indexOf("★");
  const body =
    at < 0 ? (
      entry.secondLine
    ) : (
      <>
        {entry.secondLine.slice(0, at)}
        <span className="hp-star">★</span>
        {entry.secondLine.slice(at + 1)}
      </>
    );
  const tip = secondLineTip(entry.conditionLabel, entry.star);
  const line = <span className="hp-second-line">{body}</span>;
  return tip === null ? (
    line
  ) : (
    <Tooltip label={tip} side="bottom" as="span">
      {line}
    </Tooltip>
  );
}

export interface HeadphoneRowProps {
  row: CatalogRow;
  open: boolean;
  selectedId: string | null;
  highlightId: string | null;
  onToggle(key: string): void;
  onPick(entry: DisplayEntry): void;
}

export function HeadphoneRow({ row, open, selectedId, highlightId, onToggle, onPick }: HeadphoneRowProps) {
  const shown = row.kind === "model" ? row.entry : row.lead;
  const selected =
    row.kind === "model"
      ? row.entry.id === selectedId || row.entry.id === highlightId
      : row.members.some((m) => m.id === selectedId);
  const activate = () => (row.kind === "model" ? onPick(row.entry) : onToggle(row.key));
  return (
    <li
      className={`hp-row neu-raised-sm${selected ? " hp-row-selected" : ""}`}
      data-testid={`hp-row-${row.key}`}
      data-selected={selected ? "true" : undefined}
      onClick={activate}
    >
      <div className="hp-row-main">
        <RowDrawing key={shown.drawing ?? ""} drawing={shown.drawing} subtype={shown.subtype} />
        <span className="hp-row-text">
          <span className="hp-row-name">
            {row.kind === "model" ? row.entry.name : row.label}
            {row.kind === "family" && (
              <span className="badge badge-cyan hp-versions">{versionBadge(row.members.length)}</span>
            )}
          </span>
          <SecondLine entry={shown} />
        </span>
        <button
          type="button"
          className={`btn-secondary hp-row-button${selected ? " hp-row-button-selected" : ""}`}
          aria-expanded={row.kind === "family" ? open : undefined}
          aria-label={row.kind === "model" ? `Select ${row.entry.name}` : undefined}
          onClick={(event) => {
            event.stopPropagation();
            activate();
          }}
        >
          {row.kind === "model" ? "Select" : "Choose version ▾"}
        </button>
      </div>
      {row.kind === "family" && open && (
        <div className="hp-versions-list" onClick={(event) => event.stopPropagation()}>
          <p className="hp-versions-question">Which one do you have?</p>
          <div className="hp-versions-buttons">
            {row.members.map((member) => (
              <button
                key={member.id}
                type="button"
                className={`btn-secondary${member.id === selectedId ? " hp-row-button-selected" : ""}`}
                onClick={() => onPick(member)}
              >
                {member.variantLabel ?? member.name}
              </button>
            ))}
          </div>
          <p className="hp-versions-hint">The version is usually printed on the earcup, or on the box it came in.</p>
          {row.hasStandard && (
            <button type="button" className="btn-ghost hp-standard" onClick={() => onPick(row.lead)}>
              Not sure — use the standard
            </button>
          )}
        </div>
      )}
    </li>
  );
}
