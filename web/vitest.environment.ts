// jsdom, with the abort signals of the same realm as fetch and Request, as in a browser.
//
// jsdom brings its own AbortController and AbortSignal but no fetch, so a jsdom page would pair
// jsdom's signals with Node's Request; the router makes one Request per navigation with such a
// signal. Whether Node's Request takes a signal of another realm depends on the undici Node was
// built with: the one bundled with upstream builds lets it through, a distribution's own (Debian
// 13's nodejs) refuses it with "Expected signal ... to be an instance of AbortSignal", and every
// navigation then throws. With Node's own AbortController and AbortSignal there is one realm,
// whatever the build. Nothing here hands a signal to a jsdom API.
import type { Environment } from "vitest/environments";
import { builtinEnvironments } from "vitest/environments";

const jsdom = builtinEnvironments.jsdom;

const environment: Environment = {
  name: "jsdom-node-abort",
  transformMode: "web",
  async setup(global: Record<string, unknown>, options) {
    const own = { AbortController: global.AbortController, AbortSignal: global.AbortSignal };
    const page = await jsdom.setup(global, options);
    // jsdom's globals take assignments over their own values; its teardown puts Node's back.
    Object.assign(global, own);
    return page;
  },
};

export default environment;
