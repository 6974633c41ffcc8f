// 404.html and _not-found.html: the not-found page, which every document carries anyway.
import { startDocument } from "../routing/startDocument";

startDocument({});
