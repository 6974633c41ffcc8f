// The update manifest as the page accepts it, and the build this user interface was made as.

/** This build's number, fixed when the user interface is built. */
export const OWN_BUILD_TEXT = "14";

/**
 * The update site's host: the manifest lives there and release pages must too. It is the
 * maker's host, which the shell's address opener accepts, so a release link can be opened.
 */
export const UPDATE_HOST = "sonmerith.example";

/** The build number when the text is digits and above 0, else null (the check is then off). */
export function ownBuildNumber(text: string): number | null {
  if (!/^\d+$/.test(text)) return null;
  const n = Number(text);
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

export interface Manifest {
  version: string;
  build: number;
  page: string;
  notes: string[];
  released: string | null;
}

/** The manifest in the text, or null for anything that is not one. */
export function parseManifest(text: string, host: string = UPDATE_HOST): Manifest | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const m = value as Record<string, unknown>;
  if (m.schema !== 1) return null;
  if (typeof m.version !== "string") return null;
  if (typeof m.build !== "number" || !Number.isSafeInteger(m.build) || m.build <= 0) return null;
  if (typeof m.page !== "string" || !m.page.startsWith(`https://${host}/`)) return null;
  if (m.notes !== undefined && m.notes !== null && !Array.isArray(m.notes)) return null;
  const notes = Array.isArray(m.notes) ? m.notes.filter((n): n is string => typeof n === "string") : [];
  return {
    version: m.version,
    build: m.build,
    page: m.page,
    notes,
    released: typeof m.released === "string" ? m.released : null,
  };
}

export const isNewer = (manifest: Manifest | null, ownBuild: number | null): boolean =>
  manifest !== null && ownBuild !== null && manifest.build > ownBuild;

export const WHATS_NEW = "What’s new and download";
export const CHECKING_LINE = "Checking…";
export const UNREADABLE_LINE = "Couldn't read the update information. Try again later.";
export const unreachableLine = (host: string = UPDATE_HOST): string =>
  `Couldn't reach ${host}. Check your connection and try again.`;
export const availableLine = (build: number): string => `Build ${build} is available.`;
export const upToDateLine = (own: number): string => `You're up to date (build ${own}).`;
export const bannerText = (m: Manifest): string => `Sonmerith ${m.version} build ${m.build} is available.`;
