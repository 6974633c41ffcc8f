// The page's side of the sidecar start-up: learns the sidecar's base address from the shell's
// events and commands and shows where start-up stands. Once ready, nothing changes it again.
const bridge = window.sonmerith;
const POLL_MS = 2000;
const GIVE_UP_MS = 360000;

let boot = { phase: "starting" };

const render = () => {
  const gate = document.getElementById("gate");
  gate.dataset.phase = boot.phase;
  document.getElementById("starting").hidden = boot.phase !== "starting";
  document.getElementById("error").hidden = boot.phase !== "error";
  document.getElementById("ready").hidden = boot.phase !== "ready";
  if (boot.phase === "error") document.getElementById("error-message").textContent = boot.message;
  if (boot.phase === "ready") document.getElementById("engine-base").textContent = boot.base;
};

const change = (next) => {
  if (boot.phase === "ready") return;
  boot = next;
  render();
};

const askReady = async () => {
  try {
    if (await bridge.invoke("engine_ready", {})) {
      const base = await bridge.invoke("get_engine_url", {});
      change({ phase: "ready", base });
    }
  } catch {
    // a failed query is asked again on the next tick
  }
};

const watch = async () => {
  try {
    await bridge.listen("engine-ready", (event) => change({ phase: "ready", base: event.payload }));
    await bridge.listen("engine-error", (event) => change({ phase: "error", message: event.payload }));
  } catch (error) {
    change({ phase: "error", message: `Could not watch the engine startup: ${error}` });
    return;
  }
  await askReady();
  if (boot.phase !== "starting") return;
  const started = Date.now();
  const timer = setInterval(async () => {
    if (boot.phase !== "starting") {
      clearInterval(timer);
      return;
    }
    await askReady();
    if (boot.phase === "starting" && Date.now() - started > GIVE_UP_MS) {
      clearInterval(timer);
      change({ phase: "error", message: "The audio engine did not report in. Quit Sonmerith fully and open it again." });
    }
  }, POLL_MS);
};

render();
if (bridge) watch();
