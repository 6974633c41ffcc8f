import { launchAtLogin } from "../../native/bridge";
import { readStored, STORAGE_KEYS, writeStored } from "../../shared/storage";

/**
 * First start: switch launch at login on once by itself. Once the key holds either value the
 * page never changes it again, so a user who switched it off keeps it off; a failure leaves the
 * key absent and the next opening tries again.
 */
export async function applyLaunchAtLoginFirstStart(inShell: boolean, enable = launchAtLogin.enable): Promise<void> {
  if (!inShell || readStored(STORAGE_KEYS.autostartInitialized) !== null) return;
  try {
    await enable();
    writeStored(STORAGE_KEYS.autostartInitialized, "auto");
  } catch (error) {
    console.warn("Launch at login was not switched on:", error);
  }
}
