// The capture wizard's calls on the analysis sidecar: its capture session and the microphone
// calls it shares with the settings. All of them are methods of the one sidecar client
// (api/client.ts); this module names them for the wizard's screens.

import { captureSessions, micApi, type MicLibraryAnswer, type MicLibraryEntry, type MicList } from "../../api/client";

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

export const createSession = captureSessions.create;
export const putStage1 = captureSessions.putStage1;
export const postCentering = captureSessions.postCentering;
export const postPosition = captureSessions.postPosition;
export const deletePosition = captureSessions.deletePosition;
export const postQualify = captureSessions.postQualify;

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
