import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeStatus } from "../../systemwide/testing/nativeRig";
import { DimAmountSection } from "./DimAmountSection";

const tick = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

describe("dim amount", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("shows the status's amount, sends 120 ms after the first move with the latest value", async () => {
    const sendAmount = vi.fn(async () => undefined);
    const readStatus = vi.fn(async () => makeStatus("idle", { dim_amount_db: -33.4 }));
    render(<DimAmountSection active readStatus={(...a) => readStatus(...a)} sendAmount={sendAmount} />);
    await tick(0);
    const slider = screen.getByRole("slider", { name: "Dim amount" });
    expect((slider as HTMLInputElement).value).toBe("33");
    expect(screen.getByText("\u221233 dB")).toBeTruthy();
    expect(screen.getByText("How far Dim drops your monitoring level. Output gain is untouched.")).toBeTruthy();
    expect(screen.getByText("0 dB")).toBeTruthy();
    expect(screen.getByText("\u221260 dB")).toBeTruthy();
    fireEvent.change(slider, { target: { value: "10" } });
    await tick(60);
    fireEvent.change(slider, { target: { value: "12" } });
    await tick(59);
    expect(sendAmount).not.toHaveBeenCalled();
    await tick(1);
    expect(sendAmount.mock.calls).toEqual([[-12]]);
    expect(readStatus).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId("dim-amount-value").textContent).toBe("\u221212 dB");
  });

  it.each([
    [-30.4, "\u221230 dB", "30"],
    [-20.5, "\u221220 dB", "20"],
    [-75, "\u221260 dB", "60"],
    [null, "\u221220 dB", "20"],
    [0, "0 dB", "0"],
  ])("the status's %s shows as %s", async (db, text, position) => {
    render(
      <DimAmountSection
        active
        readStatus={async () => makeStatus("idle", { dim_amount_db: db })}
        sendAmount={async () => undefined}
      />,
    );
    await tick(0);
    expect(screen.getByTestId("dim-amount-value").textContent).toBe(text);
    expect((screen.getByRole("slider", { name: "Dim amount" }) as HTMLInputElement).value).toBe(position);
  });

  it("closing 50 ms after a move still sends the new amount, once", async () => {
    const sendAmount = vi.fn(async () => undefined);
    const { unmount } = render(
      <DimAmountSection active readStatus={async () => makeStatus("idle")} sendAmount={sendAmount} />,
    );
    await tick(0);
    fireEvent.change(screen.getByRole("slider", { name: "Dim amount" }), { target: { value: "6" } });
    await tick(50);
    unmount();
    expect(sendAmount.mock.calls).toEqual([[-6]]);
    await tick(500);
    expect(sendAmount).toHaveBeenCalledTimes(1);
  });

  it("a status answered after the user moved the slider does not move it; outside the shell nothing is asked", async () => {
    let answer: (s: ReturnType<typeof makeStatus>) => void = () => undefined;
    const readStatus = vi.fn(() => new Promise<ReturnType<typeof makeStatus>>((r) => (answer = r)));
    render(<DimAmountSection active readStatus={readStatus} sendAmount={async () => undefined} />);
    fireEvent.change(screen.getByRole("slider", { name: "Dim amount" }), { target: { value: "40" } });
    answer(makeStatus("idle", { dim_amount_db: -10 }));
    await tick(0);
    expect(screen.getByText("\u221240 dB")).toBeTruthy();
  });

  it("outside the shell it neither reads nor sends", async () => {
    const readStatus = vi.fn(async () => makeStatus("idle"));
    const sendAmount = vi.fn(async () => undefined);
    render(<DimAmountSection active={false} readStatus={readStatus} sendAmount={sendAmount} />);
    fireEvent.change(screen.getByRole("slider", { name: "Dim amount" }), { target: { value: "30" } });
    await tick(500);
    expect(readStatus).not.toHaveBeenCalled();
    expect(sendAmount).not.toHaveBeenCalled();
    expect(screen.getByText("\u221230 dB")).toBeTruthy();
  });

  it("with the system-wide switch off the amount is still sent, on a move and on closing", async () => {
    const sendAmount = vi.fn(async () => undefined);
    const { unmount } = render(
      <DimAmountSection
        active
        readStatus={async () => makeStatus("idle", { flag_enabled: false })}
        sendAmount={sendAmount}
      />,
    );
    await tick(0);
    const slider = screen.getByRole("slider", { name: "Dim amount" });
    fireEvent.change(slider, { target: { value: "30" } });
    await tick(120);
    expect(sendAmount.mock.calls).toEqual([[-30]]);
    fireEvent.change(slider, { target: { value: "31" } });
    await tick(50);
    unmount();
    expect(sendAmount.mock.calls).toEqual([[-30], [-31]]);
    await tick(500);
    expect(sendAmount).toHaveBeenCalledTimes(2);
  });

  it("a move before the status has answered is sent 120 ms later all the same", async () => {
    let answer: (s: ReturnType<typeof makeStatus>) => void = () => undefined;
    const readStatus = () => new Promise<ReturnType<typeof makeStatus>>((r) => (answer = r));
    const sendAmount = vi.fn(async () => undefined);
    render(<DimAmountSection active readStatus={readStatus} sendAmount={sendAmount} />);
    fireEvent.change(screen.getByRole("slider", { name: "Dim amount" }), { target: { value: "40" } });
    await tick(119);
    expect(sendAmount).not.toHaveBeenCalled();
    await tick(1);
    expect(sendAmount.mock.calls).toEqual([[-40]]);
    answer(makeStatus("idle", { flag_enabled: false }));
    await tick(500);
    expect(sendAmount.mock.calls).toEqual([[-40]]);
    expect(screen.getByTestId("dim-amount-value").textContent).toBe("\u221240 dB");
  });
});
