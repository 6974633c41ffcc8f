import { BRAND_MARK_DATA_URI, BRAND_WORDMARK_GRADIENT } from "./brand";

export interface Crumb {
  label: string;
  href?: string;
}

export interface ProgressEntry {
  label: string;
  status: string;
}

/** The product name with its last four letters in the shimmering gradient. */
export function Wordmark() {
  return (
    <span className="wordmark">
      <span className="wordmark-head">Sonme</span>
      <span className="wordmark-tail" style={{ backgroundImage: BRAND_WORDMARK_GRADIENT }}>
        rith
      </span>
    </span>
  );
}

/** The mark, always drawn beside the wordmark: the name is read once, from the wordmark. */
export function BrandMark({ size = 28 }: { size?: number }) {
  return <img src={BRAND_MARK_DATA_URI} width={size} height={size} alt="" />;
}

export function HeaderBar({ breadcrumbs = [], progress = [] }: { breadcrumbs?: Crumb[]; progress?: ProgressEntry[] }) {
  return (
    <header className="header-bar">
      {/* A plain link: "/" loads its document anew. */}
      <a href="/" className="brand-link" aria-label="Sonmerith">
        <BrandMark />
        <Wordmark />
      </a>
      {breadcrumbs.map((crumb, i) => (
        <span key={i} className="breadcrumb-item">
          <span className="breadcrumb-separator">›</span>
          {crumb.href ? (
            <a className="breadcrumb" href={crumb.href}>
              {crumb.label}
            </a>
          ) : (
            <span className="breadcrumb-active">{crumb.label}</span>
          )}
        </span>
      ))}
      {progress.length > 0 && (
        <div className="progress-dots">
          {progress.map((entry, i) => (
            <span key={i} className={`progress-dot ${entry.status}`}>
              {entry.label}
            </span>
          ))}
        </div>
      )}
    </header>
  );
}
