import { stopStreamCommand, type StopCommand } from "../../native/commands";

export type { StopCommand };

// The streams this document started and has not stopped. The native side keeps a stream until
// it is told to stop it, so a document that goes away (a reload, a new document) stops them
// itself: its screens never get to run their own clean-up.
const live = new Map<string, { command: StopCommand; handle: number }>();
const keyOf = (command: StopCommand, handle: number) => `${command}/${handle}`;

/** Notes a running stream, which `stopStream` or the document going away will end. */
export function trackStream(command: StopCommand, handle: number): void {
  live.set(keyOf(command, handle), { command, handle });
}

/**
 * Ends a native stream by its handle. A failed stop is ignored: there is nothing the page
 * could do about it, and the handle is never used again either way.
 */
export function stopStream(command: StopCommand, handle: number): void {
  live.delete(keyOf(command, handle));
  stopStreamCommand(command, handle).catch(() => undefined);
}

/** Stops every stream still running, for a document that is going away. */
export function stopLiveStreams(): void {
  for (const { command, handle } of [...live.values()]) stopStream(command, handle);
}

if (typeof window !== "undefined") window.addEventListener("pagehide", stopLiveStreams);
