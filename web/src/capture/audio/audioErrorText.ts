// One line of text for whatever a failed audio command delivered: the native side answers with
// an audio error object {kind, detail?}, the shell may refuse with a plain string, and the
// page's own failures are Error objects.

const KIND_TEXT: Readonly<Record<string, string>> = {
  unsupported: "native audio is not supported on this platform",
  device_not_found: "audio device not found",
  permission_denied: "microphone access denied — enable it in System Settings",
  device: "audio device error",
};

const nonEmptyText = (value: unknown): value is string => typeof value === "string" && value !== "";

export function audioErrorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (typeof error === "object" && error !== null) {
    const { kind, detail, message } = error as { kind?: unknown; detail?: unknown; message?: unknown };
    if (nonEmptyText(kind)) {
      const text = KIND_TEXT[kind] ?? kind;
      return nonEmptyText(detail) ? `${text}: ${detail}` : text;
    }
    if (nonEmptyText(message)) return message;
    if (error instanceof Error) return error.message;
  }
  return "native audio error";
}
