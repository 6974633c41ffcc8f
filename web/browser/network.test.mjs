import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { afterEach, beforeEach, describe } from "node:test";
import { Bridge, it } from "./bench.mjs";
import { LoopbackHttps } from "./loopback_https.mjs";

// The network commands through the bridge, pointed at a loopback HTTPS server whose authority
// the bridge is told to trust (or not).
describe("the bridge's network options", () => {
  let https;
  let bridge;
  beforeEach(async () => {
    const snapshot = '{"type": "brand", "data": {"name": "Acme"}}\n';
    https = await LoopbackHttps.start({
      "/latest.json": '{"version": "9.9.9", "notes": "Größer"}',
      "/catalog/snapshots/2024-06-01.jsonl": snapshot,
      "/catalog/index.json": JSON.stringify({
        schema_version: 1,
        latest: {
          version: "2024-06-01",
          path: "snapshots/2024-06-01.jsonl",
          sha256: createHash("sha256").update(snapshot).digest("hex"),
          bytes: Buffer.byteLength(snapshot),
        },
      }),
    });
    https.snapshot = snapshot;
  });
  afterEach(async () => {
    await bridge?.stop();
    bridge = undefined;
    await https.stop();
  });

  it("fetch_update_manifest and catalog_refresh reach the given server and trust the given authority", async () => {
    bridge = await Bridge.start({
      mirrorUrl: https.base,
      manifestUrl: `${https.base}/latest.json`,
      extraCa: https.caFile,
    });
    assert.deepEqual(await bridge.invoke("fetch_update_manifest"), {
      ok: true,
      value: '{"version": "9.9.9", "notes": "Größer"}',
    });
    assert.deepEqual(await bridge.invoke("catalog_refresh"), {
      ok: true,
      value: {
        status: "updated",
        version: "2024-06-01",
        snapshot_bytes: Buffer.byteLength(https.snapshot),
        assets_fetched: 0,
        assets_failed: 0,
      },
    });
    assert.deepEqual(await bridge.invoke("catalog_refresh"), {
      ok: true,
      value: { status: "up_to_date", version: "2024-06-01" },
    });
    assert.deepEqual(https.requests.slice(0, 3), [
      "GET /latest.json",
      "GET /catalog/index.json",
      "GET /catalog/snapshots/2024-06-01.jsonl",
    ]);
  });

  it("without the authority the server is not trusted and nothing is asked of it", async () => {
    bridge = await Bridge.start({ mirrorUrl: https.base, manifestUrl: `${https.base}/latest.json` });
    const manifest = await bridge.invoke("fetch_update_manifest");
    assert.equal(manifest.ok, false);
    assert.ok(manifest.value.startsWith(`${https.base}/latest.json: `), manifest.value);
    const refresh = await bridge.invoke("catalog_refresh");
    assert.equal(refresh.ok, false);
    assert.equal(refresh.value.kind, "transport");
    assert.deepEqual(https.requests, []);
  });

  it("a network option without its value stops the bridge with the harness's text", async () => {
    await assert.rejects(
      Bridge.start({ args: ["--extra-ca"] }),
      /the bridge exited with 2: ui-bridge: --extra-ca needs a value\n/,
    );
    await assert.rejects(
      Bridge.start({ args: ["--mirror"] }),
      /the bridge exited with 2: ui-bridge: unknown option --mirror\n/,
    );
  });
});
