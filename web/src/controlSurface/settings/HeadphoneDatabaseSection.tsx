// "Headphone database": which copy of the catalog the sidecar uses, and fetching the newest.
// "Headphone data": where the data comes from.

import { useEffect, useState } from "react";
import { getCatalogStatus } from "../../api/client";
import { IN_SHELL } from "../../native/bridge";
import { catalogRefresh } from "../../native/commands";
import {
  catalogStatusLine,
  failureNotice,
  readCatalogStatus,
  refreshNotice,
  type CatalogNotice,
  type CatalogStatus,
} from "./catalog";

export function HeadphoneDatabaseSection({ inShell = IN_SHELL }: { inShell?: boolean }) {
  const [status, setStatus] = useState<CatalogStatus | null | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<CatalogNotice | null>(null);

  useEffect(() => {
    let live = true;
    void getCatalogStatus().then((answer) => live && setStatus(readCatalogStatus(answer)));
    return () => {
      live = false;
    };
  }, []);

  const update = async () => {
    setBusy(true);
    setNotice(null);
    try {
      const result = await catalogRefresh(status?.bundledVersion ?? null);
      const fresh = readCatalogStatus(await getCatalogStatus());
      setStatus(fresh);
      setNotice(refreshNotice(result, fresh));
    } catch (error) {
      setNotice(failureNotice(error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="settings-section">
      <h3 className="settings-heading">Headphone database</h3>
      <div className="settings-row-title" data-testid="catalog-line">
        {catalogStatusLine(status)}
      </div>
      <div className="settings-row-line">Updates add headphones and corrections published since this build.</div>
      {inShell && (
        <button type="button" className="btn-secondary settings-btn" disabled={busy} onClick={() => void update()}>
          {busy ? "Checking…" : "Update headphone database"}
        </button>
      )}
      {notice && (
        <div className={`settings-notice ${notice.tone}`} data-testid="catalog-notice">
          <div className="settings-notice-text">{notice.text}</div>
          {notice.detail && <div className="settings-small">{notice.detail}</div>}
          {notice.note && <div className="settings-small">{notice.note}</div>}
        </div>
      )}
    </section>
  );
}

export const OPRA_URL = "https://github.com/opra-project/OPRA";
export const CC_BY_SA_URL = "https://creativecommons.org/licenses/by-sa/4.0/";

const AUTOEQ_NOTICE = `MIT License

Copyright (c) 2018-2022 Jaakko Pasanen

Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all
copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE.`;

const OPRA_LINE =
  "OPRA is an open, community-maintained directory of headphone product information and EQ curves, free for any software to use.";
const DERIVED_LINE =
  "Sonmerith's corrections are derived from the presets — we ship the presets unchanged and compute each headphone's response from them.";

/** A headphone in outline, drawn for this panel. */
function HeadphoneArt() {
  return (
    <svg className="settings-art" viewBox="0 0 64 64" width="48" height="48" aria-hidden="true">
      <path d="M10 40V32a22 22 0 0 1 44 0v8" fill="none" stroke="currentColor" strokeWidth="3" strokeLinecap="round" />
      <rect x="6" y="38" width="12" height="18" rx="4" fill="none" stroke="currentColor" strokeWidth="3" />
      <rect x="46" y="38" width="12" height="18" rx="4" fill="none" stroke="currentColor" strokeWidth="3" />
    </svg>
  );
}

export function HeadphoneDataSection() {
  return (
    <section className="settings-section">
      <h3 className="settings-heading">Headphone data</h3>
      <p className="settings-small">
        EQ presets by the contributors of the OPRA project, licensed{" "}
        <a href={CC_BY_SA_URL} target="_blank" rel="noreferrer">
          CC BY-SA 4.0
        </a>
        .
      </p>
      <div className="settings-opra">
        <HeadphoneArt />
        <a href={OPRA_URL} target="_blank" rel="noreferrer">
          OPRA ↗
        </a>
      </div>
      <p className="settings-small">{OPRA_LINE}</p>
      <p className="settings-small">{DERIVED_LINE}</p>
      <pre
        className="settings-licence"
        data-testid="autoeq-notice"
        role="region"
        aria-label="Headphone data licence"
        tabIndex={0}
      >
        {AUTOEQ_NOTICE}
      </pre>
    </section>
  );
}
