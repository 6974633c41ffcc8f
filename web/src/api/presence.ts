// What the sidecar keeps for the tray and the plug-ins: the presence report, the last active
// profile (runtime/last_active.json) and the page's own state.

import { request, type Json } from "./http";

export interface LastActiveAnswer {
  profile?: unknown;
}

// The presence report is read field by field by the presence chip.
export const presenceApi = {
  getPresence: async (): Promise<unknown> => request<unknown>("/api/v1/presence"),
  getLastActive: async (): Promise<LastActiveAnswer> => request<LastActiveAnswer>("/api/v1/presence/last-active"),
  postLastActive: async (body: Json): Promise<void> =>
    request<void>("/api/v1/presence/last-active", { method: "POST", body }),
  postAppState: async (body: Json): Promise<void> =>
    request<void>("/api/v1/presence/app-state", { method: "POST", body }),
};
