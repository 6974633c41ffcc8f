export interface SwitchProps {
  label: string;
  checked: boolean;
  disabled?: boolean;
  onToggle(): void;
}

/** An on/off switch that reports its state to assistive technology. */
export function Switch({ label, checked, disabled = false, onToggle }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      className={`settings-switch${checked ? " on" : ""}`}
      onClick={onToggle}
    >
      <span className="settings-switch-knob" />
    </button>
  );
}

export function SwitchRow({ title, lines, ...props }: SwitchProps & { title: string; lines: string[] }) {
  return (
    <div className="settings-row">
      <div className="settings-row-text">
        <div className="settings-row-title">{title}</div>
        {lines.map((line, i) => (
          <div key={i} className="settings-row-line">
            {line}
          </div>
        ))}
      </div>
      <Switch {...props} />
    </div>
  );
}
