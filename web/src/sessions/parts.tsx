// Pieces of the reader's rows: Markdown, path chips, cut texts with paging, images and diffs.
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import i18next from "i18next";
import { sessionsApi, settingsApi } from "../lib/api";
import { errorText } from "../lib/errorText";
import { toast } from "../components/toast";
import { cx } from "../components/ui";
import { IconCopy, IconFolder } from "../components/icons";
import { parseMarkdown, plainBlocks, type Block, type Inline } from "./markdown";
import { charCount, chipText, linkTarget, parseDiff } from "./readerLogic";
import { useBlockContent, useNearView, useSessionImage } from "./hooks";
import type { ContentRef, ImageRef } from "./types";
import { copyText, Highlighted } from "./ui";

export interface ReaderEnv {
  appId: string;
  sourcePath: string;
  projectDir?: string;
  /** The user's home folder, which path chips name as "~/"; unknown until the program says. */
  home?: string;
  highlight: string;
}

export function PathChip({ path, env }: { path: string; env: ReaderEnv }) {
  const { t } = useTranslation();
  return (
    <span className="inline-flex max-w-full items-center gap-0.5 rounded-sm bg-subtle px-1 align-baseline font-mono text-caption text-fg-2">
      <button type="button" title={path} className="truncate hover:text-fg-1" onClick={() => void copyText(path, t("sessionManager.reader.pathCopied", { path }))}>
        {chipText(path, env.projectDir, env.home)}
      </button>
      <button type="button" aria-label={t("sessionManager.reader.reveal")} title={t("sessionManager.reader.reveal")} className="text-fg-3 hover:text-fg-1"
        onClick={() => sessionsApi.revealPath(path).catch((e) => toast.error(errorText(e) || t("sessionManager.toast.error")))}>
        <IconFolder width={12} height={12} />
      </button>
    </span>
  );
}

/** Opens an address in the system browser; a refusal is a toast in the page's language. */
export function openExternal(url: string): Promise<void> {
  return settingsApi.openExternal(url).catch((e: unknown) => {
    toast.error(errorText(e) || i18next.t("sessionManager.toast.error"));
  });
}

function RemoteImage({ src, alt }: { src: string; alt: string }) {
  const { t } = useTranslation();
  const [state, setState] = useState<"idle" | "shown" | "failed">("idle");
  const url = /^www\./i.test(src) ? `https://${src}` : src;
  if (state === "failed") return <a href={url} onClick={(e) => { e.preventDefault(); void openExternal(url); }} className="text-action-text underline">{alt || url}</a>;
  if (state === "shown") return <img src={url} alt={alt} referrerPolicy="no-referrer" className="max-h-80 max-w-full" onError={() => setState("failed")} />;
  return (
    <button type="button" onClick={() => setState("shown")} className="rounded-sm border border-dashed border-line px-2 py-1 text-caption text-fg-2">
      {alt || t("sessionManager.reader.remoteImage")} · {t("sessionManager.reader.loadRemote")}
    </button>
  );
}

function InlineRun({ nodes, env, images }: { nodes: Inline[]; env: ReaderEnv; images: boolean }): ReactNode {
  return nodes.map((n, i) => {
    switch (n.t) {
      case "text": return <Highlighted key={i} text={n.v} query={env.highlight} />;
      case "code": return <code key={i} className="rounded-sm bg-subtle px-1 font-mono text-[0.92em]"><Highlighted text={n.v} query={env.highlight} /></code>;
      case "strong": return <strong key={i}><InlineRun nodes={n.c} env={env} images={images} /></strong>;
      case "em": return <em key={i}><InlineRun nodes={n.c} env={env} images={images} /></em>;
      case "del": return <del key={i}><InlineRun nodes={n.c} env={env} images={images} /></del>;
      case "sub": return <sub key={i}><InlineRun nodes={n.c} env={env} images={images} /></sub>;
      case "sup": return <sup key={i}><InlineRun nodes={n.c} env={env} images={images} /></sup>;
      case "br": return <br key={i} />;
      case "img": {
        if (/^(https?:|www\.)/i.test(n.src)) return <RemoteImage key={i} src={n.src} alt={n.alt} />;
        const target = linkTarget(n.src);
        if (target.kind !== "local") return <span key={i}>[{n.alt}]</span>;
        if (images) return <SessionImage key={i} env={env} image={{ source: { kind: "local_file", path: target.path }, mediaType: "", size: 0, alt: n.alt }} large />;
        return <PathChip key={i} path={target.path} env={env} />;
      }
      case "link": {
        const target = linkTarget(n.href);
        if (target.kind === "local") return <PathChip key={i} path={target.path} env={env} />;
        if (target.kind === "external") {
          return (
            <a key={i} href={target.url} className="text-action-text underline" onClick={(e) => { e.preventDefault(); void openExternal(target.url); }}>
              <InlineRun nodes={n.c} env={env} images={images} />
            </a>
          );
        }
        return <span key={i}><InlineRun nodes={n.c} env={env} images={images} /></span>;
      }
    }
  });
}

function CodeBlock({ lang, code, env }: { lang: string; code: string; env: ReaderEnv }) {
  const { t } = useTranslation();
  return (
    <div className="my-2 overflow-hidden rounded-sm border border-line">
      <div className="flex items-center justify-between bg-subtle px-2 py-0.5 text-xs text-fg-3">
        <span>{lang || t("sessionManager.reader.plainText")}</span>
        <button type="button" className="hover:text-fg-1" onClick={() => void copyText(code, t("sessionManager.reader.codeCopied"))}>{t("sessionManager.reader.copy")}</button>
      </div>
      <pre className="max-h-[480px] overflow-auto p-2 font-mono text-caption leading-5"><Highlighted text={code} query={env.highlight} /></pre>
    </div>
  );
}

function BlockView({ b, env, images }: { b: Block; env: ReaderEnv; images: boolean }): ReactNode {
  switch (b.t) {
    case "h": {
      const size = ["text-page", "text-title", "text-section", "text-strong", "text-body", "text-body"][b.level - 1];
      return <div role="heading" aria-level={b.level} className={cx("mb-1 mt-2 font-semibold", size)}><InlineRun nodes={b.c} env={env} images={images} /></div>;
    }
    case "p": return <p className="my-1.5 whitespace-pre-wrap break-words"><InlineRun nodes={b.c} env={env} images={images} /></p>;
    case "code": return <CodeBlock lang={b.lang} code={b.v} env={env} />;
    case "hr": return <hr className="my-2 border-line" />;
    case "quote": return <blockquote className="my-1.5 border-l-2 border-line pl-3 text-fg-2">{b.blocks.map((x, i) => <BlockView key={i} b={x} env={env} images={images} />)}</blockquote>;
    case "list": {
      const items = b.items.map((it, i) => {
        const box = <input type="checkbox" readOnly checked={!!it.checked} className="mr-1.5 align-middle" />;
        // A task's box opens the line of its first paragraph, not a line of its own above it.
        const [first, ...rest] = it.blocks;
        if (it.task && first?.t === "p") {
          return (
            <li key={i} className="list-none">
              <p className="my-1.5 whitespace-pre-wrap break-words">{box}<InlineRun nodes={first.c} env={env} images={images} /></p>
              {rest.map((x, j) => <BlockView key={j} b={x} env={env} images={images} />)}
            </li>
          );
        }
        return (
          <li key={i} className={it.task ? "list-none" : undefined}>
            {it.task ? box : null}
            {it.blocks.map((x, j) => <BlockView key={j} b={x} env={env} images={images} />)}
          </li>
        );
      });
      return b.ordered ? <ol start={b.start} className="my-1 list-decimal pl-6">{items}</ol> : <ul className="my-1 list-disc pl-6">{items}</ul>;
    }
    case "table":
      return (
        <div className="my-2 overflow-x-auto">
          <table className="border-collapse text-caption">
            <thead><tr>{b.head.map((c, i) => <th key={i} className="border border-line px-2 py-1 text-left"><InlineRun nodes={c} env={env} images={images} /></th>)}</tr></thead>
            <tbody>{b.rows.map((r, i) => <tr key={i}>{r.map((c, j) => <td key={j} className="border border-line px-2 py-1"><InlineRun nodes={c} env={env} images={images} /></td>)}</tr>)}</tbody>
          </table>
        </div>
      );
  }
}

/** `plain`: the text is part of one too long to parse, shown as that one is (paragraphs and fenced code). */
export function MarkdownView({ text, env, images = false, plain = false }: { text: string; env: ReaderEnv; images?: boolean; plain?: boolean }) {
  const blocks = plain ? plainBlocks(text) : parseMarkdown(text);
  return <div className="text-body leading-6 text-fg-1">{blocks.map((b, i) => <BlockView key={i} b={b} env={env} images={images} />)}</div>;
}

/** A preview cut to `lines`; "Show all" loads the whole text through its reference, page by page. */
export function CutText({ text, full, lines, totalLen, env, mono = true, testId }: {
  text: string; full?: ContentRef; lines: number; totalLen?: number; env: ReaderEnv; mono?: boolean; testId?: string;
}) {
  const { t } = useTranslation();
  const [all, setAll] = useState(false);
  const content = useBlockContent(env.appId, env.sourcePath, full, all && !!full);
  const shownLines = text.split("\n");
  const cutByLines = shownLines.length > lines;
  // `totalLen` counts characters: measured in UTF-16 units, a preview of emoji would pass for whole.
  const cutBySource = !!full && (totalLen === undefined || totalLen > charCount(text));
  const body = all && full && content.text !== undefined ? content.text : all ? text : cutByLines ? shownLines.slice(0, lines).join("\n") : text;
  return (
    <div data-testid={testId}>
      <pre className={cx("max-h-[480px] overflow-auto whitespace-pre-wrap break-words text-caption leading-5", mono && "font-mono")}>
        <Highlighted text={body} query={env.highlight} />
      </pre>
      <div className="mt-0.5 flex flex-wrap items-center gap-2 text-xs text-fg-3">
        {!all && cutByLines ? <span>… {t("sessionManager.reader.moreLines", { count: shownLines.length - lines })}</span> : null}
        {!all && (cutByLines || cutBySource) ? (
          <button type="button" className="text-action-text" data-testid="cut-show-all" onClick={() => setAll(true)}>{t("sessionManager.reader.showAll")}</button>
        ) : null}
        {all && content.loading ? <span>{t("sessionManager.reader.loading")}</span> : null}
        {all && content.error ? <span className="text-danger">{t("sessionManager.reader.contentFailed")}: {errorText(content.error)}</span> : null}
        {all && content.hasMore && !content.loading ? <button type="button" className="text-action-text" onClick={content.loadMore}>{t("sessionManager.reader.loadMore")}</button> : null}
        {all && content.tooLarge ? (
          <span className="flex items-center gap-1">{t("sessionManager.reader.tooLarge")}
            <button type="button" aria-label={t("sessionManager.reader.copy")} onClick={() => void copyText(env.sourcePath, t("sessionManager.toast.pathCopied"))}><IconCopy width={12} height={12} /></button>
          </span>
        ) : null}
        {all ? <button type="button" className="text-action-text" onClick={() => setAll(false)}>{t("common.collapse")}</button> : null}
      </div>
    </div>
  );
}

export function SessionImage({ image, env, large }: { image: ImageRef; env: ReaderEnv; large?: boolean }) {
  const { t } = useTranslation();
  const [ref, near] = useNearView<HTMLSpanElement>(200);
  const { url, error } = useSessionImage(env.appId, env.sourcePath, image, near);
  const [viewer, setViewer] = useState<"fit" | "actual" | null>(null);
  const path = image.source.kind === "local_file" ? image.source.path : undefined;
  return (
    <span ref={ref} className="inline-block align-top" data-testid="session-image">
      {error ? (path ? <PathChip path={path} env={env} /> : <span className="text-caption text-fg-3">{t("sessionManager.reader.imageFailed")}</span>)
        : url ? (
          <button type="button" onClick={() => setViewer("fit")} title={image.alt}>
            <img src={url} alt={image.alt ?? ""} className={large ? "max-h-80 max-w-full rounded-sm" : "max-h-24 max-w-[240px] rounded-sm"} />
          </button>
        ) : <span className="inline-block h-16 w-24 animate-pulse rounded-sm bg-subtle" />}
      {viewer && url ? (
        <div role="dialog" aria-label={image.alt ?? t("sessionManager.reader.imageN", { index: 1 })} className="fixed inset-0 z-50 flex flex-col bg-[var(--overlay)] p-4"
          onKeyDown={(e) => e.key === "Escape" && setViewer(null)}>
          <div className="mb-2 flex gap-2">
            <button type="button" className="rounded-sm bg-surface px-2 py-1 text-caption" onClick={() => setViewer(viewer === "fit" ? "actual" : "fit")}>
              {viewer === "fit" ? t("sessionManager.reader.actual") : t("sessionManager.reader.fit")}
            </button>
            <button type="button" className="rounded-sm bg-surface px-2 py-1 text-caption" onClick={() => void copyImage(url, t)}>{t("sessionManager.reader.copyImage")}</button>
            <button type="button" autoFocus className="ml-auto rounded-sm bg-surface px-2 py-1 text-caption" onClick={() => setViewer(null)}>{t("sessionManager.reader.closeImage")}</button>
          </div>
          <div className="min-h-0 flex-1 overflow-auto">
            <img src={url} alt={image.alt ?? ""} className={viewer === "fit" ? "mx-auto max-h-full max-w-full object-contain" : ""} />
          </div>
        </div>
      ) : null}
    </span>
  );
}

async function copyImage(url: string, t: (k: string) => string) {
  try {
    const [head, b64] = url.split(",", 2);
    const bin = atob(b64 ?? "");
    const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
    const blob = new Blob([bytes], { type: /^data:([^;,]+)/.exec(head)?.[1] ?? "image/png" });
    let png = blob;
    if (blob.type !== "image/png") {
      const bitmap = await createImageBitmap(blob);
      const canvas = document.createElement("canvas");
      canvas.width = bitmap.width;
      canvas.height = bitmap.height;
      canvas.getContext("2d")?.drawImage(bitmap, 0, 0);
      png = await new Promise<Blob>((res, rej) => canvas.toBlob((b) => (b ? res(b) : rej(new Error("PNG conversion failed"))), "image/png"));
    }
    await navigator.clipboard.write([new ClipboardItem({ "image/png": png })]);
    toast.success(t("sessionManager.reader.imageCopied"));
  } catch (e) {
    toast.error(errorText(e) || t("sessionManager.toast.error"));
  }
}

export function DiffView({ text }: { text: string }) {
  const { lines, numbered } = parseDiff(text);
  return (
    <div className="max-h-[480px] overflow-auto rounded-sm border border-line font-mono text-caption leading-5" data-testid="diff-view">
      {lines.map((l, i) => (
        <div key={i} className={cx("flex whitespace-pre", l.kind === "add" && "bg-diff-add", l.kind === "del" && "bg-diff-del",
          l.kind === "file" && "bg-subtle font-semibold", l.kind === "gap" && "text-fg-3")}>
          {numbered ? <span className="w-10 shrink-0 select-none pr-1 text-right text-fg-3">{l.oldNo ?? ""}</span> : null}
          {numbered ? <span className="w-10 shrink-0 select-none pr-1 text-right text-fg-3">{l.newNo ?? ""}</span> : null}
          <span className="w-4 shrink-0 select-none text-center">{l.kind === "add" ? "+" : l.kind === "del" ? "-" : ""}</span>
          <span>{l.text}</span>
        </div>
      ))}
    </div>
  );
}
