// A long identifier (a model name such as "claude-sonnet-4-5-20250929") that may wrap in a narrow
// column: only after its separators, never in the middle of one of its parts.
import { Fragment } from "react";

/** The name's parts, each ending with the separator after it. */
export function nameParts(text: string): string[] {
  return text.split(/(?<=[-/._:@])/).filter((part) => part !== "");
}

export function BreakableName({ text }: { text: string }) {
  return (
    <>
      {nameParts(text).map((part, i) => (
        <Fragment key={i}>
          {i > 0 ? <wbr /> : null}
          <span className="whitespace-nowrap">{part}</span>
        </Fragment>
      ))}
    </>
  );
}
