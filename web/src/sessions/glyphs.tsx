// Marks of the transcripts that the default fonts of many Linux desktops do not carry (they
// show as empty boxes there): drawn here, in the text's own colour and size.
const mark = "inline-block shrink-0 align-[-0.1em]";

/** A step's glyph: the record mark and the output connector drawn, any other glyph as text. */
export function StepGlyph({ text }: { text: string }) {
  if (text === "⎿") {
    return (
      <svg width="0.8em" height="1em" viewBox="0 0 10 12" aria-hidden="true" className={mark} data-mark="connector">
        <path d="M3 0V7.5H10" fill="none" stroke="currentColor" strokeWidth="1.2" />
      </svg>
    );
  }
  if (text !== "⏺") return <>{text}</>;
  return (
    <svg width="0.8em" height="0.8em" viewBox="0 0 10 10" aria-hidden="true" className={mark}>
      <circle cx="5" cy="5" r="3.6" fill="currentColor" />
    </svg>
  );
}

/** The stopwatch before a duration. */
export function StopwatchMark() {
  return (
    <svg width="1em" height="1em" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round"
      aria-hidden="true" className={mark}>
      <circle cx="12" cy="13.5" r="7.5" />
      <path d="M12 13.5V9.5M10 2.5h4M18.5 6.5l1.5-1.5" />
    </svg>
  );
}
