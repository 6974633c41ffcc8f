// audition.html
import { AuditionPage } from "../audition/AuditionPage";
import { startDocument } from "../routing/startDocument";

startDocument({ audition: AuditionPage });
