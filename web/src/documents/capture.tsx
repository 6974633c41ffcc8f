// capture.html
import { CapturePage } from "../capture/CapturePage";
import { startDocument } from "../routing/startDocument";

startDocument({ capture: CapturePage });
