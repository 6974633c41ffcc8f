// Screen "1.2": the output that drives the speakers, the mic's input, and the channels of each.

import type { ScreenProps } from "../../../flow/screenProps";
import { TIP_MIC_CHANNEL } from "../../../../shared/tips";
import { Tooltip } from "../../../../shared/tooltips";
import { allUnsuitable, channelLabel, deviceOptionLabel, type AudioDevice, type DeviceKind } from "./deviceRules";
import { useDeviceChoice } from "./useDeviceChoice";
import "../setup.css";

function DeviceSelect({
  label,
  kind,
  devices,
  value,
  onChange,
}: {
  label: string;
  kind: DeviceKind;
  devices: AudioDevice[];
  value: string;
  onChange: (id: string) => void;
}) {
  const suitable = devices.filter((d) => d.suitable);
  const other = devices.filter((d) => !d.suitable);
  const chosen = devices.find((d) => d.id === value);
  // A closed list shows as much of the chosen entry as its width allows, which cuts a long
  // reason short; the reason a chosen device is not recommended is shown in full under it.
  const reason = chosen && !chosen.suitable && chosen.reason ? chosen.reason : null;
  return (
    <label className="setup-field">
      <span>{label}</span>
      <select
        className="input-field"
        value={value}
        title={chosen ? deviceOptionLabel(chosen, kind) : undefined}
        onChange={(e) => onChange(e.target.value)}
      >
        <option value="">Select…</option>
        {suitable.length > 0 && (
          <optgroup label="Suitable">
            {suitable.map((d) => (
              <option key={d.id} value={d.id}>
                {deviceOptionLabel(d, kind)}
              </option>
            ))}
          </optgroup>
        )}
        {other.length > 0 && (
          <optgroup label="Not recommended">
            {other.map((d) => (
              <option key={d.id} value={d.id}>
                {deviceOptionLabel(d, kind)}
              </option>
            ))}
          </optgroup>
        )}
      </select>
      {reason !== null && (
        <span className="setup-small setup-device-reason" data-testid={`${kind}-reason`}>
          {reason}
        </span>
      )}
    </label>
  );
}

function ChannelSelect({
  label,
  count,
  value,
  disabled,
  onChange,
}: {
  label: string;
  count: number;
  value: number;
  disabled: boolean;
  onChange: (channel: number) => void;
}) {
  return (
    <label className="setup-field">
      <span>{label}</span>
      <select
        className="input-field"
        value={value}
        disabled={disabled}
        onChange={(e) => onChange(Number(e.target.value))}
      >
        {Array.from({ length: count }, (_, channel) => (
          <option key={channel} value={channel}>
            {channelLabel(channel)}
          </option>
        ))}
      </select>
    </label>
  );
}

export function DeviceChoiceScreen({ update, forward, back }: ScreenProps) {
  const choice = useDeviceChoice();
  const { lists, counts, channels } = choice;
  const chosen = (list: AudioDevice[], id: string) => list.find((d) => d.id === id);
  const input = chosen(lists.inputs, choice.inputId);
  const output = chosen(lists.outputs, choice.outputId);
  const anyChosen = choice.inputId !== "" || choice.outputId !== "";
  const unsuitablePair = input !== undefined && output !== undefined && (!input.suitable || !output.suitable);
  const builtInOnly =
    !choice.loading && choice.listError === null && (allUnsuitable(lists.inputs) || allUnsuitable(lists.outputs));

  const next = () => {
    if (!choice.ready) return;
    update({
      inputDeviceId: choice.inputId,
      outputDeviceId: choice.outputId,
      inputChannel: channels.inputChannel,
      outputChannelL: channels.outputChannelL,
      outputChannelR: channels.outputChannelR,
    });
    forward();
  };

  return (
    <div className="setup-screen">
      <h2 className="setup-title">Pick your interface</h2>
      <p className="setup-line">
        <em>Same interface</em> for in and out — clean playback + a real measurement input.
      </p>

      {choice.listError !== null && (
        <div className="setup-panel setup-panel-amber setup-row" role="alert">
          <span>{choice.listError}</span>
          <button type="button" className="btn-secondary" onClick={choice.retryListing}>
            Try again
          </button>
        </div>
      )}

      <div className="setup-row">
        <DeviceSelect
          label="Output (to speakers)"
          kind="output"
          devices={lists.outputs}
          value={choice.outputId}
          onChange={choice.setOutputId}
        />
        <DeviceSelect
          label="Input (mic)"
          kind="input"
          devices={lists.inputs}
          value={choice.inputId}
          onChange={choice.setInputId}
        />
      </div>

      {anyChosen && (
        <section className="panel-inset" aria-label="Channel routing">
          <div className="setup-row">
            <strong>Channel routing</strong>
            <span className="setup-small" data-testid="routing-status" style={{ marginLeft: "auto" }}>
              {choice.detecting
                ? "Detecting channels…"
                : counts
                  ? `Detected: ${counts.inputs} in / ${counts.outputs} out`
                  : ""}
            </span>
          </div>
          <div className="setup-row">
            <Tooltip label={TIP_MIC_CHANNEL} wrapperClassName="relative setup-field">
              <ChannelSelect
                label="Mic input channel"
                count={counts?.inputs ?? 1}
                value={channels.inputChannel}
                disabled={counts === null || counts.inputs === 1}
                onChange={(inputChannel) => choice.setChannels({ inputChannel })}
              />
            </Tooltip>
            <ChannelSelect
              label="Speaker L output"
              count={counts?.outputs ?? 2}
              value={channels.outputChannelL}
              disabled={false}
              onChange={(outputChannelL) => choice.setChannels({ outputChannelL })}
            />
            <ChannelSelect
              label="Speaker R output"
              count={counts?.outputs ?? 2}
              value={channels.outputChannelR}
              disabled={false}
              onChange={(outputChannelR) => choice.setChannels({ outputChannelR })}
            />
          </div>
          {counts?.inputs === 1 && (
            <p className="setup-small">Chrome gives one mic channel here — channel pick isn't available.</p>
          )}
          {channels.outputChannelL === channels.outputChannelR && (
            <p className="setup-warn">L and R must use different output channels.</p>
          )}
        </section>
      )}

      {builtInOnly && (
        <div className="setup-panel setup-panel-amber">
          <em>Your laptop's built-in audio won't work.</em> Connect a USB interface (Scarlett, Apollo, …) and reopen
          this screen — built-in mics and AirPods can't make a calibrated measurement.
        </div>
      )}

      {unsuitablePair && (
        <div className="setup-panel setup-panel-amber">
          <em>This device isn't recommended</em> — you can continue, but results will be unreliable.
        </div>
      )}

      {choice.ready && <p className="setup-good">✓ Ready</p>}

      <div className="setup-nav">
        <button type="button" className="btn-secondary" onClick={back}>
          ← Back
        </button>
        <button type="button" className="btn-primary" disabled={!choice.ready} onClick={next}>
          Next →
        </button>
      </div>
    </div>
  );
}
