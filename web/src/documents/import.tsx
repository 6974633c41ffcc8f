// import.html
import { ImportPage } from "../import/ImportPage";
import { startDocument } from "../routing/startDocument";

startDocument({ import: ImportPage });
