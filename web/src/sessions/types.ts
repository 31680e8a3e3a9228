// The session records as the session commands send them to the page.

export interface SessionListEntry {
  providerId: string;
  sessionId: string;
  title?: string;
  summary?: string;
  projectDir?: string;
  createdAt?: number;
  lastActiveAt?: number;
  sourcePath?: string;
  resumeCommand?: string;
}

/** Where a long text lives in the session's source; handed back unchanged. */
export type ContentRef = { kind: string; [key: string]: unknown };

export interface ImageRef {
  source: { kind: string; path?: string; content?: ContentRef };
  mediaType: string;
  size: number;
  alt?: string;
}

export interface DiffFile { path: string; op: string; added: number; removed: number }
export interface ToolCallDiff { files: DiffFile[]; added: number; removed: number; full?: ContentRef }

export type ToolKind = "shell" | "read" | "search" | "edit" | "write" | "web" | "mcp" | "agent" | "ask" | "todo" | "other";
export type ToolStatus = "success" | "error" | "interrupted" | "pending" | "unknown";

export interface TextBlock { type: "text"; text: string; full?: ContentRef }
export interface ImageBlock { type: "image"; image: ImageRef }
export interface ThinkingBlock {
  type: "thinking"; text: string; summary?: string; redacted?: boolean; full?: ContentRef; durationMs?: number;
}
export interface ToolCallBlock {
  type: "tool_call"; id: string; rawName: string; kind: ToolKind; title: string; detail?: string; server?: string;
  inputPreview: string; inputTotalLen: number; inputFull?: ContentRef; diff?: ToolCallDiff; byUser?: boolean;
}
export interface ToolResultBlock {
  type: "tool_result"; callId: string; status: ToolStatus; preview: string; totalLen: number; lineCount: number;
  truncated: boolean; full?: ContentRef; exitCode?: number; durationMs?: number; images?: ImageRef[]; savedPath?: string;
}
export interface EventBlock { type: "event"; kind: string; text?: string; url?: string; full?: ContentRef }
export interface StepBlock { type: "step"; phase: string; tokens?: number; costUsd?: number | null; reason?: string }

export type SessionBlock = TextBlock | ImageBlock | ThinkingBlock | ToolCallBlock | ToolResultBlock | EventBlock | StepBlock;

export interface SessionMessage {
  role: string;
  content?: string;
  ts?: number;
  id?: string;
  turnId?: string;
  injected?: boolean;
  blocks?: SessionBlock[];
  meta?: { model?: string; [key: string]: unknown };
}

export interface TurnIndexEntry {
  turnId: string;
  firstMessageIndex: number;
  lastMessageIndex: number;
  questionPreview: string;
  ts?: number;
  stepCount: number;
  errorCount: number;
  hasFinalReply: boolean;
  aborted: boolean;
}

export interface StreamHeader { total: number; turns: TurnIndexEntry[]; cached: boolean; parseMs: number }

export type SessionChunk =
  | ({ type: "header" } & StreamHeader)
  | { type: "messages"; start: number; messages: SessionMessage[] }
  | { type: "done"; payloadBytes: number }
  | { type: "error"; message: string };

export interface SearchHighlight { start: number; end: number }
export interface SearchSnippet { text: string; highlights: SearchHighlight[]; messageIndex: number }
export interface ContentHit { providerId: string; sourcePath: string; matchCount: number; snippets: SearchSnippet[] }
export interface IndexStatus { running: boolean; processed: number; total: number; [key: string]: unknown }
export interface ContentSearchResponse { hits: ContentHit[]; status: IndexStatus }

export interface BlockPage { text: string; totalLen: number; truncated: boolean; nextOffset?: number }

export interface DeleteResult { providerId: string; sessionId: string; sourcePath: string; success: boolean; error?: string }
