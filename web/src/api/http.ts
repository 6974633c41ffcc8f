// The frame every sidecar call shares: the address (apiBase() + path, taken when the call is
// made), the one path builder, the one reader of a refused answer with each kind of call's
// wording, and the exchanges (the common request, the JSON post, the form upload). No call has
// a time-out, a retry or credentials. The calls themselves live one file per sidecar area.
//
// Every path part and query value is percent-encoded: ids come from addresses and answers, and
// a "/", "?" or ".." inside one would otherwise send the request somewhere else.

import { apiBase } from "./boot";
import {
  ApiError,
  NameConflictError,
  RetargetConflictError,
  TargetNameConflictError,
  errorDetailText,
  type ConflictDetail,
} from "./errors";

export type Json = unknown;

// ---- Paths ----------------------------------------------------------------------------------------

// Encoding cannot help "", "." or "..": URL parsing drops or folds them, so
// such an id would reach another resource. They are refused before anything is sent.
function seg(part: string | number): string {
  const text = String(part);
  if (text === "" || text === "." || text === "..") {
    throw new Error(`Not a valid id: "${text}"`);
  }
  return encodeURIComponent(text);
}

/**
 * The one path builder: the literal parts are kept as written, every interpolated part is one
 * percent-encoded path segment. `path\`/api/v1/sessions/${id}/qualify\``.
 */
export function path(literals: TemplateStringsArray, ...parts: Array<string | number>): string {
  let built = literals[0] ?? "";
  parts.forEach((part, i) => {
    built += seg(part) + (literals[i + 1] ?? "");
  });
  return built;
}

/** A query string of the pairs that have a value, keys and values percent-encoded; "" for none. */
export function query(pairs: Array<[string, string | number | undefined | null]>): string {
  const kept = pairs.filter((p): p is [string, string | number] => p[1] !== undefined && p[1] !== null);
  if (kept.length === 0) return "";
  return "?" + kept.map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(String(v))}`).join("&");
}

// ---- Refusals -------------------------------------------------------------------------------------

/** What a refused request's answer said, read once. */
export interface Refusal {
  status: number;
  statusText: string;
  /** Whether the body was JSON at all (an empty or unreadable body is not). */
  json: boolean;
  /** The JSON body's `detail`, when it is an object that has one. */
  detail: unknown;
}

/** The one error reader: reads the body of a refused answer. */
export async function readRefusal(res: Response): Promise<Refusal> {
  let json = false;
  let detail: unknown;
  try {
    const body = JSON.parse(await res.text()) as Json;
    json = true;
    if (typeof body === "object" && body !== null && "detail" in body) detail = (body as { detail: unknown }).detail;
  } catch {
    // an unreadable body is treated like one that is not JSON
  }
  return { status: res.status, statusText: res.statusText, json, detail };
}

export const detailObject = (detail: unknown): ConflictDetail | undefined =>
  typeof detail === "object" && detail !== null && !Array.isArray(detail) ? (detail as ConflictDetail) : undefined;

/**
 * How each kind of call words a refusal. The sidecar's routes grew different habits and the
 * pages show these texts as they are, so each kind keeps its own wording over the one reader.
 */
export const refusalText = {
  /** The common request: the detail in words, the status text for a body that is not JSON. */
  common: (r: Refusal): string => errorDetailText(r.json ? r.detail : r.statusText, r.status),
  /** A JSON post: the detail in words, else "API error: {status}". */
  post: (r: Refusal): string =>
    r.detail === undefined ? `API error: ${r.status}` : errorDetailText(r.detail, r.status),
  /** An upload: a text detail, the status text for a body that is not JSON, else the fallback. */
  upload: (r: Refusal, fallback: string): string => {
    if (!r.json) return r.statusText || fallback;
    return typeof r.detail === "string" ? r.detail : fallback;
  },
  /** A file import: a text detail, else the fallback. */
  import: (r: Refusal, fallback: string): string => (typeof r.detail === "string" ? r.detail : fallback),
  /** The microphone calls: the detail as text (JSON when it is not a text), else "HTTP {status}". */
  mic: (r: Refusal): string => {
    if (!r.json || r.detail === undefined || r.detail === null) return `HTTP ${r.status}`;
    return typeof r.detail === "string" ? r.detail : JSON.stringify(r.detail);
  },
  /** The capture session: the detail as text, the status text for a body that is not JSON, else "{prefix} {status}". */
  capture: (r: Refusal, prefix: string): string => {
    let message = "";
    if (!r.json) message = r.statusText;
    else if (typeof r.detail === "string") message = r.detail;
    else if (r.detail !== undefined && r.detail !== null) message = JSON.stringify(r.detail);
    return message !== "" ? message : `${prefix} ${r.status}`;
  },
} as const;

// ---- Exchanges ------------------------------------------------------------------------------------

/** The request as every call sends it: JSON header, body as JSON when there is one. */
export const jsonInit = (method: string, body?: Json): RequestInit => ({
  method,
  headers: { "Content-Type": "application/json" },
  body: body === undefined ? undefined : JSON.stringify(body),
});

/** A form: the browser sets its multipart content type. */
export const formInit = (method: string, form: FormData): RequestInit => ({ method, body: form });

/** The sidecar's address for the path `to`: apiBase() + `to`, the base as known when asked. */
export const address = (to: string): string => apiBase() + to;

/** Sends to address(`to`), as asked when the call is made. */
export function send(to: string, init?: RequestInit): Promise<Response> {
  return init === undefined ? fetch(address(to)) : fetch(address(to), init);
}

/** The common request: JSON header on every call; 204 or an empty answer is no value. */
export async function request<T>(to: string, init: { method?: string; body?: Json } = {}): Promise<T> {
  const res = await send(to, jsonInit(init.method ?? "GET", init.body));
  if (res.ok) {
    if (res.status === 204 || res.headers.get("Content-Length") === "0") return undefined as T;
    return (await res.json()) as T;
  }
  const refusal = await readRefusal(res);
  throw new ApiError(refusalText.common(refusal), res.status);
}

/** The JSON post: conflicts of the naming kinds become their own classes. */
export async function postJson<T>(to: string, payload: Json): Promise<T> {
  const res = await send(to, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(payload),
  });
  if (res.ok) return (await res.json()) as T;
  const refusal = await readRefusal(res);
  if (res.status === 409) {
    const d = refusal.detail as ConflictDetail;
    const code = detailObject(refusal.detail)?.code;
    if (code === "name_conflict") throw new NameConflictError(d);
    if (code === "retarget_conflict") throw new RetargetConflictError(d);
    if (code === "target_name_conflict") throw new TargetNameConflictError(d);
  }
  throw new Error(refusalText.post(refusal));
}

/** A form upload; a refusal is handed to the caller's wording. */
export async function upload<T>(
  to: string,
  form: FormData,
  refused: (r: Refusal) => Error,
  method = "POST",
): Promise<T> {
  const res = await send(to, formInit(method, form));
  if (res.ok) return (await res.json()) as T;
  throw refused(await readRefusal(res));
}
