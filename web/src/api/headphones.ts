// The headphone catalog on the sidecar: the search, importing a measurement, generating a
// headphone profile, the address of an entry's drawing, and the catalog's status for the
// Settings dialog.

import { ApiError } from "./errors";
import { address, path, postJson, query, refusalText, request, send, upload, type Json } from "./http";

export interface ImportedHeadphone {
  id: string;
  model: string;
}

export interface GenerateAnswer {
  profile_filename?: unknown;
}

// The search answer is read field by field by the headphones page.
export const headphonesApi = {
  listHeadphones: async (q?: string): Promise<unknown> =>
    request<unknown>("/api/v1/headphones" + query([["q", q || undefined]])),
  async importHeadphone(file: Blob): Promise<ImportedHeadphone> {
    const form = new FormData();
    form.append("file", file);
    return upload<ImportedHeadphone>(
      "/api/v1/headphones/import",
      form,
      (r) => new ApiError(refusalText.import(r, `Import failed: ${r.status}`), r.status),
    );
  },
  generateHeadphone: async (id: string, body: Json): Promise<GenerateAnswer> =>
    postJson<GenerateAnswer>(path`/api/v1/headphones/${id}/generate`, body),
};

/** Where the sidecar serves an entry's drawing: `drawing` is a path on the sidecar itself. */
export const drawingAddress = (drawing: string): string => address(drawing);

// A plain read on the base address, outside the common request: any failure, error status or
// unreadable body answers null, and no error text is taken from it.
export async function getCatalogStatus(): Promise<unknown> {
  try {
    const res = await send("/api/v1/headphones/catalog/status");
    if (!res.ok) return null;
    return (await res.json()) as unknown;
  } catch {
    return null;
  }
}
