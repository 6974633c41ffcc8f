// The one client of the analysis sidecar, as the pages call it: `api` and `micApi`. Each area's
// calls and answer types live in a file of their own (sessions, targets, profiles, headphones,
// presence, mics, captureSessions); the frame they share (paths, refusals, exchanges) in http.ts.

import { headphonesApi } from "./headphones";
import { presenceApi } from "./presence";
import { profilesApi } from "./profiles";
import { sessionsApi } from "./sessions";
import { targetsApi } from "./targets";

export const api = { ...sessionsApi, ...targetsApi, ...profilesApi, ...headphonesApi, ...presenceApi };

export { micApi } from "./mics";
export { captureSessions } from "./captureSessions";
export { drawingAddress, getCatalogStatus } from "./headphones";
export { correctionBody } from "./sessions";
export { path, postJson, query, readRefusal, refusalText, request, type Refusal } from "./http";

export type * from "./captureSessions";
export type * from "./headphones";
export type * from "./mics";
export type * from "./presence";
export type * from "./profiles";
export type * from "./sessions";
export type * from "./targets";
