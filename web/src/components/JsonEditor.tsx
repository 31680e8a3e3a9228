// The JSON and script editor every form uses. The editor library loads with its first use,
// so it stays out of the first page's scripts; until then a box of the same height holds
// its place.
import { lazy, Suspense } from "react";
import { cssHeight, minHeightForRows } from "./editor/logic";
import type { JsonEditorProps } from "./editor/props";

export type { JsonEditorProps } from "./editor/props";

const CodeEditor = lazy(() => import("./editor/CodeEditor"));

export function JsonEditor(props: JsonEditorProps) {
  const height = cssHeight(props.height);
  const placeholder = (
    <div className="rounded-control border border-input"
      style={{ height, minHeight: height ? undefined : minHeightForRows(props.rows ?? 3) }} />
  );
  return (
    <Suspense fallback={placeholder}>
      <CodeEditor {...props} />
    </Suspense>
  );
}
