// Error classes of the sidecar client. Messages never carry the request's address or body.

export class ApiError extends Error {
  readonly status: number;
  constructor(message: string, status: number) {
    super(message);
    this.name = "ApiError";
    this.status = status;
  }
}

export type ConflictDetail = Record<string, unknown> & { message?: unknown; code?: unknown };

function detailMessage(detail: ConflictDetail, fallback: string): string {
  return typeof detail.message === "string" && detail.message !== "" ? detail.message : fallback;
}

export class NameConflictError extends Error {
  readonly detail: ConflictDetail;
  constructor(detail: ConflictDetail) {
    super(detailMessage(detail, "Name already exists"));
    this.name = "NameConflictError";
    this.detail = detail;
  }
}

export class RetargetConflictError extends Error {
  readonly detail: ConflictDetail;
  constructor(detail: ConflictDetail) {
    super(detailMessage(detail, "Re-target conflict"));
    this.name = "RetargetConflictError";
    this.detail = detail;
  }
}

export class TargetNameConflictError extends Error {
  readonly detail: ConflictDetail;
  constructor(detail: ConflictDetail) {
    super(detailMessage(detail, "Target name already exists"));
    this.name = "TargetNameConflictError";
    this.detail = detail;
  }
}

export class ImportConflictError extends Error {
  readonly detail: ConflictDetail;
  constructor(detail: ConflictDetail) {
    super(detailMessage(detail, "Import conflict"));
    this.name = "ImportConflictError";
    this.detail = detail;
  }
}

/** True exactly when a conflict's existing item is present and could not be read. */
export function isUnreadableExisting(item: unknown): boolean {
  return typeof item === "object" && item !== null && (item as { unreadable?: unknown }).unreadable === true;
}

export const PROFILE_NAME_MAX = 42;

function jsonText(value: unknown): string {
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

/** The message an error answer's `detail` becomes. */
export function errorDetailText(detail: unknown, status: number): string {
  if (detail === undefined || detail === null || detail === "") return `API error: ${status}`;
  if (typeof detail === "string") return detail;
  if (Array.isArray(detail)) {
    return detail
      .map((item) => {
        if (typeof item === "object" && item !== null && "msg" in item) {
          const { msg, loc } = item as { msg: unknown; loc?: unknown };
          const text = String(msg);
          return Array.isArray(loc) ? `${text} (${loc.slice(1).join(".")})` : text;
        }
        return jsonText(item);
      })
      .join("; ");
  }
  if (typeof detail === "object" && typeof (detail as { message?: unknown }).message === "string") {
    return (detail as { message: string }).message;
  }
  return jsonText(detail);
}
