// A real HTTPS server on 127.0.0.1 for the network commands, with a certificate authority made
// for it by openssl in a folder of its own: the program trusts it only when told to.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";

function openssl(args, cwd) {
  const done = spawnSync("openssl", args, { cwd, encoding: "utf8" });
  if (done.status !== 0) throw new Error(`openssl ${args[0]} failed: ${done.stderr}`);
}

export class LoopbackHttps {
  /** Starts on a free port; `files` maps request paths to bodies (changeable later). */
  static async start(files = {}) {
    const dir = mkdtempSync(join(tmpdir(), "sonmerith-https-"));
    const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
    openssl(
      [
        "req",
        "-x509",
        ...ec,
        "-keyout",
        "ca.key",
        "-out",
        "ca.pem",
        "-days",
        "1",
        "-subj",
        "/CN=Sonmerith Test CA",
        "-addext",
        "basicConstraints=critical,CA:TRUE",
        "-addext",
        "keyUsage=critical,keyCertSign,cRLSign",
      ],
      dir,
    );
    openssl(["req", ...ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"], dir);
    writeFileSync(
      join(dir, "server.ext"),
      "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n",
    );
    openssl(
      [
        "x509",
        "-req",
        "-in",
        "server.csr",
        "-CA",
        "ca.pem",
        "-CAkey",
        "ca.key",
        "-CAcreateserial",
        "-out",
        "server.pem",
        "-days",
        "1",
        "-extfile",
        "server.ext",
      ],
      dir,
    );
    const https = new LoopbackHttps(dir, files);
    https.server = createServer(
      { key: readFileSync(join(dir, "server.key")), cert: readFileSync(join(dir, "server.pem")) },
      (req, res) => https.answer(req, res),
    );
    await new Promise((resolve) => https.server.listen(0, "127.0.0.1", resolve));
    https.base = `https://127.0.0.1:${https.server.address().port}`;
    return https;
  }

  constructor(dir, files) {
    this.dir = dir;
    this.files = new Map(Object.entries(files));
    this.requests = [];
  }

  /** The authority's certificate (PEM file) to pass as --extra-ca. */
  get caFile() {
    return join(this.dir, "ca.pem");
  }

  answer(req, res) {
    this.requests.push(`${req.method} ${req.url}`);
    const body = this.files.get(req.url);
    if (body === undefined) {
      res.writeHead(404, { "Content-Type": "text/plain" }).end("not here");
      return;
    }
    res.writeHead(200, { "Content-Type": "application/octet-stream" }).end(body);
  }

  async stop() {
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(resolve));
    rmSync(this.dir, { recursive: true, force: true });
  }
}
