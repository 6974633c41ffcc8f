// A mono 32-bit float WAV file in memory: the 44-byte header and the samples, nothing else
// (no "fact" chunk, no padding), so the file is always 44 + 4n bytes. The sidecar checks the
// header field by field, so every value is written exactly as below.

export const WAV_HEADER_BYTES = 44;

const FORMAT_IEEE_FLOAT = 3;

function ascii(view: DataView, offset: number, text: string): void {
  for (let i = 0; i < text.length; i++) view.setUint8(offset + i, text.charCodeAt(i));
}

/** The file's bytes for the samples at the given rate (Hz). */
export function encodeWav(samples: ArrayLike<number>, sampleRate: number): Uint8Array<ArrayBuffer> {
  const n = samples.length;
  const buffer = new ArrayBuffer(WAV_HEADER_BYTES + 4 * n);
  const view = new DataView(buffer);
  ascii(view, 0, "RIFF");
  view.setUint32(4, 36 + 4 * n, true);
  ascii(view, 8, "WAVE");
  ascii(view, 12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, FORMAT_IEEE_FLOAT, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, 4 * sampleRate, true);
  view.setUint16(32, 4, true);
  view.setUint16(34, 32, true);
  ascii(view, 36, "data");
  view.setUint32(40, 4 * n, true);
  for (let i = 0; i < n; i++) view.setFloat32(WAV_HEADER_BYTES + 4 * i, samples[i] as number, true);
  return new Uint8Array(buffer);
}

/** The file as a block of type "audio/wav". */
export const wavBlob = (samples: ArrayLike<number>, sampleRate: number): Blob =>
  new Blob([encodeWav(samples, sampleRate)], { type: "audio/wav" });
