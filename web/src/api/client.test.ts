// @vitest-environment node
// The client's error table against the running test sidecar, through Node's fetch: each case
// sets the answer it needs through the sidecar's control interface and reads what the sidecar
// received from its request log.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { createServer } from "node:net";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

let base = "";
vi.mock("./boot", () => ({ apiBase: () => base }));

const { api, micApi, request, postJson } = await import("./client");
const { ApiError, NameConflictError, RetargetConflictError, TargetNameConflictError, ImportConflictError } =
  await import("./errors");

const SIDECAR = resolve(process.cwd(), "..", "testing", "sidecar", "sonmerith_engine.py");

interface Seen {
  method: string;
  url: string;
  contentType: string | undefined;
  body: string;
}

interface Logged {
  method: string;
  path: string;
  query: Record<string, string[]>;
  content_type: string | null;
  body: string;
}

async function seenRequests(): Promise<Seen[]> {
  const { requests } = (await (await fetch(base + "/test/ui/requests")).json()) as { requests: Logged[] };
  return requests.map((r) => {
    const query = Object.entries(r.query)
      .map(([k, vs]) => vs.map((v) => `${encodeURIComponent(k)}=${encodeURIComponent(v)}`).join("&"))
      .join("&");
    return {
      method: r.method,
      url: r.path + (query ? `?${query}` : ""),
      contentType: r.content_type ?? undefined,
      body: r.body,
    };
  });
}

type Reply = Record<string, unknown>;
let reply: Reply = {};

const json = (status: number, body: unknown, statusText?: string): Reply => ({
  status,
  body: JSON.stringify(body),
  content_type: "application/json",
  ...(statusText === undefined ? {} : { status_text: statusText }),
});
const text = (status: number, body: string, statusText?: string): Reply => ({
  status,
  body,
  content_type: "text/plain",
  ...(statusText === undefined ? {} : { status_text: statusText }),
});

const freePort = () =>
  new Promise<number>((done) => {
    const probe = createServer();
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address() as { port: number };
      probe.close(() => done(port));
    });
  });

let sidecar: ChildProcessWithoutNullStreams;
let home = "";
// Ready when the sidecar says so; the config's hook limit is the only clock.
beforeAll(async () => {
  home = mkdtempSync(join(tmpdir(), "sonmerith-client-"));
  const port = await freePort();
  sidecar = spawn("/usr/bin/python3", [SIDECAR], {
    env: { ...process.env, HOME: home, SONMERITH_ENGINE_PORT: String(port), SONMERITH_TEST_SIDECAR_CONTROL: "1" },
  });
  await new Promise<void>((ready, fail) => {
    let out = "";
    sidecar.stdout.on("data", (d: Buffer) => {
      out += d.toString();
      if (out.includes("listening on")) ready();
    });
    sidecar.once("exit", () => fail(new Error(`the test sidecar ended: ${out}`)));
  });
  base = `http://127.0.0.1:${port}`;
});
afterAll(() => {
  sidecar.stdin.end();
  sidecar.kill();
  rmSync(home, { recursive: true, force: true });
});
beforeEach(async () => {
  await fetch(base + "/test/ui/reset", { method: "POST" });
  reply = json(200, {});
});

// The fault for the path a call is about to ask: set lazily, since each case names its reply first.
const realFetch = globalThis.fetch;
globalThis.fetch = async (input: string | URL | Request, init?: RequestInit) => {
  const url = new URL(String(input instanceof Request ? input.url : input));
  if (url.pathname.startsWith("/api/") || url.pathname === "/x") {
    await realFetch(base + "/test/ui/fault", {
      method: "POST",
      body: JSON.stringify({ method: init?.method ?? "GET", path: url.pathname, times: 1, ...reply }),
    });
  }
  return realFetch(input, init);
};

async function failure(call: () => Promise<unknown>): Promise<Error> {
  try {
    await call();
  } catch (error) {
    return error as Error;
  }
  throw new Error("the call succeeded");
}

describe("common request", () => {
  it("204 and Content-Length 0 answer no value", async () => {
    reply = { no_content: true };
    expect(await request("/x")).toBeUndefined();
    reply = { empty: true };
    expect(await request("/x")).toBeUndefined();
  });

  it("sends the JSON header on every call, also without a body", async () => {
    await api.listProfiles();
    await api.createSession();
    expect((await seenRequests()).map((s) => [s.method, s.url, s.contentType, s.body])).toEqual([
      ["GET", "/api/v1/profiles", "application/json", ""],
      ["POST", "/api/v1/sessions", "application/json", ""],
    ]);
  });

  it.each<[string, Reply, string, number]>([
    [
      "422 list",
      json(422, {
        detail: [
          { msg: "msg", loc: ["body", "a", "b"] },
          { msg: "msg2", loc: ["q", "c"] },
        ],
      }),
      "msg (a.b); msg2 (c)",
      422,
    ],
    ["list with odd items", json(422, { detail: [{ msg: "m" }, 7, { x: 1 }] }), 'm; 7; {"x":1}', 422],
    ["text detail", json(400, { detail: "Bad thing" }), "Bad thing", 400],
    ["object with message", json(409, { detail: { message: "Taken", code: "name_conflict" } }), "Taken", 409],
    ["other object", json(409, { detail: { code: 3 } }), '{"code":3}', 409],
    ["no detail", json(500, { error: "x" }), "API error: 500", 500],
    ["empty detail", json(500, { detail: "" }), "API error: 500", 500],
    ["non-JSON 500", text(500, "<html>oops</html>"), "Internal Server Error", 500],
    ["non-JSON, empty status text", text(500, "oops", ""), "API error: 500", 500],
  ])("%s", async (_name, r, message, status) => {
    reply = r;
    const error = await failure(() => request("/x"));
    expect(error).toBeInstanceOf(ApiError);
    expect(error.name).toBe("ApiError");
    expect((error as InstanceType<typeof ApiError>).status).toBe(status);
    expect(error.message).toBe(message);
  });
});

describe("JSON post", () => {
  it.each([
    ["name_conflict", NameConflictError, "Name already exists"],
    ["retarget_conflict", RetargetConflictError, "Re-target conflict"],
    ["target_name_conflict", TargetNameConflictError, "Target name already exists"],
  ])("409 %s raises its class with the detail", async (code, cls, fallback) => {
    reply = json(409, { detail: { code, existing: { unreadable: true } } });
    const error = await failure(() => postJson("/x", {}));
    expect(error).toBeInstanceOf(cls);
    expect(error.message).toBe(fallback);
    expect((error as InstanceType<typeof NameConflictError>).detail).toEqual({ code, existing: { unreadable: true } });
  });

  it("409 without a code is a plain error with the detail's text", async () => {
    reply = json(409, { detail: { message: "Already there" } });
    const error = await failure(() => postJson("/x", {}));
    expect(error.constructor).toBe(Error);
    expect(error.message).toBe("Already there");
    reply = json(409, { detail: "plain words" });
    expect((await failure(() => postJson("/x", {}))).message).toBe("plain words");
  });

  it("an error without a detail, or not JSON, reads API error", async () => {
    reply = text(502, "gateway");
    expect((await failure(() => postJson("/x", {}))).message).toBe("API error: 502");
  });

  it("sends the correction options in order with their defaults; false and 0 kept", async () => {
    reply = json(200, { ok: true });
    await api.correct("s1", {
      room_blend: 0,
      no_excess_phase: null,
      apply_delay_correction: true,
      profile_name: "",
      resolution: "keep",
    });
    expect((await seenRequests())[0]?.url).toBe("/api/v1/sessions/s1/correct");
    expect((await seenRequests())[0]?.body).toBe(
      '{"filter_engine":"autonomous","room_blend":0,"speaker_lf_hz":30,"boost_limit_db":6,"cut_limit_db":20,' +
        '"correction_mode":"studio_balanced","no_excess_phase":false,"apply_polarity_correction":false,' +
        '"apply_delay_correction":true,"resolution":"keep"}',
    );
  });
});

describe("uploads and the mic client", () => {
  const file = new Blob(["x"], { type: "text/plain" });

  it.each<[string, Reply, string]>([
    ["413 with an object detail", json(413, { detail: { size: 9 } }), "Upload failed: 413"],
    ["413 not JSON, no status text", text(413, "too big", ""), "Upload failed: 413"],
    ["text detail", json(400, { detail: "Bad WAV" }), "Bad WAV"],
    // The reason phrase is set here: Python's own wording of a status differs between versions.
    ["not JSON", text(413, "too big", "Upload Too Large"), "Upload Too Large"],
  ])("upload %s", async (_n, r, message) => {
    reply = r;
    const error = await failure(() => api.uploadMeasurements("s1", [file, file]));
    expect(error.message).toBe(message);
  });

  it("import conflicts and import failures", async () => {
    reply = json(409, { detail: { existing: "a" } });
    expect(await failure(() => api.importCustomTarget(file, { overwrite: true }))).toBeInstanceOf(ImportConflictError);
    expect((await seenRequests()).at(-1)?.url).toBe("/api/v1/targets/custom/import?overwrite=true");
    reply = json(500, {});
    expect((await failure(() => api.importCustomTarget(file))).message).toBe("Import failed: 500");
    expect((await seenRequests()).at(-1)?.url).toBe("/api/v1/targets/custom/import");
    reply = json(400, { detail: [] });
    const hp = await failure(() => api.importHeadphone(file));
    expect(hp).toBeInstanceOf(ApiError);
    expect(hp.message).toBe("Import failed: 400");
  });

  it("mic calls: HTTP status, or the detail as text; no JSON header", async () => {
    reply = text(404, "nope");
    expect((await failure(() => micApi.getMics())).message).toBe("HTTP 404");
    expect((await seenRequests()).at(-1)?.contentType).toBeUndefined();
    reply = json(404, { detail: { reason: "gone" } });
    expect((await failure(() => micApi.getMicLibrary())).message).toBe('{"reason":"gone"}');
    reply = json(200, { ok: 1 });
    await micApi.putMicLibrary("umik-1", true);
    expect((await seenRequests()).at(-1)?.contentType).toMatch(/^multipart\/form-data; boundary=/);
    expect((await seenRequests()).at(-1)?.body).toContain('name="mic_id"\r\n\r\numik-1');
    expect((await seenRequests()).at(-1)?.body).toContain('name="use_generic"\r\n\r\ntrue');
    expect((await seenRequests()).at(-1)?.body).not.toContain('name="file"');
  });

  it("export failure", async () => {
    reply = json(404, { detail: "no" });
    expect((await failure(() => api.exportCustomTarget("a"))).message).toBe("Export failed");
  });
});

describe("addresses", () => {
  it.each(["", ".", ".."])("refuses the id %j without sending anything", async (id) => {
    await expect(api.getSession(id)).rejects.toThrow(`Not a valid id: "${id}"`);
    await expect(api.deleteProfile(id)).rejects.toThrow("Not a valid id");
    expect(await seenRequests()).toEqual([]);
  });

  it.each<[string, () => Promise<unknown>, string]>([
    ["getSession", () => api.getSession("a/b?c"), "/api/v1/sessions/a%2Fb%3Fc"],
    ["deleteProfile", () => api.deleteProfile("x y/z"), "/api/v1/profiles/x%20y%2Fz"],
    [
      "getProfileResponse",
      () => api.getProfileResponse("r#1", 7),
      "/api/v1/profiles/r%231/response?level=7&points=200",
    ],
    ["getProfileSettings", () => api.getProfileSettings("a/../b"), "/api/v1/profiles/a%2F..%2Fb/settings"],
    ["listHeadphones", () => api.listHeadphones("hd 600/650&x"), "/api/v1/headphones?q=hd%20600%2F650%26x"],
    ["listHeadphones empty", () => api.listHeadphones(""), "/api/v1/headphones"],
    [
      "getTargetData",
      () => api.getTargetData("harman?x", "headphone"),
      "/api/v1/targets/harman%3Fx/data?domain=headphone",
    ],
    ["preview", () => api.preview("s", undefined, 3), "/api/v1/sessions/s/preview?points=200&level=3"],
    ["attachMic", () => micApi.attachMic("c/1"), "/api/v1/capture/sessions/c%2F1/attach-mic"],
    ["an encoded dot stays literal", () => api.getSession("%2e%2e"), "/api/v1/sessions/%252e%252e"],
  ])("%s asks %s", async (_name, call, url) => {
    reply = json(200, {});
    await call();
    expect((await seenRequests()).at(-1)?.url).toBe(url);
  });
});
