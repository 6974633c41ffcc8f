// The measurement wizard on "/capture": guide, eight setup screens, three positions and the
// qualification, one screen at a time. The screens themselves are handed in, keyed by id.

import type { ComponentType } from "react";
import { ConfirmDialog } from "../shared/ConfirmDialog";
import { useStepFocus } from "../shared/focusMove";
import "./capture.css";
import { CaptureErrorView } from "./frame/CaptureErrorView";
import { CaptureHeader } from "./frame/CaptureHeader";
import { PlaceholderGuide, PlaceholderScreen } from "./frame/Placeholders";
import type { ScreenId } from "./flow/flowState";
import type { GuideProps } from "./flow/guideProps";
import type { ScreenProps } from "./flow/screenProps";
import { useCaptureFlow } from "./flow/useCaptureFlow";

export interface NativeCaptureFlowProps {
  screens: Partial<Record<ScreenId, ComponentType<ScreenProps>>>;
  guide?: ComponentType<GuideProps>;
}

export function NativeCaptureFlow({ screens, guide: Guide = PlaceholderGuide }: NativeCaptureFlowProps) {
  const capture = useCaptureFlow();
  const { flow, view } = capture;
  const Screen = screens[flow.screen] ?? PlaceholderScreen;
  // Every step replaces the controls under the focus: it moves to the new step's heading, which
  // says where the user now is, and from where Tab goes on into the step.
  const stepRoot = useStepFocus<HTMLDivElement>(view === "screen" ? `screen:${flow.screen}` : view);

  let body;
  if (view === "error") {
    body = (
      <CaptureErrorView
        message={capture.error ?? ""}
        onTryAgain={capture.tryAgain}
        onLeave={capture.screenProps.cancel}
      />
    );
  } else if (view === "starting") {
    body = <main className="center-screen">Starting…</main>;
  } else if (view === "guide") {
    body = <Guide complete={capture.completeGuide} exit={capture.discard} />;
  } else {
    body = (
      <>
        <CaptureHeader screen={flow.screen} onCancel={capture.screenProps.cancel} />
        <div className="capture-body">
          {/* Keyed by screen: every visit starts afresh, nothing carries over from the last screen. */}
          <Screen key={flow.screen} {...capture.screenProps} />
        </div>
      </>
    );
  }

  return (
    <div className="page capture-page" data-route="capture" ref={stepRoot}>
      {body}
      <ConfirmDialog
        open={capture.cancelOpen}
        title="Cancel this capture?"
        message="Any captured positions will be discarded."
        actions={[
          { label: "Keep going", variant: "ghost", onClick: capture.keepGoing },
          { label: "Discard capture", variant: "danger", onClick: capture.discard },
        ]}
      />
    </div>
  );
}
