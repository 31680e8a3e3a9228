// The code editor itself. Loaded on demand (see JsonEditor.tsx): the editor library is the
// largest piece of the interface and the first page never needs it.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { basicSetup } from "codemirror";
import { Annotation, Compartment, EditorSelection, EditorState, type Extension } from "@codemirror/state";
import { EditorView, placeholder as placeholderExt } from "@codemirror/view";
import { json } from "@codemirror/lang-json";
import { javascript } from "@codemirror/lang-javascript";
import { tomlLanguage } from "./toml";
import { markdownLanguage } from "./markdown";
import { linter, type Diagnostic } from "@codemirror/lint";
import { oneDark } from "@codemirror/theme-one-dark";
import { toast } from "../toast";
import { Button, cx } from "../ui";
import { cssHeight, formatJson, mapCursor, minHeightForRows, minimalReplacement, validateJsonObject } from "./logic";
import type { JsonEditorProps } from "./props";

// Marks a replacement that came from the `value` property, so it is not echoed to onChange.
const fromOutside = Annotation.define<boolean>();

function frameTheme(minHeight: string | undefined, height: string | undefined, fill: boolean): Extension {
  return EditorView.theme({
    "&": { fontSize: "14px", height: fill ? "100%" : (height ?? "auto"), minHeight: minHeight ?? "auto" },
    "&.cm-focused": { outline: "none" },
    // The page's code font, from the frame's font-mono class (the library sets a bare monospace here).
    ".cm-scroller": { fontFamily: "inherit", overflow: "auto" },
    ".cm-content": { minHeight: minHeight ?? "auto" },
    // The library's own selection rules (light, and the dark theme's) name the selection layer and
    // the editor's theme class; these name as many, so the accent tint is the one drawn.
    "&.cm-editor .cm-selectionLayer .cm-selectionBackground, &.cm-editor.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, & .cm-content ::selection":
      { backgroundColor: "color-mix(in srgb, var(--action-bg) 28%, transparent)" },
    ".cm-activeLine": { backgroundColor: "color-mix(in srgb, var(--action-bg) 7%, transparent)" },
  });
}

export default function CodeEditor({
  id, ariaLabel, value, onChange, placeholder, darkMode = false, rows = 3, showValidation = true,
  language = "json", height, readOnly = false,
}: JsonEditorProps) {
  const { t } = useTranslation();
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  // Read from inside the editor's callbacks, which outlive a render.
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  const tRef = useRef(t);
  tRef.current = t;
  const textRef = useRef(value);

  const fill = height === "100%";
  const heightCss = cssHeight(height);
  // Only the kind of height (filling the parent, a given one, or rows) builds the editor anew;
  // another value of a given height resizes it in place, so the user's undo history and cursor
  // stay.
  const heightMode = fill ? "fill" : heightCss ? "fixed" : "rows";
  const [sizing] = useState(() => new Compartment());
  const sizedFor = useRef(heightCss);
  const frame = () => frameTheme(heightCss ? undefined : `${minHeightForRows(rows)}px`, heightCss, fill);

  useEffect(() => {
    const validate = (v: EditorView): Diagnostic[] => {
      const problem = validateJsonObject(v.state.doc.toString());
      if (!problem) return [];
      const message =
        problem.kind === "notObject"
          ? tRef.current("jsonEditor.mustBeObject")
          : problem.message || tRef.current("jsonEditor.invalidJson");
      return [{ from: 0, to: v.state.doc.length, severity: "error", message }];
    };
    const extensions: Extension[] = [
      basicSetup,
      language === "javascript" ? javascript() : language === "toml" ? tomlLanguage : language === "markdown" ? markdownLanguage : json(),
      sizing.of(frame()),
      EditorView.contentAttributes.of({ "aria-label": ariaLabel ?? "", ...(id ? { id } : {}) }),
      EditorState.readOnly.of(readOnly),
      EditorView.editable.of(!readOnly),
      EditorView.updateListener.of((u) => {
        if (!u.docChanged) return;
        textRef.current = u.state.doc.toString();
        if (u.transactions.some((tr) => tr.annotation(fromOutside))) return;
        onChangeRef.current?.(textRef.current);
      }),
    ];
    if (placeholder) extensions.push(placeholderExt(placeholder));
    if (darkMode) extensions.push(oneDark);
    if (language === "markdown") extensions.push(EditorView.lineWrapping);
    if (language === "json" && showValidation) extensions.push(linter(validate, { delay: 250 }));
    const v = new EditorView({ state: EditorState.create({ doc: textRef.current, extensions }), parent: host.current! });
    view.current = v;
    sizedFor.current = heightCss;
    return () => {
      view.current = null;
      v.destroy();
    };
    // The text survives a rebuild through textRef; the callbacks are read through refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ariaLabel, darkMode, heightMode, showValidation, language, placeholder, readOnly, rows]);

  useEffect(() => {
    const v = view.current;
    if (!v || sizedFor.current === heightCss) return;
    sizedFor.current = heightCss;
    v.dispatch({ effects: sizing.reconfigure(frame()) });
    // The frame is read when the height changes; the build above applies the rest.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [heightCss]);

  useEffect(() => {
    const v = view.current;
    if (!v) return;
    const current = v.state.doc.toString();
    const change = minimalReplacement(current, value);
    if (!change) return;
    const changes = v.state.changes(change);
    const place = (pos: number) => mapCursor(pos, current, value, (p) => changes.mapPos(p));
    const selection = EditorSelection.create(
      v.state.selection.ranges.map((r) => EditorSelection.range(place(r.anchor), place(r.head))),
      v.state.selection.mainIndex,
    );
    v.dispatch({ changes, selection, annotations: fromOutside.of(true) });
  }, [value]);

  const format = () => {
    const v = view.current;
    if (!v) return;
    const result = formatJson(v.state.doc.toString());
    if (!result) return;
    if (!result.ok) {
      toast.error(t("common.formatError", { error: result.error }));
      return;
    }
    onChangeRef.current?.(result.text);
    toast.success(t("common.formatSuccess"));
  };

  return (
    <div className={cx("flex flex-col gap-2", fill && "h-full")}>
      <div ref={host} data-json-editor=""
        onClick={() => view.current?.focus()}
        className={cx(
          "overflow-hidden rounded-control border border-input font-mono focus-within:border-[var(--action-bg)]",
          fill && "min-h-0 flex-1",
        )} />
      {language === "json" && !readOnly && (
        <div>
          <Button variant="outline" size="sm" onClick={format}>{t("common.format")}</Button>
        </div>
      )}
    </div>
  );
}
