// Product code never reaches test code: no test framework (vitest, Testing Library) and no test
// support (a test file, or a file under a testing/ folder) is imported by a file the pages are
// built from. Test support lives in a testing/ folder or is named as a test.
import { dirname, resolve } from "node:path";
import { isTestSupport } from "./srcLayout.js";

const FRAMEWORKS = [/^vitest(\/|$)/, /^@vitest\//, /^@testing-library\//];

const rule = {
  meta: {
    type: "problem",
    docs: { description: "product files import no test framework and no test support" },
    schema: [],
    messages: {
      framework: "'{{source}}' is a test framework: only test files and testing/ folders may import it.",
      support: "'{{source}}' is test support: only test files and testing/ folders may import it.",
    },
  },
  create(context) {
    const file = context.filename;
    if (isTestSupport(file)) return {};

    function check(node, source) {
      if (typeof source !== "string") return;
      if (FRAMEWORKS.some((pattern) => pattern.test(source))) {
        context.report({ node, messageId: "framework", data: { source } });
      } else if (source.startsWith(".") && isTestSupport(resolve(dirname(file), source))) {
        context.report({ node, messageId: "support", data: { source } });
      }
    }
    return {
      ImportDeclaration: (node) => check(node, node.source.value),
      ExportNamedDeclaration: (node) => node.source && check(node, node.source.value),
      ExportAllDeclaration: (node) => check(node, node.source.value),
      ImportExpression: (node) => node.source.type === "Literal" && check(node, node.source.value),
    };
  },
};

export default rule;
