import { useRef } from "react";
import { useNavigate } from "react-router";
import { HeaderBar } from "../shared/HeaderBar";
import { SUPPORT_MAILTO } from "../shared/guide";
import { countLine, MAX_ROWS } from "./catalog";
import { HeadphoneRow } from "./HeadphoneRow";
import { LICENCE_URL, noMatchLine, OPRA_URL, PRESET_AUTHOR } from "./texts";
import { useHeadphoneCatalog, type HeadphoneCatalog } from "./useHeadphoneCatalog";
import "./headphones.css";

const BREADCRUMBS = [{ label: "New Profile", href: "/" }, { label: "Pick Headphone" }];
const PROGRESS = [
  { label: "Pick", status: "active" },
  { label: "Generate", status: "upcoming" },
  { label: "Audition", status: "upcoming" },
];

function ImportOwn({ catalog }: { catalog: HeadphoneCatalog }) {
  const picker = useRef<HTMLInputElement | null>(null);
  return (
    <section className="hp-import">
      <h3 className="hp-import-title">Don&apos;t see your headphones?</h3>
      <div className="hp-import-actions">
        <button
          type="button"
          className="btn-secondary"
          disabled={catalog.importing}
          onClick={() => picker.current?.click()}
        >
          {catalog.importing ? "Importing…" : "Import your own measurement"}
        </button>
        <a className="hp-request" href={SUPPORT_MAILTO}>
          Request a headphone ↗
        </a>
        <input
          ref={picker}
          type="file"
          accept=".csv"
          hidden
          data-testid="hp-import-input"
          onChange={(event) => {
            const file = event.target.files?.[0];
            // Cleared at once, so picking the same file again starts another import.
            event.target.value = "";
            if (file) void catalog.importFile(file);
          }}
        />
      </div>
      <p className="hp-import-hint">A raw frequency-response CSV — two columns, frequency and raw level.</p>
      {catalog.importError !== null && <p className="hp-import-error">{catalog.importError}</p>}
    </section>
  );
}

function AttributionFooter() {
  return (
    <footer className="hp-footer">
      EQ presets by {PRESET_AUTHOR}, collected by the{" "}
      <a href={OPRA_URL} target="_blank" rel="noreferrer">
        OPRA project ↗
      </a>{" "}
      and shared under{" "}
      <a href={LICENCE_URL} target="_blank" rel="noreferrer">
        CC BY-SA 4.0 ↗
      </a>
      . Sonmerith&apos;s corrections are derived from those presets.
    </footer>
  );
}

/** The "/headphones" page: search the catalog, pick a model or its version, go on to generate. */
export function HeadphonesPage() {
  const navigate = useNavigate();
  const catalog = useHeadphoneCatalog();
  const shown = catalog.rows.slice(0, MAX_ROWS);
  const noMatch = !catalog.loading && !catalog.pending && catalog.error === null && catalog.rows.length === 0;

  return (
    <div className="page hp-page">
      <HeaderBar breadcrumbs={BREADCRUMBS} progress={PROGRESS} />
      <main className="hp-body">
        <button type="button" className="btn-ghost hp-back" onClick={() => void navigate("/")}>
          ← Back
        </button>
        <label className="hp-search-label" htmlFor="hp-search">
          Search headphones:
        </label>
        <input
          id="hp-search"
          className="input-field hp-search"
          type="text"
          placeholder="Search by brand or model..."
          autoFocus
          value={catalog.text}
          onChange={(event) => catalog.changeText(event.target.value)}
        />
        <p className="hp-count" data-testid="hp-count">
          {countLine(catalog.loading, catalog.rows.length)}
        </p>
        {catalog.importedModel !== null && (
          <p className="hp-notice" role="status">
            Imported <strong>{catalog.importedModel}</strong> — it&apos;s in the list below.
          </p>
        )}
        {catalog.error !== null && (
          <p className="hp-error" role="alert">
            {catalog.error}
          </p>
        )}
        {noMatch && <p className="hp-no-match">{noMatchLine(catalog.text)}</p>}
        <ul className="hp-rows">
          {shown.map((row) => (
            <HeadphoneRow
              key={row.key}
              row={row}
              open={catalog.openFamily === row.key}
              selectedId={catalog.selectedId}
              highlightId={catalog.highlightId}
              onToggle={catalog.toggleFamily}
              onPick={catalog.pick}
            />
          ))}
        </ul>
        <ImportOwn catalog={catalog} />
        <AttributionFooter />
      </main>
    </div>
  );
}
