import { invoke } from "../../native/bridge";

export type StopCommand = "stop_mic_meter" | "stop_playback" | "stop_centering";

/**
 * Ends a native stream by its handle. A failed stop is ignored: there is nothing the page
 * could do about it, and the handle is never used again either way.
 */
export function stopStream(command: StopCommand, handle: number): void {
  invoke<null>(command, { handle }).catch(() => undefined);
}
