// The shell's GUI tests load this page with "?case=<name>" and read what it reports through
// the "report" command. Without a case the page just shows itself.
const bridge = window.sonmerith;
const scenario = new URLSearchParams(location.search).get("case");

const settle = async (promise) => {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, value: error instanceof Error ? `${error.name}` : error };
  }
};

const report = (body) => bridge.invoke("report", body);

const scenarios = {
  async page() {
    await report({ page: document.getElementById("page").dataset.page, path: location.pathname });
  },

  async invoke() {
    await report({
      echo: await settle(bridge.invoke("echo", { text: "hello \u2014 \"quoted\" </script>" })),
      fail: await settle(bridge.invoke("fail", {})),
      unknown: await settle(bridge.invoke("no_such_command", {})),
      version: await settle(bridge.invoke("app.version", {})),
      close: await settle(bridge.invoke("window.close", {})),
      title: await settle(bridge.invoke("window.title", {})),
      listen_without_event: await settle(bridge.invoke("event.listen", {})),
      opener_refused: await settle(bridge.invoke("shell.open", { address: "https://elsewhere.example/" })),
    });
  },

  async channel() {
    const got = [];
    let all;
    const done = new Promise((resolve) => { all = resolve; });
    const channel = bridge.channel((message) => {
      got.push(message);
      if (got.length === 200) all();
    });
    const answer = await bridge.invoke("stream", { on_message: channel, count: 200 });
    await done;
    await report({ answer, got });
  },

  async events() {
    const ready = [];
    const ticks = [];
    await bridge.listen("engine-ready", (event) => ready.push(event.payload));
    let three;
    const done = new Promise((resolve) => { three = resolve; });
    const stop = await bridge.listen("tick", (event) => {
      ticks.push(event.payload);
      if (ticks.length === 3) three();
    });
    await bridge.invoke("tick", {});
    await done;
    await stop();
    await report({ ready, ticks });
  },

  async fetch() {
    const text = async (port) => {
      const response = await fetch(`http://127.0.0.1:${port}/probe`);
      return response.text();
    };
    await report({ allowed: await settle(text(8002)), blocked: await settle(text(8012)) });
  },

  async flood() {
    // The level meters' traffic of a long while, as fast as it goes: half the answers are the
    // meters of a silent stream, the same text every time, answered on the UI thread; the other
    // half name their call and carry a block of samples, answered from another thread. The page
    // draws every frame meanwhile, and the native side keeps sending events.
    const query = new URLSearchParams(location.search);
    const total = Number(query.get("answers"));
    const samples = Number(query.get("samples"));
    const note = "\u2014 \"quoted\" </script>";
    const swatch = document.getElementById("swatch");
    swatch.classList.add("moving");
    let frames = 0;
    const draw = () => {
      frames += 1;
      swatch.style.opacity = String(0.5 + 0.5 * Math.abs(Math.sin(frames / 10)));
      requestAnimationFrame(draw);
    };
    requestAnimationFrame(draw);
    let ticks = 0;
    await bridge.listen("tick", () => {
      ticks += 1;
    });
    const silent = (answer) =>
      answer?.in_l === 0 && answer.in_r === 0 && answer.out_l === 0 && answer.out_r === 0 && answer.note === note &&
      !("n" in answer);
    const named = (answer, n) =>
      answer?.n === n && answer.in_l === 0.25 && answer.note === note && answer.samples?.length === samples;
    let next = 0;
    let right = 0;
    const wrong = [];
    const caller = async () => {
      while (next < total) {
        const n = next;
        next += 1;
        try {
          const answer = await bridge.invoke(n % 2 === 0 ? "meter" : "meter_later", { n });
          if (n % 2 === 0 ? silent(answer) : named(answer, n)) right += 1;
          else if (wrong.length < 5) wrong.push({ n, answer });
        } catch (error) {
          if (wrong.length < 5) wrong.push({ n, error: String(error) });
        }
      }
    };
    // Several calls on their way at once, as a page with a few polls has.
    await Promise.all(Array.from({ length: 8 }, caller));
    await report({ total, right, wrong, ticks, frames });
  },

  async deep() {
    // Arguments nested to the shell's bound, one level past it, and far past it: ten thousand
    // levels, about as deep as the page's own JSON writer goes (it gives up before fifty
    // thousand, which only the native side's reader is tested with).
    const nested = (depth) => {
      let value = 1;
      for (let level = 0; level < depth; level += 1) value = [value];
      return value;
    };
    await report({
      at_bound: await settle(bridge.invoke("probe", { flat: 1, deep: nested(512) })),
      one_over: await settle(bridge.invoke("probe", { flat: 1, deep: nested(513) })),
      far_over: await settle(bridge.invoke("probe", { flat: 1, deep: nested(10000) })),
      after: await settle(bridge.invoke("probe", { flat: 1 })),
    });
  },

  async frame() {
    // A frame of the app's own pages, given the message handler as every frame is: whatever it
    // posts, nothing may reach the native side.
    const heard = new Promise((resolve) => window.addEventListener("message", (event) => resolve(event.data)));
    const frame = document.createElement("iframe");
    frame.src = "/nested/?case=frame_probe";
    document.body.appendChild(frame);
    const outcomes = await heard;
    await report({ frame: outcomes, main: await settle(bridge.invoke("frame_probe", { from: "main" })) });
  },

  async frame_probe() {
    const handler = window.webkit.messageHandlers.sonmerith;
    const post = async (text) => {
      try {
        return { resolved: String(await handler.postMessage(text)) };
      } catch (error) {
        return { rejected: String(error?.message ?? error) };
      }
    };
    const message = JSON.stringify({ command: "frame_probe", args: { from: "frame" } });
    parent.postMessage(
      {
        bridge: typeof window.sonmerith,
        plain: await post(message),
        guessed: await post("0".repeat(32) + message),
      },
      "*",
    );
  },

  async opener() {
    // An opener that takes its time: the page goes on being answered meanwhile, and the open
    // is answered once the opener has ended.
    const opening = settle(bridge.invoke("shell.open", { address: "https://sonmerith.example/guide" }));
    const meanwhile = [];
    for (let n = 0; n < 5; n += 1) meanwhile.push(await settle(bridge.invoke("app.version", {})));
    await bridge.invoke("opener_may_end", {});
    await report({
      meanwhile,
      opened: await opening,
      failed: await settle(bridge.invoke("shell.open", { address: "https://sonmerith.example/fail" })),
    });
  },

  async long_address() {
    // A release page's link a mebibyte long, in the scope: refused without harm, and the page
    // goes on being answered; one exactly at the shell's bound is opened.
    const bound = Number(new URLSearchParams(location.search).get("bound"));
    const base = "https://sonmerith.example/";
    const long = base + "p".repeat(1 << 20);
    const refused = await settle(bridge.invoke("shell.open", { address: long }));
    await report({
      refused_ok: refused.ok,
      refused_text: refused.value === `address not allowed by the opener scope: ${long}`,
      refused_seen: typeof refused.value === "string" ? [refused.value.length, refused.value.slice(0, 80)] : String(refused.value),
      at_bound: await settle(bridge.invoke("shell.open", { address: base + "q".repeat(bound - base.length) })),
      after: await settle(bridge.invoke("app.version", {})),
    });
  },

  async revive() {
    // One document of a window whose page process the test ends: it hears the kept start-up
    // event, reads what the native side holds now, and says it is up.
    const ready = await new Promise((resolve) => {
      bridge.listen("engine-ready", (event) => resolve(event.payload));
    });
    const state = await bridge.invoke("native_state", {});
    await bridge.invoke("alive", { ready, state });
  },

  async away() {
    // A frame and a navigation to another origin: neither may load.
    const frame = document.createElement("iframe");
    frame.src = "http://127.0.0.1:8002/frame";
    document.body.appendChild(frame);
    location.href = "http://127.0.0.1:8002/away";
    setTimeout(() => report({ href: location.href }), 1500);
  },
};

if (scenario && scenarios[scenario]) {
  scenarios[scenario]().catch((error) => report({ error: String(error) }));
}
