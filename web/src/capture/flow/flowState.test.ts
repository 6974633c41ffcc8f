import { afterEach, describe, expect, it, vi } from "vitest";
import {
  FLOW_STORAGE_KEY,
  SCREEN_IDS,
  SCREEN_INFO,
  backScreen,
  completePosition,
  forwardStep,
  initialFlow,
  loadFlow,
  nextPosition,
  parseFlow,
  positionOfScreen,
  removePosition,
  saveFlow,
  stageOneBody,
  type FlowState,
  type ScreenId,
} from "./flowState";

const flowWith = (patch: Partial<FlowState>): FlowState => ({ ...initialFlow(), ...patch });

afterEach(() => {
  sessionStorage.clear();
  vi.restoreAllMocks();
});

describe("screen sequence", () => {
  it.each<[ScreenId, ReturnType<typeof forwardStep>, ScreenId | null]>([
    ["1.1", { kind: "screen", to: "1.2" }, null],
    ["1.2", { kind: "screen", to: "1.3" }, "1.1"],
    ["1.3", { kind: "screen", to: "1.3b" }, "1.2"],
    ["1.3b", { kind: "screen", to: "1.4" }, "1.3"],
    ["1.4", { kind: "screen", to: "1.5" }, "1.3b"],
    ["1.5", { kind: "screen", to: "1.6" }, "1.4"],
    ["1.6", { kind: "screen", to: "1.7" }, "1.5"],
    ["1.7", { kind: "stage1" }, "1.6"],
    ["2.P1.pos", { kind: "screen", to: "2.P1" }, "1.7"],
    ["2.P1", { kind: "positionCompleted", position: "P1" }, null],
    ["2.P2.pos", { kind: "screen", to: "2.P2" }, "2.P1"],
    ["2.P2", { kind: "positionCompleted", position: "P2" }, null],
    ["2.P3.pos", { kind: "screen", to: "2.P3" }, "2.P2"],
    ["2.P3", { kind: "positionCompleted", position: "P3" }, null],
    ["3", { kind: "generate" }, null],
  ])("%s goes forward to %o and back to %s", (screen, forward, back) => {
    expect(forwardStep(screen)).toEqual(forward);
    expect(backScreen(flowWith({ screen }))).toBe(back);
  });

  it("back from the P1 centering leads to the quality screen once a position is held", () => {
    expect(backScreen(flowWith({ screen: "2.P1.pos", completedPositions: ["P2"] }))).toBe("3");
  });

  it("covers every screen with its step and total", () => {
    expect(
      SCREEN_IDS.map((id) => `${id} ${SCREEN_INFO[id].stage} ${SCREEN_INFO[id].step}/${SCREEN_INFO[id].of}`),
    ).toEqual([
      "1.1 setup 1/8",
      "1.2 setup 2/8",
      "1.3 setup 3/8",
      "1.3b setup 4/8",
      "1.4 setup 5/8",
      "1.5 setup 6/8",
      "1.6 setup 7/8",
      "1.7 setup 8/8",
      "2.P1.pos capture 1/3",
      "2.P1 capture 1/3",
      "2.P2.pos capture 2/3",
      "2.P2 capture 2/3",
      "2.P3.pos capture 3/3",
      "2.P3 capture 3/3",
      "3 qualify 1/1",
    ]);
  });

  it.each<[ScreenId, string | null]>([
    ["1.7", null],
    ["2.P1.pos", "P1"],
    ["2.P2", "P2"],
    ["2.P3.pos", "P3"],
    ["3", null],
  ])("screen %s is about position %s", (screen, position) => {
    expect(positionOfScreen(screen)).toBe(position);
  });

  it("orders positions P1, P2, P3", () => {
    expect([nextPosition("P1"), nextPosition("P2"), nextPosition("P3")]).toEqual(["P2", "P3", null]);
  });
});

describe("completed and retaken positions", () => {
  it.each<[FlowState["completedPositions"], "P1" | "P2" | "P3", FlowState["completedPositions"], ScreenId]>([
    [[], "P1", ["P1"], "2.P2.pos"],
    [["P1"], "P2", ["P1", "P2"], "2.P3.pos"],
    [["P1", "P2"], "P3", ["P1", "P2", "P3"], "3"],
    [["P3", "P1"], "P1", ["P3", "P1"], "2.P2.pos"],
  ])("with %o, completing %s holds %o and shows %s", (held, position, after, screen) => {
    expect(completePosition(flowWith({ completedPositions: held }), position)).toEqual({
      completedPositions: after,
      screen,
    });
  });

  it("removing a position keeps the others in order and shows its centering", () => {
    expect(removePosition(flowWith({ completedPositions: ["P1", "P2", "P3"] }), "P2")).toEqual({
      completedPositions: ["P1", "P3"],
      screen: "2.P2.pos",
    });
  });
});

describe("stage-1 body", () => {
  const flow = flowWith({
    inputDeviceId: "usb-in",
    outputDeviceId: "usb-out",
    inputChannel: 1,
    outputChannelL: 2,
    outputChannelR: 3,
    micGainLevelDb: -21.5,
  });

  it("carries the devices, channels and calibration, keys in order", () => {
    const body = stageOneBody({
      ...flow,
      micCal: { micId: "umik1", modelLabel: "UMIK-1", source: "file", filename: "7000123.txt", serial: "7000123" },
    });
    expect(JSON.stringify(body)).toBe(
      '{"audio_config":{"input_device":"usb-in","output_device":"usb-out","sample_rate":48000,"input_channel":1,' +
        '"output_channel_l":2,"output_channel_r":3},"stage_1_state":{"mic_cal_path":"7000123.txt","mic_input_channel":1,' +
        '"mic_model_detected":"UMIK-1","mic_id":"umik1","mic_cal_source":"file","mic_gain_level_db":-21.5}}',
    );
  });

  it("sends empty texts without a calibration and a null level when none was taken", () => {
    expect(stageOneBody({ ...flow, micGainLevelDb: null }).stage_1_state).toEqual({
      mic_cal_path: "",
      mic_input_channel: 1,
      mic_model_detected: "",
      mic_id: "",
      mic_cal_source: "",
      mic_gain_level_db: null,
    });
    expect(
      stageOneBody({
        ...flow,
        micCal: { micId: "none", modelLabel: "Other", source: "none", filename: null, serial: null },
      }).stage_1_state.mic_cal_path,
    ).toBe("");
  });
});

describe("stored flow", () => {
  it.each<[string, string | null]>([
    ["nothing stored", null],
    ["text that is not JSON", "{screen"],
    ["a list", "[1]"],
    ["no screen", '{"sessionId":"s1"}'],
    ["a screen that is not a string", '{"screen":3,"sessionId":"s1"}'],
    ["a screen this build does not have", '{"screen":"9.9","sessionId":"s1"}'],
  ])("%s gives the initial state", (_name, text) => {
    expect(parseFlow(text)).toEqual(initialFlow());
  });

  it("overlays the stored keys on the initial state", () => {
    const flow = parseFlow(
      '{"screen":"2.P2","sessionId":"s1","completedPositions":["P1"],"guideDone":false,"inputChannel":2}',
    );
    expect(flow).toEqual({
      ...initialFlow(),
      screen: "2.P2",
      sessionId: "s1",
      completedPositions: ["P1"],
      inputChannel: 2,
    });
  });

  it("treats a state stored without guideDone as past the guide", () => {
    expect(parseFlow('{"screen":"1.4"}').guideDone).toBe(true);
  });

  it("keeps the initial value for a key stored with the wrong type", () => {
    const flow = parseFlow(
      '{"screen":"1.2","completedPositions":"P1","inputChannel":-1,"micCal":{"micId":3},"guideDone":true}',
    );
    expect(flow).toEqual({ ...initialFlow(), screen: "1.2", guideDone: true });
  });

  it("round-trips through session storage under its key", () => {
    const flow = flowWith({
      sessionId: "cap-7",
      screen: "2.P3.pos",
      completedPositions: ["P1", "P2"],
      micCal: { micId: "ecm8000", modelLabel: "ECM8000", source: "generic", filename: null, serial: null },
      micGainLevelDb: -20.25,
      guideDone: true,
    });
    saveFlow(flow);
    expect(JSON.parse(sessionStorage.getItem(FLOW_STORAGE_KEY) as string)).toEqual(flow);
    expect(FLOW_STORAGE_KEY).toBe("sonmerith.capture.flow.v2");
    expect(loadFlow()).toEqual(flow);
  });

  it("reads as the initial state when storage refuses, and saving then fails quietly", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(loadFlow()).toEqual(initialFlow());
    expect(() => saveFlow(initialFlow())).not.toThrow();
  });
});
