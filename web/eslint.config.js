import js from "@eslint/js";
import tseslint from "typescript-eslint";
import globals from "globals";

// Sidecar answers and addresses are shown as text only: markup injection is banned outright.
const noRawHtml = [
  "error",
  { selector: "JSXAttribute[name.name='dangerouslySetInnerHTML']", message: "Render text, never HTML." },
  { selector: "MemberExpression[property.name='innerHTML']", message: "Render text, never HTML." },
  { selector: "MemberExpression[property.name='outerHTML']", message: "Render text, never HTML." },
  { selector: "CallExpression[callee.property.name='insertAdjacentHTML']", message: "Render text, never HTML." },
];

export default tseslint.config(
  { ignores: ["dist/", "node_modules/", "test-results/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    rules: { "no-restricted-syntax": noRawHtml },
  },
  {
    files: ["**/*.{js,mjs}"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
    rules: { "no-restricted-syntax": noRawHtml },
  },
);
