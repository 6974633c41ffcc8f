// Features (a folder of src/ each) meet only through the layers they all share: the sidecar
// client (api/), the native commands (native/), the common parts (shared/) and the system-wide
// controls (systemwide/). The folders that assemble the application (documents/, routing/,
// pages/) may import any feature; a feature importing another feature is refused, and so is a
// shared layer importing any feature: what a shared layer needs of a page belongs below it.
import { dirname, resolve } from "node:path";
import { assembly, sharedLayers, srcRootOf, topFolder } from "./srcLayout.js";

const rule = {
  meta: {
    type: "problem",
    docs: { description: "features import each other only through api/, native/, shared/ and systemwide/" },
    schema: [],
    messages: {
      crossing:
        "'{{from}}' may not import from the '{{to}}' feature: move what both need to api/, native/, shared/ or systemwide/.",
      upward:
        "The shared layer '{{from}}' may not import from '{{to}}': the features build on it, not the other way round.",
    },
  },
  create(context) {
    const file = context.filename;
    const srcRoot = srcRootOf(file);
    if (srcRoot === null) return {};
    const from = topFolder(srcRoot, file);
    if (from === null || assembly.has(from)) return {};
    const shared = sharedLayers.has(from);

    function check(node, source) {
      if (typeof source !== "string" || !source.startsWith(".")) return;
      const to = topFolder(srcRoot, resolve(dirname(file), source));
      if (to === null || to === from || sharedLayers.has(to)) return;
      context.report({ node, messageId: shared ? "upward" : "crossing", data: { from, to } });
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
