import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("./boot", () => ({ apiBase: () => "http://127.0.0.1:8003" }));

const captureApi = await import("./captureSessions");
const { micApi } = await import("./mics");
const { stageOneBody, initialFlow } = await import("../capture/flow/flowState");

interface Sent {
  url: string;
  method: string;
  contentType: string | null;
  body: unknown;
}

let sent: Sent[] = [];
let reply: () => Response;

beforeEach(() => {
  sent = [];
  reply = () => new Response("{}", { status: 200 });
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const headers = new Headers(init.headers);
      sent.push({ url, method: init.method ?? "GET", contentType: headers.get("Content-Type"), body: init.body });
      return reply();
    }),
  );
});

afterEach(() => {
  vi.unstubAllGlobals();
});

const BASE = "http://127.0.0.1:8003/api/v1/capture/sessions";

describe("capture session calls", () => {
  const stage1 = stageOneBody(initialFlow());
  it.each<[string, () => Promise<unknown>, string, string, string | undefined]>([
    ["createSession", () => captureApi.createSession(), "POST", BASE, undefined],
    ["putStage1", () => captureApi.putStage1("s1", stage1), "PUT", `${BASE}/s1/stage1`, JSON.stringify(stage1)],
    [
      "postCentering",
      () => captureApi.postCentering("s1", { capture: [0, 0.5, -0.25], separation_samples: 9600, sr: 48000 }),
      "POST",
      `${BASE}/s1/centering/measure`,
      '{"capture":[0,0.5,-0.25],"separation_samples":9600,"sr":48000}',
    ],
    ["deletePosition", () => captureApi.deletePosition("s1", "P2"), "DELETE", `${BASE}/s1/positions/P2`, undefined],
    ["postQualify", () => captureApi.postQualify("s1"), "POST", `${BASE}/s1/qualify`, undefined],
  ])("%s sends %s to its path as JSON", async (_name, call, method, url, body) => {
    await call();
    expect(sent).toEqual([{ url, method, contentType: "application/json", body }]);
  });

  it("hands back the parsed answer", async () => {
    reply = () => new Response('{"completed_positions":["P1","P3"]}', { status: 200 });
    await expect(captureApi.putStage1("s1", stage1)).resolves.toEqual({ completed_positions: ["P1", "P3"] });
  });

  it("posts a position's form as the body with the form's own content type", async () => {
    const form = new FormData();
    form.append("short_start", "14400");
    reply = () =>
      new Response('{"l_sanity":{"passed":true},"r_sanity":{"passed":false,"reason":"late"}}', { status: 200 });
    await expect(captureApi.postPosition("s1", "P3", form)).resolves.toEqual({
      l_sanity: { passed: true },
      r_sanity: { passed: false, reason: "late" },
    });
    expect(sent).toEqual([{ url: `${BASE}/s1/positions/P3`, method: "POST", contentType: null, body: form }]);
  });

  it("percent-encodes the session id and refuses ids that name another resource", async () => {
    await captureApi.postQualify("a/b?c=1");
    expect(sent[0]?.url).toBe(`${BASE}/a%2Fb%3Fc%3D1/qualify`);
    await expect(captureApi.postQualify("..")).rejects.toThrow('Not a valid id: ".."');
    expect(sent).toHaveLength(1);
  });

  it("fails an answer without a JSON body", async () => {
    reply = () => new Response(null, { status: 204 });
    await expect(captureApi.deletePosition("s1", "P1")).rejects.toBeInstanceOf(SyntaxError);
  });
});

describe("refusals", () => {
  it.each<[string, number, string, string, string, string]>([
    [
      "a detail",
      404,
      "Not Found",
      '{"detail":"position not yet captured"}',
      "position not yet captured",
      "position not yet captured",
    ],
    ["a body that is not JSON", 502, "Bad Gateway", "<html>", "Bad Gateway", "Bad Gateway"],
    ["a body that is not JSON and no status text", 502, "", "<html>", "API error 502", "upload failed 502"],
    ["a JSON body without detail", 400, "Bad Request", '{"error":"x"}', "API error 400", "upload failed 400"],
    ["an empty detail", 422, "Unprocessable", '{"detail":""}', "API error 422", "upload failed 422"],
  ])("with %s", async (_name, status, statusText, body, jsonMessage, uploadMessage) => {
    reply = () => new Response(body, { status, statusText });
    await expect(captureApi.deletePosition("s1", "P1")).rejects.toThrow(new Error(jsonMessage));
    await expect(captureApi.postPosition("s1", "P1", new FormData())).rejects.toThrow(new Error(uploadMessage));
  });

  it("passes a network failure's own message on", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => Promise.reject(new TypeError("Load failed"))),
    );
    await expect(captureApi.createSession()).rejects.toThrow("Load failed");
  });
});

describe("microphone calls", () => {
  it("go through the shared microphone client", async () => {
    await micApi.getMics();
    await micApi.getMicLibrary();
    await micApi.attachMic("s/1");
    await micApi.putMicLibrary("ecm8000", true);
    expect(sent.map((s) => `${s.method} ${s.url}`)).toEqual([
      "GET http://127.0.0.1:8003/api/v1/mics",
      "GET http://127.0.0.1:8003/api/v1/mic-library",
      `POST ${BASE}/s%2F1/attach-mic`,
      "PUT http://127.0.0.1:8003/api/v1/mic-library",
    ]);
    expect([...(sent[3]?.body as FormData).entries()]).toEqual([
      ["mic_id", "ecm8000"],
      ["use_generic", "true"],
    ]);
  });
});
