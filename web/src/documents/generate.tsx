// generate.html
import { GenerateRoute } from "../routing/GenerateRoute";
import { startDocument } from "../routing/startDocument";

startDocument({ generate: GenerateRoute });
