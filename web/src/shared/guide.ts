// The guide lives on the maker's site, inside the opener's scope.
export const MANUAL_URL = "https://sonmerith.example/guide";
export const CAL_FILES_URL = `${MANUAL_URL}#cal-files`;
export const SUPPORT_MAILTO = "mailto:support@sonmerith.example";

export function micGuideUrl(micId?: string | null): string {
  if (!micId) return `${MANUAL_URL}#cal-file-downloads`;
  if (micId === "other" || micId === "none") return `${MANUAL_URL}#other-mic`;
  return `${MANUAL_URL}#${encodeURIComponent(micId)}`;
}
