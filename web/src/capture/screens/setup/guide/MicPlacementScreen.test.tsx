import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { setupScreens } from "..";
import { screenProps } from "../testing/setupTestRig";
import { MicPlacementScreen } from "./MicPlacementScreen";
import { PLACEMENT_DESCRIPTION } from "./PlacementIllustration";

describe("place your mic", () => {
  it("shows the placement and goes forward on Start", () => {
    const props = screenProps({ screen: "1.1" });
    render(<MicPlacementScreen {...props} />);
    expect(screen.getByRole("heading").textContent).toBe("Place your mic");
    expect(screen.getByText("where your head sits").parentElement?.textContent).toBe(
      "Put it where your head sits when you mix — ear height.",
    );
    expect(screen.getByText("straight up").parentElement?.textContent).toBe(
      "Point it straight up — never at the speakers. Keep it that way every sweep.",
    );
    const drawing = screen.getByRole("img", { name: "Mic placement" });
    expect(drawing.querySelector("desc")?.textContent).toBe(PLACEMENT_DESCRIPTION);
    for (const label of ["ceiling", "ear height", "points straight up", "measurement mic", "not at the speakers"]) {
      expect(screen.getByText(label)).toBeTruthy();
    }
    expect(screen.getByText("~10 min")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Start →" }));
    expect(props.forward).toHaveBeenCalledTimes(1);
  });
});

describe("set-up screen map", () => {
  it("covers the set-up screens from 1.1 to 1.6 and nothing else", () => {
    expect(Object.keys(setupScreens).sort()).toEqual(["1.1", "1.2", "1.3", "1.3b", "1.4", "1.5", "1.6"]);
  });
});
