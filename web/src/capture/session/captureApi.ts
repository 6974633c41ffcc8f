// The capture wizard's calls on the analysis sidecar: its capture session and the microphone
// calls it shares with the settings. All of them are methods of the one sidecar client
// (api/client.ts); this module names them for the wizard's screens.

import {
  captureSessions,
  micApi,
  type CenteringAnswer,
  type CenteringBody,
  type CreatedSession,
  type MicLibraryAnswer,
  type MicLibraryEntry,
  type MicList,
  type PositionAnswer,
  type QualifyAnswer,
  type StageOneAnswer,
} from "../../api/client";
import type { PositionName, StageOneBody } from "../flow/flowState";

export type {
  CenteringAnswer,
  CenteringBody,
  CreatedSession,
  KnownMic,
  MicLibraryAnswer,
  MicLibraryEntry,
  MicList,
  PositionAnswer,
  QualifyAnswer,
  SanityVerdict,
  StageOneAnswer,
} from "../../api/client";

export interface MicLibraryWrite {
  micId: string;
  useGeneric?: boolean;
  file?: Blob;
}

// Each call reaches the client when it is made, not when this module loads.
export const createSession = (): Promise<CreatedSession> => captureSessions.create();
export const putStage1 = (sessionId: string, body: StageOneBody): Promise<StageOneAnswer> =>
  captureSessions.putStage1(sessionId, body);
export const postCentering = (sessionId: string, body: CenteringBody): Promise<CenteringAnswer> =>
  captureSessions.postCentering(sessionId, body);
export const postPosition = (sessionId: string, position: PositionName, form: FormData): Promise<PositionAnswer> =>
  captureSessions.postPosition(sessionId, position, form);
export const deletePosition = (sessionId: string, position: PositionName): Promise<unknown> =>
  captureSessions.deletePosition(sessionId, position);
export const postQualify = (sessionId: string): Promise<QualifyAnswer> => captureSessions.postQualify(sessionId);

export const getMics = (): Promise<MicList> => micApi.getMics();
export const getMicLibrary = (): Promise<MicLibraryAnswer> => micApi.getMicLibrary();
export const putMicLibrary = (write: MicLibraryWrite): Promise<MicLibraryEntry> =>
  micApi.putMicLibrary(write.micId, write.useGeneric === true, write.file);
export const attachMic = (sessionId: string): Promise<unknown> => micApi.attachMic(sessionId);

/** Every call of the capture session client, for screens that prefer one object. */
export const captureApi = {
  createSession,
  putStage1,
  postCentering,
  postPosition,
  deletePosition,
  postQualify,
  getMics,
  getMicLibrary,
  putMicLibrary,
  attachMic,
};
