// The project's own lint rules, as one plugin ("sonmerith/…").
import featureBoundary from "./featureBoundary.js";
import noCycle from "./noCycle.js";
import testSupport from "./testSupport.js";

export default {
  rules: { "feature-boundary": featureBoundary, "no-cycle": noCycle, "test-support": testSupport },
};
