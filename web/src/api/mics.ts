// The microphone calls, shared by the Settings dialog and the measurement wizard: the known
// microphones, the saved microphone library and attaching it to a capture session. They answer
// JSON and word a refusal their own way ("HTTP {status}" without a detail).

import { path, readRefusal, refusalText, send } from "./http";

export interface KnownMic {
  id: string;
  brand: string;
  model: string;
  trusted: boolean;
  cal_source: string;
  acquire_hint: string;
  angle_note?: string | null;
}

export interface MicList {
  mics: KnownMic[];
}

export interface MicLibraryEntry {
  mic_id: string;
  model_label: string;
  cal_source: string;
  cal_filename: string | null;
  serial: string | null;
  freq_range: string | null;
  angle: number | string | null;
  warnings?: Array<{ code: string; message: string }>;
}

/** The library read: empty, unreadable, or the saved entry. */
export type MicLibraryAnswer = { empty: true } | { status: "unreadable" } | { entry: MicLibraryEntry };

/** A microphone call: the request exactly as given, JSON answer, the mic wording on refusal. */
async function micCall<T>(to: string, init: RequestInit = {}): Promise<T> {
  const res = await send(to, init);
  if (res.ok) return (await res.json()) as T;
  throw new Error(refusalText.mic(await readRefusal(res)));
}

export const micApi = {
  getMics: async (): Promise<MicList> => micCall<MicList>("/api/v1/mics"),
  getMicLibrary: async (): Promise<MicLibraryAnswer> => micCall<MicLibraryAnswer>("/api/v1/mic-library"),
  putMicLibrary(micId: string, useGeneric: boolean, file?: Blob): Promise<MicLibraryEntry> {
    const form = new FormData();
    form.append("mic_id", micId);
    if (useGeneric) form.append("use_generic", "true");
    if (file) form.append("file", file);
    return micCall<MicLibraryEntry>("/api/v1/mic-library", { method: "PUT", body: form });
  },
  deleteMicLibrary: async (): Promise<unknown> => micCall<unknown>("/api/v1/mic-library", { method: "DELETE" }),
  attachMic: async (sessionId: string): Promise<unknown> =>
    micCall<unknown>(path`/api/v1/capture/sessions/${sessionId}/attach-mic`, { method: "POST" }),
};
