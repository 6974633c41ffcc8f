import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, screenProps } from "../testing/setupTestRig";
import { DeviceChoiceScreen } from "./DeviceChoiceScreen";

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock("../../../../native/bridge", () => bridge);

const USB = { id: "usb-audio", label: "USB Audio", channels: 4, suitable: true };
const BUILT_IN_MIC = {
  id: "builtin-mic",
  label: "Built-in Microphone",
  channels: 1,
  suitable: false,
  reason: "Built-in mic — not suitable.",
};
const BUILT_IN_OUT = {
  id: "builtin-out",
  label: "MacBook Speakers",
  channels: 2,
  suitable: false,
  reason: "Built-in speakers — not suitable.",
};
const RIG = { inputs: [BUILT_IN_MIC, USB], outputs: [BUILT_IN_OUT, USB] };

type Handler = (args: Record<string, unknown>) => Promise<unknown>;
let handlers: Record<string, Handler>;

beforeEach(() => {
  handlers = {
    list_audio_devices: () => Promise.resolve(RIG),
    probe_channel_caps: () => Promise.resolve({ inputs: 2, outputs: 4 }),
  };
  bridge.invoke.mockReset();
  bridge.invoke.mockImplementation((command: string, args: Record<string, unknown> = {}) => {
    const handler = handlers[command];
    return handler ? handler(args) : Promise.reject(new Error(`unexpected ${command}`));
  });
});

const calls = (command: string) => bridge.invoke.mock.calls.filter(([c]) => c === command);
// Label and text queries rather than role queries: they keep the suite quick on a busy machine.
const select = (name: string) => screen.getByLabelText(name) as HTMLSelectElement;
const next = () => screen.getByText("Next →") as HTMLButtonElement;

async function openScreen() {
  const props = screenProps();
  render(<DeviceChoiceScreen {...props} />);
  await act(async () => undefined);
  return props;
}

async function choose(name: string, value: string) {
  fireEvent.change(select(name), { target: { value } });
  await act(async () => undefined);
}

describe("device choice", () => {
  it("lists suitable devices first and names the others with their reason", async () => {
    await openScreen();
    expect(screen.getByText("Pick your interface").tagName).toBe("H2");
    const input = select("Input (mic)");
    const groups = input.querySelectorAll("optgroup");
    expect([...groups].map((g) => g.label)).toEqual(["Suitable", "Not recommended"]);
    expect(within(groups[0] as HTMLElement).getByRole("option").textContent).toBe("USB Audio");
    expect(within(groups[1] as HTMLElement).getByRole("option").textContent).toBe(
      "Built-in Microphone — Built-in mic — not suitable.",
    );
    expect((input.options[0] as HTMLOptionElement).textContent).toBe("Select…");
    expect(screen.queryByLabelText("Channel routing")).toBeNull();
    expect(next().disabled).toBe(true);
  });

  it("an output alone gets one input and two outputs without a probe", async () => {
    await openScreen();
    await choose("Output (to speakers)", "usb-audio");
    expect(screen.getByTestId("routing-status").textContent).toBe("Detected: 1 in / 2 out");
    expect(calls("probe_channel_caps")).toHaveLength(0);
    expect(select("Mic input channel").disabled).toBe(true);
    expect(screen.getByText("Chrome gives one mic channel here — channel pick isn't available.")).toBeTruthy();
    expect(next().disabled).toBe(true);
  });

  it("probes the chosen pair and hands the five choices to the flow", async () => {
    const props = await openScreen();
    await choose("Output (to speakers)", "usb-audio");
    await choose("Input (mic)", "usb-audio");
    expect(calls("probe_channel_caps").at(-1)).toEqual([
      "probe_channel_caps",
      { input_id: "usb-audio", output_id: "usb-audio" },
    ]);
    expect(screen.getByTestId("routing-status").textContent).toBe("Detected: 2 in / 4 out");
    expect(select("Speaker L output").options).toHaveLength(4);
    expect((select("Speaker R output").options[3] as HTMLOptionElement).textContent).toBe("Channel 4");
    await choose("Mic input channel", "1");
    await choose("Speaker L output", "2");
    await choose("Speaker R output", "3");
    expect(screen.getByText("✓ Ready")).toBeTruthy();
    fireEvent.click(next());
    expect(props.update).toHaveBeenCalledWith({
      inputDeviceId: "usb-audio",
      outputDeviceId: "usb-audio",
      inputChannel: 1,
      outputChannelL: 2,
      outputChannelR: 3,
    });
    expect(props.forward).toHaveBeenCalledTimes(1);
    expect(props.update.mock.invocationCallOrder[0]).toBeLessThan(props.forward.mock.invocationCallOrder[0] as number);
  });

  it("a not-recommended device warns but does not block Next", async () => {
    const props = await openScreen();
    await choose("Output (to speakers)", "usb-audio");
    await choose("Input (mic)", "builtin-mic");
    expect(screen.getByText("This device isn't recommended").parentElement?.textContent).toBe(
      "This device isn't recommended — you can continue, but results will be unreliable.",
    );
    expect(screen.getByText("✓ Ready")).toBeTruthy();
    expect(next().disabled).toBe(false);
    fireEvent.click(next());
    expect(props.forward).toHaveBeenCalledTimes(1);
  });

  it("the same channel for both speakers is refused", async () => {
    await openScreen();
    await choose("Output (to speakers)", "usb-audio");
    await choose("Input (mic)", "usb-audio");
    await choose("Speaker R output", "0");
    expect(screen.getByText("L and R must use different output channels.")).toBeTruthy();
    expect(screen.queryByText("✓ Ready")).toBeNull();
    expect(next().disabled).toBe(true);
  });

  it("a device with fewer outputs pulls the right speaker down and leaves the left", async () => {
    handlers.probe_channel_caps = ({ output_id }) =>
      Promise.resolve(output_id === "usb-audio" ? { inputs: 2, outputs: 8 } : { inputs: 2, outputs: 3 });
    handlers.list_audio_devices = () =>
      Promise.resolve({
        inputs: [USB],
        outputs: [USB, { id: "small-out", label: "Small", channels: 3, suitable: true }],
      });
    await openScreen();
    await choose("Output (to speakers)", "usb-audio");
    await choose("Input (mic)", "usb-audio");
    await choose("Speaker R output", "5");
    await choose("Output (to speakers)", "small-out");
    expect(select("Speaker R output").value).toBe("2");
    expect(select("Speaker L output").value).toBe("0");
  });

  it("a probe answer overtaken by another choice is ignored", async () => {
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    const answers = [first, second];
    handlers.probe_channel_caps = () => (answers.shift() as typeof first).promise;
    handlers.list_audio_devices = () =>
      Promise.resolve({ inputs: [USB, { id: "other-in", label: "Other", suitable: true }], outputs: [USB] });
    await openScreen();
    await choose("Output (to speakers)", "usb-audio");
    await choose("Input (mic)", "usb-audio");
    expect(screen.getByTestId("routing-status").textContent).toBe("Detecting channels…");
    await choose("Input (mic)", "other-in");
    await act(async () => second.resolve({ inputs: 2, outputs: 6 }));
    await act(async () => first.resolve({ inputs: 1, outputs: 2 }));
    expect(screen.getByTestId("routing-status").textContent).toBe("Detected: 2 in / 6 out");
  });

  it("a failed probe assumes one input and two outputs without saying so", async () => {
    handlers.probe_channel_caps = () => Promise.reject({ kind: "device", detail: "probe failed" });
    await openScreen();
    await choose("Output (to speakers)", "usb-audio");
    await choose("Input (mic)", "usb-audio");
    expect(screen.getByTestId("routing-status").textContent).toBe("Detected: 1 in / 2 out");
    expect(screen.queryByText(/probe failed/)).toBeNull();
    expect(next().disabled).toBe(false);
  });

  it.each([
    [{ inputs: [], outputs: [] }, true],
    [{ inputs: [BUILT_IN_MIC], outputs: [USB] }, true],
    [RIG, false],
  ])("devices %o show the built-in audio box: %s", async (list, shown) => {
    handlers.list_audio_devices = () => Promise.resolve(list);
    await openScreen();
    expect(screen.queryByText("Your laptop's built-in audio won't work.") !== null).toBe(shown);
  });

  it("a failed listing shows its text and lists again on Try again", async () => {
    let fail = true;
    handlers.list_audio_devices = () => (fail ? Promise.reject({ kind: "permission_denied" }) : Promise.resolve(RIG));
    await openScreen();
    expect(screen.getByRole("alert").textContent).toContain("microphone access denied — enable it in System Settings");
    fail = false;
    fireEvent.click(screen.getByText("Try again"));
    await act(async () => undefined);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(calls("list_audio_devices")).toHaveLength(2);
    expect(select("Input (mic)").options).toHaveLength(3);
  });
});
