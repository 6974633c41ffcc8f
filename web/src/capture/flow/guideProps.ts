/** What the wizard hands the pre-capture guide. */
export interface GuideProps {
  complete: () => void; // the guide was completed or skipped
  exit: () => void; // the user left the guide: the flow is discarded
}
