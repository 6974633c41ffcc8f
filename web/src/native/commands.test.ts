import { beforeEach, describe, expect, it, vi } from "vitest";

const bridge = vi.hoisted(() => ({
  invoke: vi.fn<(command: string, args?: Record<string, unknown>) => Promise<unknown>>(),
}));
vi.mock("./bridge", () => ({ invoke: bridge.invoke }));

const commands = await import("./commands");

const channel = { sonmerith_channel: 4 };

beforeEach(() => {
  bridge.invoke.mockReset();
  bridge.invoke.mockResolvedValue(null);
});

describe("command names", () => {
  // The native side's suite (CommandNamesAcrossTheSeam) holds this list to the command table.
  it("list 37 commands, each once", () => {
    expect(commands.commandNames).toHaveLength(37);
    expect(new Set(commands.commandNames).size).toBe(commands.commandNames.length);
  });
});

describe("arguments", () => {
  // [what is called, the command and arguments the bridge must receive, keys in this order]
  const cases: Array<[string, () => Promise<unknown>, unknown[]]> = [
    ["engineReady", () => commands.engineReady(), ["engine_ready"]],
    ["listAudioDevices", () => commands.listAudioDevices(), ["list_audio_devices"]],
    [
      "probeChannelCaps",
      () => commands.probeChannelCaps("in", "out"),
      ["probe_channel_caps", { input_id: "in", output_id: "out" }],
    ],
    [
      "playPinkNoise",
      () => commands.playPinkNoise("o", 2, 3),
      ["play_pink_noise", { output_id: "o", ch_l: 2, ch_r: 3 }],
    ],
    [
      "playChannelBurst",
      () => commands.playChannelBurst("o", "R", 0, 1),
      ["play_channel_burst", { output_id: "o", channel: "R", ch_l: 0, ch_r: 1 }],
    ],
    [
      "startMicMeter",
      () => commands.startMicMeter("mic", 1, channel),
      ["start_mic_meter", { input_id: "mic", input_channel: 1, on_event: channel }],
    ],
    ["stop", () => commands.stopStreamCommand("stop_centering", 9), ["stop_centering", { handle: 9 }]],
    [
      "measurePreSweepNoise",
      () => commands.measurePreSweepNoise("mic", 0, 3),
      ["measure_pre_sweep_noise", { input_id: "mic", input_channel: 0, duration_s: 3 }],
    ],
    [
      "capturePosition",
      () =>
        commands.capturePosition({
          inputId: "i",
          outputId: "o",
          inputChannel: 1,
          chL: 2,
          chR: 3,
          longDurationS: 25,
          startHz: 20,
          endHz: 22000,
          onProgress: channel,
        }),
      [
        "capture_position",
        {
          input_id: "i",
          output_id: "o",
          input_channel: 1,
          ch_l: 2,
          ch_r: 3,
          long_duration_s: 25,
          start_hz: 20,
          end_hz: 22000,
          on_progress: channel,
        },
      ],
    ],
    ["cancelCapture", () => commands.cancelCapture(), ["cancel_capture"]],
    [
      "startCentering",
      () =>
        commands.startCentering({ inputId: "i", inputChannel: 0, outputId: "o", chL: 0, chR: 1, onCapture: channel }),
      ["start_centering", { input_id: "i", input_channel: 0, output_id: "o", ch_l: 0, ch_r: 1, on_capture: channel }],
    ],
    [
      "saveFileWithDialog",
      () => commands.saveFileWithDialog("a.json", "{}"),
      ["save_file_with_dialog", { suggested_name: "a.json", contents: "{}" }],
    ],
    ["catalogRefresh", () => commands.catalogRefresh(null), ["catalog_refresh", { installed_hint: null }]],
    [
      "systemwideEnable",
      () => commands.systemwideEnable("p", { device_uid: "u", ch_l: 0, ch_r: 1 }, null, "d"),
      [
        "systemwide_enable",
        { profile: "p", output: { device_uid: "u", ch_l: 0, ch_r: 1 }, intensity: null, current_default: "d" },
      ],
    ],
    [
      "systemwideSelectProfile",
      () => commands.systemwideSelectProfile("p", [], 40),
      ["systemwide_select_profile", { profile_id: "p", available: [], intensity: 40 }],
    ],
    [
      "systemwideSetIntensity",
      () => commands.systemwideSetIntensity(30, null),
      ["systemwide_set_intensity", { intensity: 30, for_profile: null }],
    ],
    [
      "systemwideSetOutputGain",
      () => commands.systemwideSetOutputGain(-3),
      ["systemwide_set_output_gain", { gain_db: -3 }],
    ],
    [
      "systemwideSetDimAmount",
      () => commands.systemwideSetDimAmount(-20),
      ["systemwide_set_dim_amount", { amount_db: -20 }],
    ],
    [
      "systemwideSetBypassTrim",
      () => commands.systemwideSetBypassTrim(-1),
      ["systemwide_set_bypass_trim", { trim_db: -1 }],
    ],
    [
      "systemwideSetAutoPrefs",
      () => commands.systemwideSetAutoPrefs({ autoRevert: true }),
      ["systemwide_set_auto_prefs", { auto_activate: null, auto_revert: true }],
    ],
    ["systemwideStatus", () => commands.systemwideStatus(), ["systemwide_status"]],
    [
      "systemwideGetCurrentDefaultOutput",
      () => commands.systemwideGetCurrentDefaultOutput(),
      ["systemwide_get_current_default_output"],
    ],
  ];

  it.each(cases)("%s sends its command with exactly these arguments", async (_name, call, sent) => {
    bridge.invoke.mockResolvedValue({ handle: 1, samples: [] });
    await call().catch(() => undefined);
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
    const received = bridge.invoke.mock.calls[0] as unknown[];
    // A command without arguments is sent without any, not with an empty record.
    expect(received).toHaveLength(sent.length);
    expect(received).toEqual(sent);
    if (sent.length > 1) expect(Object.keys(received[1] as object)).toEqual(Object.keys(sent[1] as object));
  });

  it("hands the command's error value back unchanged", async () => {
    const refusal = { kind: "device_not_found", detail: "usb-in" };
    bridge.invoke.mockRejectedValue(refusal);
    await expect(commands.playPinkNoise("o", 0, 1)).rejects.toBe(refusal);
    bridge.invoke.mockRejectedValue("systemwide state lock poisoned");
    await expect(commands.systemwideSetMute(true)).rejects.toBe("systemwide state lock poisoned");
  });
});

describe("answer shapes", () => {
  it.each<[string, () => Promise<unknown>, unknown, string]>([
    [
      "a handle without a number",
      () => commands.playPinkNoise("o", 0, 1),
      { handle: "7" },
      'play_pink_noise answered {"handle":"7"}, not a stream handle',
    ],
    [
      "no handle at all",
      () => commands.startMicMeter("i", 0, channel),
      null,
      "start_mic_meter answered null, not a stream handle",
    ],
    [
      "a centering answer without a handle",
      () =>
        commands.startCentering({ inputId: "i", inputChannel: 0, outputId: "o", chL: 0, chR: 1, onCapture: channel }),
      {},
      "start_centering answered {}, not a stream handle",
    ],
    [
      "a readiness that is not a boolean",
      () => commands.engineReady(),
      "yes",
      'engine_ready answered "yes", not a boolean',
    ],
    [
      "an address that is not a text",
      () => commands.getEngineUrl(),
      undefined,
      "get_engine_url answered nothing, not an address text",
    ],
    [
      "a manifest that is not a text",
      () => commands.fetchUpdateManifest(),
      { build: 3 },
      'fetch_update_manifest answered {"build":3}, not a manifest text',
    ],
    [
      "a saved path that is not a text",
      () => commands.saveFileWithDialog("a", "b"),
      42,
      "save_file_with_dialog answered 42, not a path or null",
    ],
    [
      "a refresh report that is a list",
      () => commands.catalogRefresh("v1"),
      [],
      "catalog_refresh answered [], not a refresh report",
    ],
  ])("refuses %s with a text naming the command", async (_name, call, answer, text) => {
    bridge.invoke.mockResolvedValue(answer);
    const failure = await call().then(
      () => null,
      (error: unknown) => error,
    );
    expect(failure).toBeInstanceOf(commands.AnswerShapeError);
    expect((failure as Error).message).toBe(text);
  });

  it("refuses a capture answer without samples with the capture screens' text", async () => {
    bridge.invoke.mockResolvedValue({ sr: 48000 });
    const request = {
      inputId: "i",
      outputId: "o",
      inputChannel: 0,
      chL: 0,
      chR: 1,
      longDurationS: 25,
      startHz: 20,
      endHz: 22000,
      onProgress: channel,
    };
    await expect(commands.capturePosition(request)).rejects.toThrow("capture answer has no samples");
    bridge.invoke.mockResolvedValue({ sr: 48000, samples: [0.5] });
    await expect(commands.capturePosition(request)).resolves.toEqual({ sr: 48000, samples: [0.5] });
  });

  it("passes well-formed answers through as they came", async () => {
    bridge.invoke.mockResolvedValue({ handle: 7 });
    await expect(commands.playPinkNoise("o", 0, 1)).resolves.toEqual({ handle: 7 });
    bridge.invoke.mockResolvedValue("http://127.0.0.1:8004");
    await expect(commands.getEngineUrl()).resolves.toBe("http://127.0.0.1:8004");
    bridge.invoke.mockResolvedValue(false);
    await expect(commands.engineReady()).resolves.toBe(false);
  });

  it("reads a dismissed save dialog and an empty refresh report as such", async () => {
    bridge.invoke.mockResolvedValue(null);
    await expect(commands.saveFileWithDialog("a", "b")).resolves.toBeNull();
    bridge.invoke.mockResolvedValue(undefined);
    await expect(commands.saveFileWithDialog("a", "b")).resolves.toBeNull();
    await expect(commands.catalogRefresh(null)).resolves.toEqual({});
  });
});
