// One display row of the reader: question, timeline, step, final reply, event, injected context.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { AppIcon, IconCopy } from "../components/icons";
import { cx } from "../components/ui";
import type { Row } from "./rows";
import type { MergedStep, Step, StepCost, ToolStep, Turn } from "./transcript";
import { stepFailed } from "./transcript";
import { StepGlyph, StopwatchMark } from "./glyphs";
import { formatDurationIn, formatTokens, mergedStepTitle, stepStatusMeta, toolStepTitle, type ReaderStyle, type Tone } from "./styles";
import {
  charCount, clockTime, compactMoney, diffFromInput, eventLabel, foldText, injectedLabel, shellCommand, sourceExcerpts, thousands, type DisplayCurrency,
} from "./readerLogic";
import { MARKDOWN_LIMIT, renderedText, parseMarkdown } from "./markdown";
import { CutText, DiffView, MarkdownView, openExternal, PathChip, SessionImage, type ReaderEnv } from "./parts";
import { useBlockContent } from "./hooks";
import { errorText } from "../lib/errorText";
import type { SessionMessage } from "./types";
import { copyText, Highlighted } from "./ui";

export interface RowEnv extends ReaderEnv {
  style: ReaderStyle;
  appName: string;
  locale: string;
  currency: DisplayCurrency;
  messages: SessionMessage[];
  firstAssistantRow: Set<string>;
  // The view filter: only the full timeline draws its steps under a guide line.
  filter: "all" | "conversation" | "changes";
  flashKey: string | null;
  currentKey: string | null;
  toggleTurn: (turn: Turn, expanded: boolean) => void;
  toggleStep: (step: Step, expanded: boolean) => void;
  copyTurn: (turn: Turn) => void;
}

const TONE: Record<Tone, string> = { success: "text-success", danger: "text-danger", warning: "text-warning", muted: "text-fg-3", neutral: "text-fg-2" };

// A row the search matched starts whole, so the match beyond the cut is in view; the user can still fold it.
function Folded({ text, env, markdown, images, force = false }: { text: string; env: RowEnv; markdown: boolean; images?: boolean; force?: boolean }) {
  const { t } = useTranslation();
  const [choice, setOpen] = useState<boolean | null>(null);
  const open = choice ?? force;
  const folded = foldText(text);
  const shown = open || !folded.cut ? text : folded.text;
  // A text too long to parse reads as plain paragraphs folded too: its first part does not turn
  // into Markdown only to change its look when unfolded.
  const plain = markdown && text.length > MARKDOWN_LIMIT && charCount(text) > MARKDOWN_LIMIT;
  return (
    <div>
      {markdown ? <MarkdownView text={shown} env={env} images={images} plain={plain} /> : <div className="whitespace-pre-wrap break-words"><Highlighted text={shown} query={env.highlight} /></div>}
      {folded.cut ? (
        <button type="button" className="mt-1 text-xs text-action-text" onClick={() => setOpen(!open)}>
          {open ? t("common.collapse") : `${t("sessionManager.reader.showFull")} · ${thousands(charCount(text))}`}
        </button>
      ) : null}
    </div>
  );
}

function AssistantHeader({ turn, env }: { turn: Turn; env: RowEnv }) {
  const firstTs = turn.steps.find((s) => env.messages[s.messageIndex]?.ts !== undefined);
  const ts = firstTs ? env.messages[firstTs.messageIndex].ts : turn.final?.ts;
  return (
    <div className="mb-1 flex items-center gap-1.5 text-caption text-fg-2">
      {/* Without an image of the app: its style's assistant mark, else its name's first letter. */}
      <AppIcon app={env.appId} size={16}
        otherwise={<span data-testid="assistant-mark" className="text-fg-2"><StepGlyph text={env.style.assistantGlyph || Array.from(env.appName)[0] || ""} /></span>} />
      <span className="font-medium text-fg-1">{env.appName}</span>
      {ts !== undefined ? <span className="text-fg-3">{clockTime(ts, env.locale)}</span> : null}
      {turn.final?.model ? <span className="text-fg-3">· {turn.final.model}</span> : null}
    </div>
  );
}

function StepTitleLine({ step, env }: { step: ToolStep | MergedStep; env: RowEnv }) {
  const { t } = useTranslation();
  const meta = stepStatusMeta(step, env.style);
  const title = step.kind === "merged" ? mergedStepTitle(step, t) : toolStepTitle(step, env.style, t, env.projectDir);
  const failed = stepFailed(step);
  return (
    <span className="flex min-w-0 items-baseline gap-1.5">
      <span className={cx("shrink-0", TONE[meta.tone])} aria-hidden><StepGlyph text={meta.glyph} /></span>
      <span className="truncate font-mono text-caption text-fg-1"><Highlighted text={title.text} query={env.highlight} /></span>
      {title.detail && title.detail !== "." ? <span className="truncate text-caption text-fg-3"><Highlighted text={title.detail} query={env.highlight} /></span> : null}
      {failed ? <span className="shrink-0 text-xs text-danger">{t(`sessionManager.reader.status.${step.status}`)}</span> : null}
      <span className="ml-auto flex shrink-0 gap-1.5 text-xs text-fg-3">
        {meta.exitCode !== undefined ? <span className="text-danger">{t("sessionManager.reader.exit", { code: meta.exitCode })}</span> : null}
        {meta.added !== undefined ? <span className="text-success">+{meta.added}</span> : null}
        {/* The minus sign, as the Markdown export writes the count. */}
        {meta.removed !== undefined ? <span className="text-danger">{"\u2212"}{meta.removed}</span> : null}
        {meta.durationMs !== undefined ? <span>{formatDurationIn(meta.durationMs, env.locale)}</span> : null}
        {meta.lineCount !== undefined ? <span>{t("sessionManager.reader.lines", { count: meta.lineCount })}</span> : null}
        {meta.tokens !== undefined ? <span>{t("sessionManager.reader.tok", { tokens: formatTokens(meta.tokens) })}</span> : null}
        {meta.costUsd !== undefined ? <span>{compactMoney(meta.costUsd, env.currency)}</span> : null}
      </span>
    </span>
  );
}

function FullDiff({ env, step }: { env: RowEnv; step: ToolStep }) {
  const { t } = useTranslation();
  const content = useBlockContent(env.appId, env.sourcePath, step.call?.diff?.full, true);
  if (content.loading) return <div className="text-xs text-fg-3">{t("sessionManager.reader.loading")}</div>;
  // Which reference failed (the session changed, the file is too large, ...) says what to do next.
  if (content.error) return <div className="text-xs text-danger">{t("sessionManager.reader.contentFailed")}: {errorText(content.error)}</div>;
  return <DiffView text={content.text ?? ""} />;
}

function ToolDetails({ step, env, previewLines }: { step: ToolStep; env: RowEnv; previewLines: number }) {
  const { t } = useTranslation();
  const call = step.call;
  const result = step.result;
  // The total is counted in characters: an emoji is one, not the two UTF-16 units of `length`.
  const inputComplete = call && call.inputTotalLen <= charCount(call.inputPreview);
  const command = call && inputComplete ? shellCommand(call.inputPreview, call.title) : null;
  const failed = stepFailed(step);
  const [inputOpen, setInputOpen] = useState(failed || !result || (call?.kind === "shell" && !inputComplete));
  let prettyInput = call?.inputPreview ?? "";
  try {
    if (prettyInput) prettyInput = JSON.stringify(JSON.parse(prettyInput), null, 2);
  } catch {
    // Not JSON: shown as it is.
  }
  const diff = call?.diff;
  const built = !diff?.full && call && inputComplete && (call.kind === "edit" || call.kind === "write") ? diffFromInput(call.inputPreview) : null;
  const frame = env.style.frame === "box" ? "rounded-sm border p-2" : env.style.frame === "tree" ? "" : "border-l-2 pl-3";
  // The box and the side border take the client's own colour, as its terminal draws them.
  const frameColour = env.style.frame === "tree" ? undefined : { borderColor: `var(${env.style.accent})` };
  return (
    <div className="ml-5 mt-1 flex flex-col gap-1.5 pb-1">
      {command ? <pre className="overflow-auto rounded-sm bg-subtle p-2 font-mono text-caption"><Highlighted text={command} query={env.highlight} /></pre> : null}
      {call && call.inputPreview ? (
        <div>
          <button type="button" className="text-xs font-medium text-fg-2" onClick={() => setInputOpen(!inputOpen)}>{inputOpen ? "▾" : "▸"} {t("sessionManager.reader.input")}</button>
          {inputOpen ? <CutText text={prettyInput} full={call.inputFull} totalLen={call.inputTotalLen} lines={24} env={env} /> : null}
        </div>
      ) : null}
      {diff && (diff.files.length > 1 || diff.full) || built ? (
        <div>
          <div className="text-xs font-medium text-fg-2">{t("sessionManager.reader.changes")}</div>
          {diff && diff.files.length > 1 ? (
            <ul className="text-caption">{diff.files.map((f) => <li key={f.path}><PathChip path={f.path} env={env} /> (<span className="text-success">+{f.added}</span> <span className="text-danger">-{f.removed}</span>)</li>)}</ul>
          ) : null}
          {diff?.full ? <FullDiff env={env} step={step} /> : built ? <DiffView text={built} /> : null}
        </div>
      ) : null}
      {result ? (
        <div className={cx("flex gap-1", frame)} style={frameColour} data-testid="tool-output">
          {env.style.connector ? <span aria-hidden className="shrink-0 text-fg-3"><StepGlyph text={env.style.connector} /></span> : null}
          <div className="min-w-0 flex-1">
            <CutText text={result.preview} full={result.full} totalLen={result.totalLen} lines={previewLines} env={env} testId="tool-output-text" />
            {result.images?.map((img, i) => <SessionImage key={i} image={img} env={env} large />)}
            {result.savedPath ? <div className="text-xs text-fg-3">{t("sessionManager.reader.output")} <PathChip path={result.savedPath} env={env} /></div> : null}
          </div>
        </div>
      ) : null}
    </div>
  );
}

// A step's expansion is the reader's (its override, else a find match): a row scrolled out of the
// virtual list and back keeps it, and a match inside the text is on screen when find lands on it.
function ThinkingRow({ step, env, open }: { step: Extract<Step, { kind: "thinking" }>; env: RowEnv; open: boolean }) {
  const { t } = useTranslation();
  const b = step.block;
  const hidden = b.redacted || b.text.trim() === "";
  const label = t(`sessionManager.reader.thinking.${env.style.id}`);
  const chars = thousands(charCount(b.text));
  const summary = b.summary?.replace(/\*\*/g, "");
  return (
    <div className="text-caption text-fg-2">
      <button type="button" disabled={hidden} aria-expanded={hidden ? undefined : open} onClick={() => env.toggleStep(step, !open)} className="flex items-baseline gap-1.5 text-left">
        {env.style.thinkingGlyph ? <span aria-hidden>{env.style.thinkingGlyph}</span> : null}
        <span className="italic">{label}</span>
        <span className="truncate">{hidden && !summary ? t("sessionManager.reader.thinkingHidden") : <Highlighted text={summary ?? ""} query={env.highlight} />}</span>
        {!hidden ? <span className="text-xs text-fg-3">{b.durationMs ? t("sessionManager.reader.thinkingMeta", { chars, duration: formatDurationIn(b.durationMs, env.locale) }) : t("sessionManager.reader.thinkingChars", { chars })}</span> : null}
      </button>
      {open && !hidden ? <div className="ml-5 mt-1"><CutText text={b.text} full={b.full} lines={Number.MAX_SAFE_INTEGER} env={env} mono={false} /></div> : null}
    </div>
  );
}

function NoteRow({ step, env, open }: { step: Extract<Step, { kind: "note" }>; env: RowEnv; open: boolean }) {
  const { t } = useTranslation();
  const text = step.text;
  const long = charCount(text) > 240 || text.split("\n").length > 3;
  return (
    <div className="text-body text-fg-1">
      <div className={cx(long && !open && "relative max-h-[54px] overflow-hidden [mask-image:linear-gradient(to_bottom,black_60%,transparent)]")}>
        <MarkdownView text={text} env={env} />
      </div>
      {long ? <button type="button" className="text-xs text-action-text" onClick={() => env.toggleStep(step, !open)}>{open ? t("common.collapse") : t("sessionManager.reader.showFullNote")}</button> : null}
    </div>
  );
}

/**
 * An event's label, expanding to its detail when it has one. A pull-request link is a link of its
 * own, never inside the toggle: a button holds no link, and a disabled one (no detail) would let
 * the click through to the page itself, leaving the application for the address.
 */
function EventLine({ block, body, env, inline, expanded }: {
  block: Extract<Step, { kind: "event" }>["block"]; body?: string; env: RowEnv; inline?: boolean;
  /** The step's expansion and its toggle, for an event inside a timeline. */
  expanded?: { open: boolean; toggle: (open: boolean) => void };
}) {
  const { t } = useTranslation();
  const [own, setOwn] = useState(false);
  const open = expanded ? expanded.open : own;
  const setOpen = expanded ? expanded.toggle : setOwn;
  const { label, detail, danger } = eventLabel(block, body, t);
  const text = <Highlighted text={label} query={env.highlight} />;
  const link = block.kind === "pr_link" && block.url ? block.url : undefined;
  const glyph = inline ? "· " : "";
  let head: React.ReactNode;
  if (link) {
    head = (
      <span className="inline-flex items-baseline gap-1">
        {glyph}<a href={link} className="underline" onClick={(e) => { e.preventDefault(); void openExternal(link); }}>{text}</a>
        {detail ? <button type="button" aria-expanded={open} aria-label={label} onClick={() => setOpen(!open)}>{open ? "▾" : "▸"}</button> : null}
      </span>
    );
  } else if (detail) head = <button type="button" aria-expanded={open} onClick={() => setOpen(!open)}>{glyph}{text}</button>;
  else head = <span>{glyph}{text}</span>;
  if (inline) {
    return (
      <div className={cx("text-caption", danger ? "text-danger" : "text-fg-2")}>
        {head}
        {open && detail ? <div className="ml-4"><CutText text={detail} full={block.full} lines={12} env={env} mono={false} /></div> : null}
      </div>
    );
  }
  return (
    <div className="py-1">
      <div className={cx("flex items-center gap-2 text-xs", danger ? "text-danger" : "text-fg-3")}>
        <span className="h-px flex-1 bg-line" />
        {head}
        <span className="h-px flex-1 bg-line" />
      </div>
      {open && detail ? <div className="mx-auto max-w-[600px]"><CutText text={detail} full={block.full} lines={12} env={env} mono={false} /></div> : null}
    </div>
  );
}

function StepRow({ row, env }: { row: Extract<Row, { type: "step" }>; env: RowEnv }) {
  const step = row.step;
  const indent = env.style && row.depth > 0 ? "ml-6" : "";
  if (step.kind === "tool" || step.kind === "merged") {
    return (
      <div className={indent} data-testid="step-row" data-step-status={step.status}>
        <button type="button" className="flex w-full min-w-0 items-baseline py-1 text-left hover:bg-subtle" aria-expanded={row.expanded}
          onClick={() => env.toggleStep(step, !row.expanded)}>
          <StepTitleLine step={step} env={env} />
        </button>
        {row.expanded && step.kind === "tool" ? <ToolDetails step={step} env={env} previewLines={row.previewLines} /> : null}
      </div>
    );
  }
  if (step.kind === "thinking") return <div className={cx(indent, "py-1")}><ThinkingRow step={step} env={env} open={row.expanded} /></div>;
  if (step.kind === "note") return <div className={cx(indent, "py-1")}><NoteRow step={step} env={env} open={row.expanded} /></div>;
  if (step.kind === "image") return <div className={cx(indent, "py-1")}><SessionImage image={step.image} env={env} large /></div>;
  return (
    <div className={cx(indent, "py-0.5")}>
      <EventLine block={step.block} body={step.body} env={env} inline expanded={{ open: row.expanded, toggle: (v) => env.toggleStep(step, v) }} />
    </div>
  );
}

export function ReaderRow({ row, env }: { row: Row; env: RowEnv }) {
  const { t } = useTranslation();
  const turn = row.turn;
  const header = env.firstAssistantRow.has(row.key) ? <AssistantHeader turn={turn} env={env} /> : null;
  const outline = env.currentKey === row.key || env.flashKey === row.key ? "rounded-sm outline outline-2 outline-[var(--action-bg)]" : "";
  let body;
  switch (row.type) {
    case "question": {
      const q = turn.question!;
      body = (
        <div className="flex justify-end py-2" data-testid="question-row">
          <div className="max-w-[72%] rounded-panel bg-subtle px-3 py-2 text-body">
            <div className="mb-1 flex items-center justify-end gap-2 text-xs text-fg-3">
              {q.ts !== undefined ? <span>{clockTime(q.ts, env.locale)}</span> : null}
              <button type="button" aria-label={t("sessionManager.reader.copyPrompt")} title={t("sessionManager.reader.copyPrompt")}
                onClick={() => void copyText(q.text, t("sessionManager.reader.messageCopied"))}><IconCopy width={12} height={12} /></button>
            </div>
            <Folded text={q.text} env={env} markdown={false} force={row.forceExpanded} />
            {q.images.length ? <div className="mt-1 flex flex-wrap gap-1">{q.images.map((img, i) => <SessionImage key={i} image={img} env={env} />)}</div> : null}
          </div>
        </div>
      );
      break;
    }
    case "final": {
      const f = turn.final!;
      const excerpts = env.highlight ? sourceExcerpts(f.text, renderedText(parseMarkdown(f.text)), env.highlight) : [];
      body = (
        <div className="py-2" data-testid="final-row">
          <Folded text={f.text} env={env} markdown images force={row.forceExpanded} />
          {f.images.length ? <div className="mt-1 flex flex-wrap gap-1">{f.images.map((img, i) => <SessionImage key={i} image={img} env={env} large />)}</div> : null}
          {excerpts.length ? (
            <div className="mt-2 rounded-sm border border-line p-2 text-caption text-fg-2">
              <div className="mb-1 font-medium">{t("sessionManager.reader.matchesInSource")}</div>
              {excerpts.map((x, i) => <div key={i}><Highlighted text={x} query={env.highlight} /></div>)}
            </div>
          ) : null}
          <div className="mt-1 flex items-center gap-2 text-xs text-fg-3">
            <button type="button" aria-label={t("sessionManager.reader.copyReply")} title={t("sessionManager.reader.copyReply")}
              onClick={() => void copyText(f.text, t("sessionManager.reader.messageCopied"))}><IconCopy width={12} height={12} /></button>
            {env.style.stepCost && f.cost ? <FinalCost cost={f.cost} env={env} /> : null}
          </div>
        </div>
      );
      break;
    }
    case "timeline": {
      const s = row.summary;
      const parts: React.ReactNode[] = [t("sessionManager.reader.steps", { steps: s.stepCount })];
      if (s.commandCount > 0) parts.push(t("sessionManager.reader.commands", { count: s.commandCount }));
      if (s.filesChanged > 0) parts.push(t("sessionManager.reader.filesChanged", { count: s.filesChanged }));
      if (s.errorCount > 0) parts.push(<span key="f" className="text-danger">{t("sessionManager.reader.failed", { count: s.errorCount })}</span>);
      if (s.durationMs) parts.push(<span key="d" className="inline-flex items-center gap-1"><StopwatchMark />{formatDurationIn(s.durationMs, env.locale)}</span>);
      if (s.tokens !== undefined) parts.push(t("sessionManager.reader.tok", { tokens: formatTokens(s.tokens) }));
      if (s.costUsd !== undefined) parts.push(compactMoney(s.costUsd, env.currency));
      body = (
        <div className="flex items-center gap-2 py-1 text-caption text-fg-2" data-testid="timeline-row">
          <button type="button" aria-expanded={row.expanded} className="flex flex-wrap items-center gap-x-1 text-left hover:text-fg-1" onClick={() => env.toggleTurn(turn, !row.expanded)}>
            <span aria-hidden>{row.expanded ? "▾" : "▸"}</span>
            {parts.map((p, i) => <span key={i}>{i > 0 ? " · " : ""}{p}</span>)}
            {row.hiddenFailed > 0 ? <span className="text-danger"> · {t("sessionManager.reader.moreFailed", { count: row.hiddenFailed })}</span> : null}
            {!turn.final && !turn.aborted ? <span className="text-fg-3"> · {t("sessionManager.reader.noFinal")}</span> : null}
          </button>
          <button type="button" aria-label={t("sessionManager.reader.copyTurn")} title={t("sessionManager.reader.copyTurn")} onClick={() => env.copyTurn(turn)}>
            <IconCopy width={12} height={12} />
          </button>
        </div>
      );
      break;
    }
    case "step": {
      const guide = env.filter === "all" && (turn.steps.length > 1 || stepFailed(turn.steps[0]));
      body = <div className={guide ? "ml-2 border-l border-line pl-3" : undefined}><StepRow row={row} env={env} /></div>;
      break;
    }
    case "event":
      body = <EventLine block={row.event.block} body={row.event.body} env={env} />;
      break;
    case "injected": {
      const m = env.messages[row.messageIndex];
      body = <InjectedRow message={m} index={row.messageIndex} env={env} />;
      break;
    }
    case "divider":
      body = <div className="my-2 h-px bg-line" />;
      break;
  }
  const flash = env.flashKey === row.key
    ? <span aria-hidden="true" data-testid="row-flash" className="row-flash pointer-events-none absolute inset-0 rounded-sm bg-[var(--action-soft)]" />
    : null;
  // The content is positioned after the tint, so it paints above it: the row a jump points at
  // stays readable while it flashes (the light theme's tint is opaque).
  return (
    <div className={cx("relative mx-auto max-w-[820px] px-4", outline)} id={`reader-row-${row.key}`} data-row-key={row.key} data-row-type={row.type}>
      {flash}<div className="relative">{header}{body}</div>
    </div>
  );
}

/** The reply's cost line, as a step's meta writes it: the tokens, then the cost, each when known. */
function FinalCost({ cost, env }: { cost: StepCost; env: RowEnv }) {
  const { t } = useTranslation();
  const parts = [
    cost.tokens !== undefined ? t("sessionManager.reader.tok", { tokens: formatTokens(cost.tokens) }) : null,
    cost.costUsd !== undefined ? compactMoney(cost.costUsd, env.currency) : null,
  ].filter((x): x is string => x !== null);
  return parts.length ? <span data-testid="final-cost">{parts.join(" · ")}</span> : null;
}

function InjectedRow({ message, index, env }: { message: SessionMessage; index: number; env: RowEnv }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  if (!message) return null;
  const info = injectedLabel(message, index);
  const blocks = message.blocks ?? [];
  const text = blocks.map((b) => (b.type === "text" ? b.text : "")).join("\n") || message.content || "";
  const full = blocks.find((b) => b.type === "text" && b.full) as { full?: import("./types").ContentRef } | undefined;
  return (
    <div className="py-1 text-caption text-fg-3">
      <button type="button" onClick={() => setOpen(!open)}>
        {t("sessionManager.reader.injected", { label: info.label, chars: info.count })}
      </button>
      {open ? <CutText text={text} full={full?.full} lines={Number.MAX_SAFE_INTEGER} env={env} /> : null}
    </div>
  );
}
