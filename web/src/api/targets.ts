// Target curves on the sidecar: a built-in target's data, and the user's custom targets (list,
// read, create, update, import, export, synthesize).

import { ImportConflictError } from "./errors";
import { detailObject, path, postJson, query, refusalText, request, send, upload, type Json } from "./http";

// ---- Answers --------------------------------------------------------------------------------------

/** A curve as the sidecar sends it; the editor draws the same two keys. */
export interface TargetCurve {
  frequencies: number[];
  magnitude_db: number[];
}

export interface StoredBand {
  zone: string;
  gain_db: number;
  q: number;
  fc_hz?: number | null;
}

/** A custom target as the sidecar stores it. */
export interface StoredTarget {
  name?: string;
  base_reference?: string;
  domain?: string;
  bands?: StoredBand[];
  created_at?: string | null;
  modified_at?: string | null;
  signature?: { author?: string | null; author_location?: string | null; author_quote?: string | null } | null;
}

/** What a created custom target is answered with. */
export interface SavedTarget {
  slug: string;
  name: string;
}

export interface ImportedTarget {
  slug: string;
  name: string;
  domain: string;
}

// ---- Calls ----------------------------------------------------------------------------------------

export const targetsApi = {
  getTargetData: async (name: string, domain?: string): Promise<TargetCurve> =>
    request<TargetCurve>(path`/api/v1/targets/${name}/data` + query([["domain", domain]])),
  listCustomTargets: async (domain?: string): Promise<unknown> =>
    request<unknown>("/api/v1/targets/custom" + query([["domain", domain]])),
  getCustomTarget: async (slug: string): Promise<StoredTarget> =>
    request<StoredTarget>(path`/api/v1/targets/custom/${slug}`),
  createCustomTarget: async (body: Json, resolution?: string): Promise<SavedTarget> =>
    postJson<SavedTarget>("/api/v1/targets/custom" + query([["resolution", resolution]]), body),
  updateCustomTarget: async (slug: string, body: Json): Promise<unknown> =>
    request<unknown>(path`/api/v1/targets/custom/${slug}`, { method: "PUT", body }),
  async importCustomTarget(
    file: Blob,
    options: { overwrite?: boolean; asCopy?: boolean } = {},
  ): Promise<ImportedTarget> {
    const form = new FormData();
    form.append("file", file);
    const q = query([
      ["overwrite", options.overwrite ? "true" : undefined],
      ["as_copy", options.asCopy ? "true" : undefined],
    ]);
    return upload<ImportedTarget>("/api/v1/targets/custom/import" + q, form, (r) => {
      const conflict = detailObject(r.detail);
      if (r.status === 409 && conflict) return new ImportConflictError(conflict);
      return new Error(refusalText.import(r, `Import failed: ${r.status}`));
    });
  },
  async exportCustomTarget(slug: string): Promise<ArrayBuffer> {
    const res = await send(path`/api/v1/targets/custom/${slug}/export`);
    if (!res.ok) throw new Error("Export failed");
    return res.arrayBuffer();
  },
  synthesizeCustomTarget: async (slug: string, frequencies: number[]): Promise<TargetCurve> =>
    request<TargetCurve>(path`/api/v1/targets/custom/${slug}/synthesize`, { method: "POST", body: { frequencies } }),
};
