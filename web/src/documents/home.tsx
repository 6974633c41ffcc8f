// index.html: the home page, and any address the shell answers with the start page.
import { HomePage } from "../pages/home/HomePage";
import { startDocument } from "../routing/startDocument";

startDocument({ home: HomePage });
