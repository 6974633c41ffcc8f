export { ResponseGraph, type ResponseGraphProps } from "./ResponseGraph";
export { useProfileResponse } from "./useProfileResponse";
