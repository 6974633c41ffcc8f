// The correction profiles on the sidecar: the list, deleting one, a profile's stored settings
// (the bypass trim) and its response at a level.

import { path, query, request, type Json } from "./http";

export interface ProfileEntry {
  slug: string;
  filename: string;
  size_bytes: number;
  file_path?: string;
  modified_at?: number;
  room_name?: string;
  target_curve?: string;
  custom_target_slug?: string;
  deployment_profile?: string;
  session_id?: string;
  headphone_id?: string;
  headphone_name?: string;
  parse_error?: string;
  [key: string]: unknown;
}

export interface ProfileList {
  profiles: ProfileEntry[];
  profile_count: number;
}

// Settings and responses are read field by field by their callers.
export const profilesApi = {
  listProfiles: async (): Promise<ProfileList> => request<ProfileList>("/api/v1/profiles"),
  deleteProfile: async (id: string): Promise<void> => request<void>(path`/api/v1/profiles/${id}`, { method: "DELETE" }),
  getProfileSettings: async (id: string): Promise<unknown> => request<unknown>(path`/api/v1/profiles/${id}/settings`),
  setProfileSettings: async (id: string, body: Json): Promise<void> =>
    request<void>(path`/api/v1/profiles/${id}/settings`, { method: "PUT", body }),
  getProfileResponse: async (id: string, level: number, points = 200): Promise<unknown> =>
    request<unknown>(
      path`/api/v1/profiles/${id}/response` +
        query([
          ["level", level],
          ["points", points],
        ]),
    ),
};
