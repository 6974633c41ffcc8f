// headphones.html
import { HeadphonesPage } from "../headphones/HeadphonesPage";
import { startDocument } from "../routing/startDocument";

startDocument({ headphones: HeadphonesPage });
