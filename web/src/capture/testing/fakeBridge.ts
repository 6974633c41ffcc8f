// A stand-in for the native bridge in tests: it records every command with its arguments,
// holds each answer until the test gives it, and delivers channel messages on request.
// Stop commands and `cancel_capture` answer null at once, as the native side does.
//
//   const fake = vi.hoisted(() => ({ bridge: undefined as unknown as FakeBridge }));
//   vi.mock("../../native/bridge", async () => (fake.bridge = (await import("./fakeBridge")).createFakeBridge()));

import type { ChannelArgument } from "../../native/bridge";

export interface InvokedCommand {
  command: string;
  args: Record<string, unknown>;
}

interface Pending extends InvokedCommand {
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

const ANSWERED_AT_ONCE = new Set(["stop_mic_meter", "stop_playback", "stop_centering", "cancel_capture"]);

export interface FakeBridge {
  IN_SHELL: boolean;
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  createChannel<T>(onmessage: (message: T) => void): ChannelArgument;
  /** Every command so far, in order. */
  readonly calls: InvokedCommand[];
  /** The commands so far, "name" or "name:handle" for the stops. */
  log(): string[];
  /** Answers the oldest unanswered call of a command. */
  answer(command: string, value: unknown): void;
  /** Refuses the oldest unanswered call of a command. */
  refuse(command: string, error: unknown): void;
  /** Whether a call of the command is waiting for its answer. */
  waiting(command: string): boolean;
  /** Sends a message on the channel passed as an argument of the latest call of a command. */
  send(command: string, argument: string, message: unknown): void;
  reset(): void;
}

export function createFakeBridge(): FakeBridge {
  const calls: InvokedCommand[] = [];
  let pending: Pending[] = [];
  let channels = new Map<number, (message: unknown) => void>();
  let nextChannel = 1;

  const take = (command: string): Pending => {
    const i = pending.findIndex((p) => p.command === command);
    if (i < 0) throw new Error(`no call of ${command} is waiting`);
    const [p] = pending.splice(i, 1);
    return p as Pending;
  };

  return {
    IN_SHELL: true,
    calls,
    invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
      calls.push({ command, args });
      if (ANSWERED_AT_ONCE.has(command)) return Promise.resolve(null as T);
      return new Promise<T>((resolve, reject) => {
        pending.push({ command, args, resolve: resolve as (v: unknown) => void, reject });
      });
    },
    createChannel<T>(onmessage: (message: T) => void): ChannelArgument {
      const id = nextChannel++;
      channels.set(id, onmessage as (message: unknown) => void);
      return { sonmerith_channel: id };
    },
    log: () => calls.map((c) => (typeof c.args.handle === "number" ? `${c.command}:${c.args.handle}` : c.command)),
    answer: (command, value) => take(command).resolve(value),
    refuse: (command, error) => take(command).reject(error),
    waiting: (command) => pending.some((p) => p.command === command),
    send(command, argument, message) {
      const call = [...calls].reverse().find((c) => c.command === command);
      const channel = call?.args[argument] as ChannelArgument | undefined;
      const deliver = channel ? channels.get(channel.sonmerith_channel) : undefined;
      if (!deliver) throw new Error(`no ${argument} channel on ${command}`);
      deliver(message);
    },
    reset() {
      calls.length = 0;
      pending = [];
      channels = new Map();
    },
  };
}
