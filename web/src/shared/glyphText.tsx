// A label drawn with a symbol before or after its words ("▶  Create Correction", "Use ▶"): the
// symbol stays drawn, exactly where it was, but is kept out of what assistive technology reads,
// which hears the words alone.

const LEADING = /^(\p{Extended_Pictographic}\uFE0F?|[▶■⏸▸▾›])(\s+)([\s\S]*)$/u;
const TRAILING = /^([\s\S]*?)(\s+)(\p{Extended_Pictographic}\uFE0F?|[▶■⏸▸▾›])$/u;

export function GlyphText({ text }: { text: string }) {
  const before = LEADING.exec(text);
  if (before) {
    return (
      <>
        <span aria-hidden="true">{before[1]}</span>
        {before[2]}
        {before[3]}
      </>
    );
  }
  const after = TRAILING.exec(text);
  if (after) {
    return (
      <>
        {after[1]}
        {after[2]}
        <span aria-hidden="true">{after[3]}</span>
      </>
    );
  }
  return <>{text}</>;
}
