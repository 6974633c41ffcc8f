// Features (a folder of src/ each) meet only through the layers they all share: the sidecar
// client (api/), the native commands (native/), the common parts (shared/) and the system-wide
// controls (systemwide/). The folders that assemble the application (documents/, routing/,
// pages/) may import any feature; a feature importing another feature is refused.
import { dirname, relative, resolve, sep } from "node:path";

const sharedLayers = new Set(["api", "native", "shared", "systemwide", "testing"]);
const assembly = new Set(["documents", "routing", "pages"]);

function topFolder(srcRoot, file) {
  const rel = relative(srcRoot, file);
  if (rel.startsWith("..")) return null;
  const parts = rel.split(sep);
  return parts.length > 1 ? parts[0] : null; // files directly in src/ assemble the application
}

const rule = {
  meta: {
    type: "problem",
    docs: { description: "features import each other only through api/, native/, shared/ and systemwide/" },
    schema: [],
    messages: {
      crossing:
        "'{{from}}' may not import from the '{{to}}' feature: move what both need to api/, native/, shared/ or systemwide/.",
    },
  },
  create(context) {
    const file = context.filename;
    const marker = `${sep}src${sep}`;
    const at = file.lastIndexOf(marker);
    if (at < 0) return {};
    const srcRoot = file.slice(0, at + marker.length - 1);
    const from = topFolder(srcRoot, file);
    if (from === null || sharedLayers.has(from) || assembly.has(from)) return {};

    function check(node, source) {
      if (typeof source !== "string" || !source.startsWith(".")) return;
      const to = topFolder(srcRoot, resolve(dirname(file), source));
      if (to === null || to === from || sharedLayers.has(to)) return;
      context.report({ node, messageId: "crossing", data: { from, to } });
    }
    return {
      ImportDeclaration: (node) => check(node, node.source.value),
      ExportNamedDeclaration: (node) => node.source && check(node, node.source.value),
      ExportAllDeclaration: (node) => check(node, node.source.value),
      ImportExpression: (node) => node.source.type === "Literal" && check(node, node.source.value),
    };
  },
};

export default { rules: { "feature-boundary": rule } };
