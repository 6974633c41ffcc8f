import js from "@eslint/js";
import tseslint from "typescript-eslint";
import globals from "globals";
import reactHooks from "eslint-plugin-react-hooks";
import nodePlugin from "eslint-plugin-n";
import sonmerith from "./lint/plugin.js";

// Sidecar answers and addresses are shown as text only: markup injection is banned outright.
const noRawHtml = [
  "error",
  { selector: "JSXAttribute[name.name='dangerouslySetInnerHTML']", message: "Render text, never HTML." },
  { selector: "MemberExpression[property.name='innerHTML']", message: "Render text, never HTML." },
  { selector: "MemberExpression[property.name='outerHTML']", message: "Render text, never HTML." },
  { selector: "CallExpression[callee.property.name='insertAdjacentHTML']", message: "Render text, never HTML." },
];

// Native commands are reached through their typed functions in src/native/commands.ts; the
// untyped `invoke` is for the native folder only.
const noRawInvoke = [
  "error",
  {
    patterns: [
      {
        regex: "(^|/)native/bridge$",
        importNames: ["invoke"],
        message: "Call the command's typed function in native/commands instead of invoke.",
      },
    ],
  },
];

export default tseslint.config(
  // lint/fixtures/ holds planted faults for the rules' own test (lint/rules.test.mjs).
  { ignores: ["dist/", "node_modules/", "test-results/", "lint/fixtures/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { "react-hooks": reactHooks, sonmerith },
    rules: {
      "no-restricted-syntax": noRawHtml,
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  {
    // A feature reaches another only through the layers every feature shares; journeys that
    // cross pages are tested from the page that starts them.
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/**/*.test.{ts,tsx}"],
    rules: { "sonmerith/feature-boundary": "error" },
  },
  {
    // One-way dependencies: no cycles, and no product file that reaches test code.
    files: ["src/**/*.{ts,tsx}"],
    rules: { "sonmerith/no-cycle": "error", "sonmerith/test-support": "error" },
  },
  {
    files: ["**/*.{ts,tsx}"],
    ignores: ["src/native/**"],
    rules: { "no-restricted-imports": noRawInvoke },
  },
  {
    files: ["**/*.{js,mjs}"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
    rules: { "no-restricted-syntax": noRawHtml },
  },
  {
    // The tooling's own scripts (this file, lint/, browser/) run on Node.js itself, on the
    // oldest one the set-up admits: package.json's engines, as scripts/install-deps checks it.
    // Nothing newer than that, neither a built-in nor syntax, or the test command stops there.
    files: ["**/*.{js,mjs}"],
    plugins: { n: nodePlugin },
    rules: {
      // node:test's describe runs on Node.js 18.6 on (the plugin dates it from when it became
      // stable); the storages and the paint observer are only ever the browser's, inside a
      // page's evaluate.
      "n/no-unsupported-features/node-builtins": [
        "error",
        {
          allowExperimental: true,
          ignores: ["test.describe", "localStorage", "sessionStorage", "PerformanceObserver"],
        },
      ],
      "n/no-unsupported-features/es-builtins": "error",
      "n/no-unsupported-features/es-syntax": "error",
    },
  },
);
