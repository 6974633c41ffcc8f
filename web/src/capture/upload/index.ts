export { WAV_HEADER_BYTES, encodeWav, wavBlob } from "./wavFile";
export { diagnosticLine, positionForm, uploadPosition, type NoiseCheck, type SanityVerdicts } from "./positionUpload";
