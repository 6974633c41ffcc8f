// The brand mark; public/brand-mark.svg holds the same drawing as a file.
export const BRAND_MARK_SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 3135 3135"><defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="0"><stop offset="0" stop-color="#9ecdff"/><stop offset="0.1" stop-color="#70aeff"/><stop offset="0.7" stop-color="#479aff"/></linearGradient></defs><path fill="url(#g)" fill-rule="evenodd" d="M1567.5 0C2433 0 3135 702 3135 1567.5S2433 3135 1567.5 3135 0 2433 0 1567.5 702 0 1567.5 0ZM1567.5 560C1011 560 560 1011 560 1567.5S1011 2575 1567.5 2575 2575 2124 2575 1567.5 2124 560 1567.5 560ZM1567.5 1060C1848 1060 2075 1287 2075 1567.5S1848 2075 1567.5 2075 1060 1848 1060 1567.5 1287 1060 1567.5 1060Z"/></svg>';

export const BRAND_MARK_DATA_URI = `data:image/svg+xml;base64,${btoa(BRAND_MARK_SVG)}`;

export const BRAND_WORDMARK_GRADIENT = "linear-gradient(90deg, #9ECDFF 0%, #70AEFF 22%, #479AFF 85%)";
