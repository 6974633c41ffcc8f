// @vitest-environment node
// The one client's path builder and error reader, over the answer bodies the sidecar sends.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("./boot", () => ({ apiBase: () => "http://127.0.0.1:8005" }));

const { path, query, readRefusal, refusalText, api, micApi, captureSessions } = await import("./client");

describe("path builder", () => {
  it.each<[string, string | number, string]>([
    ["a plain id", "s1", "/api/v1/sessions/s1/qualify"],
    ["a slash", "a/b", "/api/v1/sessions/a%2Fb/qualify"],
    ["a query mark and a hash", "x?y#z", "/api/v1/sessions/x%3Fy%23z/qualify"],
    ["a percent", "50%", "/api/v1/sessions/50%25/qualify"],
    ["spaces and non-ASCII", "Salle à manger", "/api/v1/sessions/Salle%20%C3%A0%20manger/qualify"],
    ["dots inside a name", "a..b", "/api/v1/sessions/a..b/qualify"],
    ["a number", 7, "/api/v1/sessions/7/qualify"],
  ])("encodes %s as one segment", (_name, id, built) => {
    expect(path`/api/v1/sessions/${id}/qualify`).toBe(built);
  });

  it.each(["", ".", ".."])("refuses the id %j before anything is sent", (id) => {
    expect(() => path`/api/v1/sessions/${id}`).toThrow(`Not a valid id: "${id}"`);
  });

  it("encodes every part of a path with several ids", () => {
    expect(path`/api/v1/capture/sessions/${"s/1"}/positions/${"P 2"}`).toBe(
      "/api/v1/capture/sessions/s%2F1/positions/P%202",
    );
  });

  it("keeps the query pairs that have a value, encoded, in their order", () => {
    expect(query([["domain", undefined]])).toBe("");
    expect(
      query([
        ["points", 200],
        ["level", 0],
        ["q", null],
      ]),
    ).toBe("?points=200&level=0");
    expect(query([["q", "a&b=c d"]])).toBe("?q=a%26b%3Dc%20d");
  });
});

const answer = (status: number, body: string, statusText = "", type = "application/json") =>
  new Response(body, { status, statusText, headers: { "Content-Type": type } });

describe("error reader", () => {
  it.each<[string, Response, { json: boolean; detail: unknown }]>([
    ["a text detail", answer(400, '{"detail":"bad id"}'), { json: true, detail: "bad id" }],
    [
      "a validation list",
      answer(422, '{"detail":[{"loc":["body","x"],"msg":"required"}]}'),
      {
        json: true,
        detail: [{ loc: ["body", "x"], msg: "required" }],
      },
    ],
    [
      "an object detail",
      answer(409, '{"detail":{"code":"name_conflict","message":"taken"}}'),
      {
        json: true,
        detail: { code: "name_conflict", message: "taken" },
      },
    ],
    ["JSON without a detail", answer(500, '{"error":"x"}'), { json: true, detail: undefined }],
    ["a JSON list body", answer(500, '["detail"]'), { json: true, detail: undefined }],
    ["a null detail", answer(500, '{"detail":null}'), { json: true, detail: null }],
    ["plain text", answer(502, "Bad Gateway", "Bad Gateway", "text/plain"), { json: false, detail: undefined }],
    ["an empty body", answer(503, "", "Service Unavailable"), { json: false, detail: undefined }],
  ])("reads %s", async (_name, res, read) => {
    const refusal = await readRefusal(res);
    expect(refusal).toEqual({ status: res.status, statusText: res.statusText, ...read });
  });

  // Each route's wording over the same refusals: [body, common, post, upload, import, mic, capture]
  const table: Array<[string, () => Response, string, string, string, string, string, string]> = [
    [
      "a text detail",
      () => answer(400, '{"detail":"bad id"}'),
      "bad id",
      "bad id",
      "bad id",
      "bad id",
      "bad id",
      "bad id",
    ],
    [
      "a validation list",
      () => answer(422, '{"detail":[{"loc":["body","x"],"msg":"required"}]}'),
      "required (x)",
      "required (x)",
      "FALLBACK",
      "FALLBACK",
      '[{"loc":["body","x"],"msg":"required"}]',
      '[{"loc":["body","x"],"msg":"required"}]',
    ],
    [
      "an object detail with a message",
      () => answer(400, '{"detail":{"message":"taken"}}'),
      "taken",
      "taken",
      "FALLBACK",
      "FALLBACK",
      '{"message":"taken"}',
      '{"message":"taken"}',
    ],
    [
      "JSON without a detail",
      () => answer(500, '{"error":"x"}'),
      "API error: 500",
      "API error: 500",
      "FALLBACK",
      "FALLBACK",
      "HTTP 500",
      "PREFIX 500",
    ],
    [
      "an empty text detail",
      () => answer(400, '{"detail":""}'),
      "API error: 400",
      "API error: 400",
      "",
      "",
      "",
      "PREFIX 400",
    ],
    [
      "plain text with a status text",
      () => answer(502, "Bad Gateway", "Bad Gateway", "text/plain"),
      "Bad Gateway",
      "API error: 502",
      "Bad Gateway",
      "FALLBACK",
      "HTTP 502",
      "Bad Gateway",
    ],
    [
      "an empty body without a status text",
      () => answer(503, ""),
      "API error: 503",
      "API error: 503",
      "FALLBACK",
      "FALLBACK",
      "HTTP 503",
      "PREFIX 503",
    ],
  ];

  it.each(table)("words %s as each route does", async (_name, res, common, post, upload, imported, mic, capture) => {
    const r = await readRefusal(res());
    expect(refusalText.common(r)).toBe(common);
    expect(refusalText.post(r)).toBe(post);
    expect(refusalText.upload(r, "FALLBACK")).toBe(upload);
    expect(refusalText.import(r, "FALLBACK")).toBe(imported);
    expect(refusalText.mic(r)).toBe(mic);
    expect(refusalText.capture(r, "PREFIX")).toBe(capture);
  });
});

describe("methods on the one client", () => {
  let sent: Array<{ url: string; init: RequestInit | undefined; args: number }> = [];
  let reply: () => Response = () => answer(200, "{}");

  beforeEach(() => {
    sent = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (...args: [string, RequestInit?]) => {
        sent.push({ url: args[0], init: args[1], args: args.length });
        return reply();
      }),
    );
  });
  afterEach(() => vi.unstubAllGlobals());

  it("encode their ids into the path they send to", async () => {
    reply = () => answer(200, "{}");
    await api.getSession("a/b");
    await micApi.attachMic("s?1");
    await captureSessions.deletePosition("s 1", "P1");
    expect(sent.map((s) => s.url)).toEqual([
      "http://127.0.0.1:8005/api/v1/sessions/a%2Fb",
      "http://127.0.0.1:8005/api/v1/capture/sessions/s%3F1/attach-mic",
      "http://127.0.0.1:8005/api/v1/capture/sessions/s%201/positions/P1",
    ]);
  });

  it("send nothing for an id that cannot be a segment", async () => {
    await expect(api.getSession("..")).rejects.toThrow('Not a valid id: ".."');
    await expect(captureSessions.postQualify("")).rejects.toThrow('Not a valid id: ""');
    expect(sent).toEqual([]);
  });

  it("word a refusal by their route's rule and error class", async () => {
    reply = () => answer(404, '{"detail":"no such session"}', "Not Found");
    await expect(api.getSession("s1")).rejects.toMatchObject({
      name: "ApiError",
      status: 404,
      message: "no such session",
    });
    await expect(captureSessions.postQualify("s1")).rejects.toThrow("no such session");
    reply = () => answer(500, "oops", "", "text/plain");
    await expect(captureSessions.postPosition("s1", "P1", new FormData())).rejects.toThrow("upload failed 500");
    await expect(micApi.getMics()).rejects.toThrow("HTTP 500");
    await expect(api.importHeadphone(new Blob(["x"]))).rejects.toMatchObject({
      name: "ApiError",
      message: "Import failed: 500",
    });
  });

  it("fetch the export with the address alone, the common request with its init", async () => {
    reply = () => answer(200, "{}");
    await api.exportCustomTarget("t 1");
    await api.listProfiles();
    expect(sent[0]).toEqual({
      url: "http://127.0.0.1:8005/api/v1/targets/custom/t%201/export",
      init: undefined,
      args: 1,
    });
    expect(sent[1]?.args).toBe(2);
  });
});
