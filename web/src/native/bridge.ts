// The one module that touches the shell's page-side surface. Everything else in the front end
// reaches the native side through the functions below, so a page never depends on how the
// shell delivers calls, events or channel messages.

/** What the shell puts on `window.sonmerith` in the app's own documents. */
export interface ShellSurface {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  channel(onmessage: (message: unknown) => void): ChannelArgument;
  listen(event: string, onevent: (event: ShellEvent) => void): Promise<() => Promise<void>>;
}

/** The argument value that names a per-call channel. */
export interface ChannelArgument {
  sonmerith_channel: number;
}

export interface ShellEvent {
  event: string;
  id: number;
  payload: unknown;
}

function surface(): ShellSurface | undefined {
  const candidate = (globalThis as { sonmerith?: ShellSurface }).sonmerith;
  return candidate && typeof candidate.invoke === "function" ? candidate : undefined;
}

/** Whether the page runs inside the shell: the interface exists, whatever the URL scheme. */
export const IN_SHELL: boolean = surface() !== undefined;

const NOT_IN_SHELL = "Sonmerith's native side is not available in this window";

function required(): ShellSurface {
  const shell = surface();
  if (!shell) throw new Error(NOT_IN_SHELL);
  return shell;
}

/**
 * Runs a command of the native side. The promise rejects with the command's own error value,
 * unchanged (a text for most families), so callers can show or inspect it as the command wrote it.
 */
export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  let shell: ShellSurface;
  try {
    shell = required();
  } catch (error) {
    return Promise.reject(error);
  }
  return shell.invoke(command, args) as Promise<T>;
}

/**
 * A fresh channel for one call: pass the returned value as an argument; messages arrive in send
 * order while the command runs.
 */
export function createChannel<T>(onmessage: (message: T) => void): ChannelArgument {
  return required().channel((message) => onmessage(message as T));
}

/** Subscribes to a shell event; resolves with a function that ends the subscription. */
export async function listenEvent<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const stop = await required().listen(event, (e) => handler(e.payload as T));
  return () => {
    stop().catch(() => undefined);
  };
}

/** The application's version as the shell reports it. */
export function appVersion(): Promise<string> {
  return invoke<string>("app.version");
}

export const launchAtLogin = {
  enable: (): Promise<void> => invoke<null>("autostart.enable").then(() => undefined),
  disable: (): Promise<void> => invoke<null>("autostart.disable").then(() => undefined),
  isEnabled: (): Promise<boolean> => invoke<boolean>("autostart.is_enabled"),
};

/** Hands an address to the system's opener; the shell refuses addresses outside its scope. */
export function openAddress(address: string): Promise<void> {
  return invoke<null>("shell.open", { address }).then(() => undefined);
}
