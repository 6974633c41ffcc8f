import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, screenProps } from "../testing/setupTestRig";
import { GENERIC_MIC_TEXT, MicCalibrationScreen } from "./MicCalibrationScreen";

// Buttons are found by their words rather than by role: role queries are slow on a busy machine.
const button = (text: string): HTMLElement => screen.getByText(text).closest("button") as HTMLElement;

const client = vi.hoisted(() => ({
  micApi: { getMics: vi.fn(), getMicLibrary: vi.fn(), putMicLibrary: vi.fn(), attachMic: vi.fn() },
}));
vi.mock("../../../../api/client", () => client);
const api = client.micApi;

const MICS = {
  mics: [
    {
      id: "umik-1",
      brand: "miniDSP",
      model: "UMIK-1",
      trusted: true,
      cal_source: "vendor",
      acquire_hint: "Download the file for your serial.",
      angle_note: "Pick the 90° file.",
    },
    {
      id: "ecm8000",
      brand: "Behringer",
      model: "ECM8000",
      trusted: false,
      cal_source: "generic",
      acquire_hint: "No personal files.",
      angle_note: null,
    },
  ],
};
const GENERIC_ENTRY = {
  mic_id: "ecm8000",
  model_label: "Behringer ECM8000",
  cal_source: "generic",
  cal_filename: null,
  serial: null,
  freq_range: "20 Hz–20 kHz",
  angle: 90,
};
const FILE_ENTRY = {
  mic_id: "umik-1",
  model_label: "miniDSP UMIK-1",
  cal_source: "file",
  cal_filename: "7001234_90deg.txt",
  serial: "7001234",
  freq_range: "10 Hz–20 kHz",
  angle: 90,
};

beforeEach(() => {
  for (const fn of Object.values(api)) fn.mockReset();
  api.getMics.mockResolvedValue(MICS);
  api.getMicLibrary.mockResolvedValue({ empty: true });
  api.attachMic.mockResolvedValue({});
});

const nextButton = () => button("Next →") as HTMLButtonElement;
const settle = () => act(async () => undefined);

async function openScreen() {
  const props = screenProps({ sessionId: "cap-7" });
  render(<MicCalibrationScreen {...props} />);
  await settle();
  return props;
}

function chooseFile(name: string) {
  const file = new File(["20 0.1\n20000 -0.4\n"], name, { type: "text/plain" });
  fireEvent.change(screen.getByTestId("cal-file-input"), { target: { files: [file] } });
  return file;
}

describe("mic and calibration", () => {
  it("opens on a saved entry and hands its calibration to the flow once attached", async () => {
    const attachment = deferred<unknown>();
    api.getMicLibrary.mockResolvedValue({ entry: FILE_ENTRY });
    api.attachMic.mockReturnValue(attachment.promise);
    const props = screenProps({ sessionId: "cap-7" });
    render(<MicCalibrationScreen {...props} />);
    expect(screen.getByText("Checking your saved mic…")).toBeTruthy();
    expect(api.attachMic).toHaveBeenCalledWith("cap-7");
    await settle();
    expect(nextButton().disabled).toBe(true);
    await act(async () => attachment.resolve({ attached: true }));
    expect(screen.getByTestId("mic-summary").textContent).toBe("✓ miniDSP UMIK-1 · SN 7001234 · 10 Hz–20 kHz · 90°");
    fireEvent.click(nextButton());
    expect(props.update).toHaveBeenCalledWith({
      micCal: {
        micId: "umik-1",
        modelLabel: "miniDSP UMIK-1",
        source: "file",
        filename: "7001234_90deg.txt",
        serial: "7001234",
      },
    });
    expect(props.forward).toHaveBeenCalledTimes(1);
  });

  it("an unreadable calibration asks for the mic again", async () => {
    api.getMicLibrary.mockResolvedValue({ status: "unreadable" });
    await openScreen();
    expect(screen.getByText("Your saved calibration couldn't be read — import it again.")).toBeTruthy();
    expect(button("miniDSP UMIK-1").textContent).toBe("miniDSP UMIK-1★ trusted");
    expect(button("Behringer ECM8000").textContent).toBe("Behringer ECM8000");
    expect(nextButton().disabled).toBe(true);
  });

  it("uses the typical curve of a model without personal files", async () => {
    await openScreen();
    fireEvent.click(button("Behringer ECM8000"));
    expect(screen.getByText(GENERIC_MIC_TEXT)).toBeTruthy();
    api.putMicLibrary.mockResolvedValue({ ...GENERIC_ENTRY, warnings: [] });
    fireEvent.click(button("Use typical curve"));
    await settle();
    expect(api.putMicLibrary).toHaveBeenCalledWith("ecm8000", true, undefined);
    expect(api.attachMic).toHaveBeenCalledTimes(2);
    expect(screen.getByTestId("mic-summary").textContent).toBe(
      "✓ Behringer ECM8000 · typical model curve · 20 Hz–20 kHz · 90°",
    );
    expect(nextButton().disabled).toBe(false);
  });

  it("imports a file for a known mic and shows its warnings as text, without blocking Next", async () => {
    await openScreen();
    fireEvent.click(button("miniDSP UMIK-1"));
    const panel = screen.getByTestId("mic-panel");
    expect(panel.textContent).toContain("Download the file for your serial.");
    expect(panel.textContent).toContain("Pick the 90° file.");
    expect(screen.getByRole("link", { name: "Get my file →" }).getAttribute("href")).toBe(
      "https://sonmerith.example/guide#umik-1",
    );
    const reply = deferred<unknown>();
    api.putMicLibrary.mockReturnValue(reply.promise);
    const file = chooseFile("umik_0deg.txt");
    expect(api.putMicLibrary).toHaveBeenCalledWith("umik-1", false, file);
    expect(screen.getByText("Importing…")).toBeTruthy();
    expect((button("Import file…") as HTMLButtonElement).disabled).toBe(true);
    await act(async () =>
      reply.resolve({
        ...FILE_ENTRY,
        angle: 0,
        warnings: [{ code: "angle_not_90", message: "<b>This looks like a 0° file</b>" }],
      }),
    );
    expect(screen.getByTestId("mic-warning").textContent).toBe("⚠ <b>This looks like a 0° file</b>Re-pick file");
    expect(nextButton().disabled).toBe(false);
  });

  it("sends the file with mic id other for another calibrated mic", async () => {
    await openScreen();
    fireEvent.click(button("Other calibrated mic"));
    api.putMicLibrary.mockResolvedValue({
      ...FILE_ENTRY,
      mic_id: "other",
      model_label: "Calibrated mic",
      warnings: [],
    });
    const file = chooseFile("mine.cal");
    await settle();
    expect(api.putMicLibrary).toHaveBeenCalledWith("other", false, file);
  });

  it("a failed import shows the file panel; continuing without calibration still works", async () => {
    await openScreen();
    fireEvent.click(button("Other calibrated mic"));
    api.putMicLibrary.mockRejectedValueOnce(new Error("no frequency and dB pairs found"));
    chooseFile("junk.txt");
    await settle();
    const panel = screen.getByTestId("import-error");
    expect(panel.textContent).toContain(
      "We couldn't read this file — calibration files are plain text, one frequency and one dB value per line.",
    );
    expect(panel.textContent).toContain("(no frequency and dB pairs found)");
    expect(screen.getByRole("link", { name: "See what a cal file looks like →" }).getAttribute("href")).toBe(
      "https://sonmerith.example/guide#cal-files",
    );
    expect(nextButton().disabled).toBe(true);
    api.putMicLibrary.mockResolvedValue({
      mic_id: "none",
      model_label: "Measurement mic",
      cal_source: "none",
      serial: "x",
      warnings: [],
    });
    fireEvent.click(button("Continue without calibration"));
    await settle();
    expect(api.putMicLibrary).toHaveBeenLastCalledWith("none", false, undefined);
    expect(screen.queryByTestId("import-error")).toBeNull();
    expect(screen.getByTestId("mic-summary").textContent).toBe("✓ Measurement mic · reduced accuracy");
  });

  it("a failure without a message reads import failed", async () => {
    await openScreen();
    fireEvent.click(button("I don't have a calibration file"));
    api.putMicLibrary.mockRejectedValue(new Error(""));
    fireEvent.click(button("Continue without"));
    await settle();
    expect(screen.getByTestId("import-error").textContent).toContain("(import failed)");
  });

  it("a failed opening falls back to choosing, and the next import attaches again", async () => {
    api.getMics.mockRejectedValue(new Error("down"));
    await openScreen();
    expect(screen.queryByText("miniDSP UMIK-1")).toBeNull();
    expect(screen.queryByText(/down/)).toBeNull();
    fireEvent.click(button("I don't have a calibration file"));
    api.putMicLibrary.mockResolvedValue({
      mic_id: "none",
      model_label: "Measurement mic",
      cal_source: "none",
      warnings: [],
    });
    fireEvent.click(button("Continue without"));
    await settle();
    expect(api.attachMic).toHaveBeenCalledTimes(2);
    expect(nextButton().disabled).toBe(false);
  });

  it("Change shows the list again with the saved mic still selected", async () => {
    api.getMicLibrary.mockResolvedValue({ entry: GENERIC_ENTRY });
    await openScreen();
    fireEvent.click(button("Change"));
    expect(button("Behringer ECM8000").getAttribute("aria-pressed")).toBe("true");
    expect(screen.queryByTestId("mic-summary")).toBeNull();
    expect(nextButton().disabled).toBe(true);
  });
});
