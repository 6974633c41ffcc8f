import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FullCapture } from "../audio/measurementDriver";

vi.mock("../../api/boot", () => ({ apiBase: () => "http://127.0.0.1:8003" }));

const { encodeWav, wavBlob } = await import("./wavFile");
const { positionForm, uploadPosition } = await import("./positionUpload");

function header(bytes: Uint8Array) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const text = (at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));
  return {
    riff: text(0),
    riffSize: view.getUint32(4, true),
    wave: text(8),
    fmt: text(12),
    fmtSize: view.getUint32(16, true),
    format: view.getUint16(20, true),
    channels: view.getUint16(22, true),
    rate: view.getUint32(24, true),
    byteRate: view.getUint32(28, true),
    blockAlign: view.getUint16(32, true),
    bits: view.getUint16(34, true),
    data: text(36),
    dataSize: view.getUint32(40, true),
  };
}

const capture = (samples: number[], sr = 48000): FullCapture => ({
  samples: Float32Array.from(samples),
  sr,
  short_start: 14400,
  long_l_start: 62400,
  long_r_start: 1262400,
  short_duration_s: 0.3,
  long_duration_s: 25,
  start_hz: 20,
  end_hz: 22000,
});

describe("WAV file", () => {
  it.each([
    [0, 48000],
    [1, 44100],
    [48000, 48000],
  ])("%i samples at %i Hz: 44 + 4n bytes with the float header", (n, rate) => {
    const bytes = encodeWav(new Float32Array(n), rate);
    expect(bytes.byteLength).toBe(44 + 4 * n);
    expect(header(bytes)).toEqual({
      riff: "RIFF",
      riffSize: 36 + 4 * n,
      wave: "WAVE",
      fmt: "fmt ",
      fmtSize: 16,
      format: 3,
      channels: 1,
      rate,
      byteRate: 4 * rate,
      blockAlign: 4,
      bits: 32,
      data: "data",
      dataSize: 4 * n,
    });
  });

  it("writes a second of 48 kHz as 192044 bytes with the RIFF size 8 short of the file", () => {
    const bytes = encodeWav(new Float32Array(48000), 48000);
    expect([bytes.byteLength, header(bytes).riffSize, header(bytes).byteRate]).toEqual([192044, 192036, 192000]);
  });

  it("stores every sample as a little-endian float, beyond full scale included", () => {
    const samples = [0, 0.5, -1, 1.75, -3.25e-5];
    const bytes = encodeWav(samples, 48000);
    expect(Array.from(new Float32Array(bytes.buffer.slice(44)))).toEqual(Array.from(Float32Array.from(samples)));
    expect(Array.from(bytes.subarray(48, 52))).toEqual([0x00, 0x00, 0x00, 0x3f]);
  });

  it("is read by sox as mono 32-bit float with the same samples", () => {
    const dir = mkdtempSync(join(tmpdir(), "capture-wav-"));
    try {
      const path = join(dir, "P1.wav");
      const samples = Float32Array.from({ length: 480 }, (_, i) => Math.sin(i / 7) * 0.8);
      writeFileSync(path, encodeWav(samples, 48000));
      const info = execFileSync("soxi", [path], { encoding: "utf8" });
      expect(info).toMatch(/Channels\s*: 1/);
      expect(info).toMatch(/Sample Rate\s*: 48000/);
      expect(info).toMatch(/Sample Encoding: 32-bit Floating Point PCM/);
      expect(info).toMatch(/Duration\s*: 00:00:00\.01 = 480 samples/);
      expect(info).toMatch(/File Size\s*: 1\.96k/);
      const raw = execFileSync("sox", [path, "-t", "f32", "-"]);
      // sox works in 32-bit integers internally: the values agree to its 25-bit precision.
      const read = new Float32Array(raw.buffer.slice(raw.byteOffset, raw.byteOffset + raw.byteLength));
      expect(read.length).toBe(samples.length);
      expect(Math.max(...read.map((v, i) => Math.abs(v - (samples[i] as number))))).toBeLessThan(2 ** -24);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it("is handed over as audio/wav", () => {
    const blob = wavBlob([0, 1], 48000);
    expect([blob.type, blob.size]).toEqual(["audio/wav", 52]);
  });
});

describe("position form", () => {
  const fields = (form: FormData) =>
    [...form.entries()].map(([k, v]) => [k, typeof v === "string" ? v : `file ${v.name} ${v.type} ${v.size}`]);

  it("sends its fields in order, numbers in their shortest form", () => {
    const form = positionForm("P2", capture([0, 0.25, -0.5]), {
      preSweepNoiseDb: -61.25,
      noiseWarning: true,
      preSweepSnrDb: -2.5,
    });
    expect(fields(form)).toEqual([
      ["capture", "file P2.wav audio/wav 56"],
      ["short_start", "14400"],
      ["long_l_start", "62400"],
      ["long_r_start", "1262400"],
      ["short_duration_s", "0.3"],
      ["long_duration_s", "25"],
      ["start_hz", "20"],
      ["end_hz", "22000"],
      ["pre_sweep_noise_db", "-61.25"],
      ["noise_warning", "true"],
      ["pre_sweep_snr_db", "-2.5"],
    ]);
  });

  it.each([
    ["no margin", null],
    ["a margin that is not finite", Number.NaN],
    ["an infinite margin", Number.POSITIVE_INFINITY],
  ])("leaves the margin out with %s, and sends -120 without a noise level", (_name, margin) => {
    const form = positionForm("P1", capture([]), { preSweepNoiseDb: null, noiseWarning: false, preSweepSnrDb: margin });
    expect(fields(form).slice(8)).toEqual([
      ["pre_sweep_noise_db", "-120"],
      ["noise_warning", "false"],
    ]);
  });
});

describe("uploading a position", () => {
  let answer: () => Response;
  let posted: Array<{ url: string; body: unknown }>;
  beforeEach(() => {
    posted = [];
    answer = () => new Response('{"l_sanity":{"passed":true},"r_sanity":{"passed":false,"reason":"too quiet"}}');
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string, init: RequestInit) => {
        posted.push({ url, body: init.body });
        return answer();
      }),
    );
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  const noise = { preSweepNoiseDb: -70, noiseWarning: false, preSweepSnrDb: 49 };

  it("posts the form to the position and answers the verdicts", async () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => undefined);
    await expect(uploadPosition("cap-1", "P3", capture([0.1]), noise)).resolves.toEqual({
      l: { passed: true },
      r: { passed: false, reason: "too quiet" },
    });
    expect(posted[0]?.url).toBe("http://127.0.0.1:8003/api/v1/capture/sessions/cap-1/positions/P3");
    expect(posted[0]?.body).toBeInstanceOf(FormData);
    expect(info).not.toHaveBeenCalled();
  });

  it("writes one diagnostic line when the sidecar reports the delay", async () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => undefined);
    answer = () =>
      new Response(
        '{"l_sanity":{"passed":true},"r_sanity":{"passed":true},"inter_speaker_delay_ms":0.1234,"anchor_prominence_db":17.06}',
      );
    await uploadPosition("cap-1", "P1", capture([0]), noise);
    expect(info.mock.calls).toEqual([["[capture] P1: inter-speaker delay 0.12 ms, anchor prominence 17.1 dB"]]);
  });

  it.each<[string, () => Response, string]>([
    [
      "a refusal",
      () => new Response('{"detail":"form fields must be in order"}', { status: 422 }),
      "form fields must be in order",
    ],
    [
      "an answer without verdicts",
      () => new Response('{"l_sanity":{"passed":true}}'),
      "the sidecar's answer has no sanity verdicts",
    ],
  ])("fails on %s with its message", async (_name, reply, message) => {
    answer = reply;
    await expect(uploadPosition("cap-1", "P1", capture([0]), noise)).rejects.toThrow(message);
  });

  it("fails at once without a recording", async () => {
    await expect(uploadPosition("cap-1", "P1", null, noise)).rejects.toThrow("no capture to upload");
    expect(posted).toEqual([]);
  });
});
