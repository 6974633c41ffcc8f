import { NativeCaptureFlow } from "./NativeCaptureFlow";
import { measureScreens } from "./screens/measure";
import { PreCaptureGuide, setupScreens } from "./screens/setup";

/** Every screen of the wizard, by its id: set-up first, then centering, capture and quality. */
export const captureScreens = { ...setupScreens, ...measureScreens };

/** The "/capture" route: the wizard with its guide and all its screens. */
export function CapturePage() {
  return <NativeCaptureFlow screens={captureScreens} guide={PreCaptureGuide} />;
}
