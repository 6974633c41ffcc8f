// What the sidecar reports about the running plug-ins and the app, and the chip's texts.

import { fileNameOf, type ProfileRecord } from "../library/profileRecords";

/** What the chip needs of a profile record to name a plug-in's profile. */
export type NamedProfile = Pick<ProfileRecord, "slug" | "name">;

export interface Presence {
  dot: string;
  app: unknown;
  plugins: Array<{ active_profile: string }>;
  plugin_count: number;
  message: string;
}

export const DEFAULT_PRESENCE: Presence = { dot: "grey", app: null, plugins: [], plugin_count: 0, message: "" };

export function readPresence(answer: unknown): Presence {
  const a = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
  const plugins = Array.isArray(a.plugins)
    ? a.plugins.map((p) => {
        const profile =
          typeof p === "object" && p !== null ? (p as { active_profile?: unknown }).active_profile : undefined;
        return { active_profile: typeof profile === "string" ? profile : "" };
      })
    : [];
  return {
    dot: typeof a.dot === "string" ? a.dot : "grey",
    app: a.app ?? null,
    plugins,
    plugin_count: typeof a.plugin_count === "number" && Number.isFinite(a.plugin_count) ? a.plugin_count : 0,
    message: typeof a.message === "string" ? a.message : "",
  };
}

export function pluginProfileLabel(activeProfile: string, records: readonly NamedProfile[]): string {
  if (activeProfile === "") return "(no profile loaded)";
  const record = records.find((r) => fileNameOf(r.slug) === activeProfile);
  return record ? record.name : `${activeProfile} (not in your profiles)`;
}

/** The chip's tooltip. */
export function presenceText(presence: Presence, records: readonly NamedProfile[]): string {
  if (presence.plugin_count === 0) return presence.message || "No plugin connected.";
  const lines = presence.plugins.map((p) => `• ${pluginProfileLabel(p.active_profile, records)}`);
  return [...(presence.message ? [presence.message] : []), ...lines].join("\n");
}

export const OFFLINE_WORDS = "Engine offline";
export const OFFLINE_TIP =
  "The Sonmerith engine stopped responding. Your correction keeps playing; profiles, graphs and new captures need the engine — quit and reopen Sonmerith to restart it.";
