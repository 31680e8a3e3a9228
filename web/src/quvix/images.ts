// The images section's requests and what it reads back. Every limit the application checks
// is checked here first, so a refused field is named next to it in the page's language and
// no request the application would turn away is sent.
import type { QuvixGroup } from "../lib/providers/groups";
import { isImageGroup } from "./overview";
import { isActive, type ConsoleKey } from "./keyForm";

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string | null => (typeof v === "string" ? v : null);
const idText = (v: unknown): string | null => (typeof v === "number" && Number.isFinite(v) ? String(v) : text(v));

export const MAX_IMAGES = 4;
export const MAX_REFERENCES = 4;
export const MAX_TASK_NAME = 120;
export const MAX_BATCH_PROMPTS = 200;
export const MAX_BATCH_IMAGES = 200;
export const MAX_BATCH_REFERENCE_USES = 1000;
export const MAX_BATCH_REFERENCE_BYTES = 134_217_728;
export const BATCH_SIZES = ["1K", "2K", "4K"] as const;
export const BATCH_FORMATS = ["image/png", "image/jpeg", "image/webp"] as const;
export const IMAGE_SIZES = ["auto", "1024x1024", "1024x1536", "1536x1024", "1024x1365", "1365x1024", "1088x1920", "1920x1088"];

/** A reference image as the commands take it: the bytes in standard Base64, padded. */
export interface ImageReference {
  name: string;
  mimeType: string;
  data: string;
}

/** A problem found before sending; `key` is under `quvixImages.problems`. */
export interface Problem {
  key: string;
  values?: Record<string, string | number>;
}

export type Checked<T> = { ok: true; value: T } | { ok: false; problem: Problem };
const refuse = <T>(key: string, values?: Problem["values"]): Checked<T> => ({ ok: false, problem: { key, values } });

const B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/** Standard Base64 with "=" padding, without line breaks or a data-URL prefix. */
export function toBase64(bytes: Uint8Array): string {
  const out: string[] = [];
  let i = 0;
  for (; i + 2 < bytes.length; i += 3) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push(B64[n >> 18], B64[(n >> 12) & 63], B64[(n >> 6) & 63], B64[n & 63]);
  }
  const rest = bytes.length - i;
  if (rest === 1) {
    const n = bytes[i] << 16;
    out.push(B64[n >> 18], B64[(n >> 12) & 63], "==");
  } else if (rest === 2) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out.push(B64[n >> 18], B64[(n >> 12) & 63], B64[(n >> 6) & 63], "=");
  }
  return out.join("");
}

/** The number of bytes a padded Base64 text decodes to. */
export function base64Size(data: string): number {
  const s = data.trim();
  const pad = s.endsWith("==") ? 2 : s.endsWith("=") ? 1 : 0;
  return Math.max(0, Math.floor((s.length * 3) / 4) - pad);
}

/** A chosen file as a reference image; a file without a type counts as PNG only when its name says so. */
export async function readReference(file: Blob & { name: string }): Promise<ImageReference> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  return { name: file.name, mimeType: file.type || mimeFromName(file.name), data: toBase64(bytes) };
}

function mimeFromName(name: string): string {
  const ext = /\.([a-z0-9]+)$/i.exec(name)?.[1]?.toLowerCase();
  if (ext === "png") return "image/png";
  if (ext === "jpg" || ext === "jpeg") return "image/jpeg";
  if (ext === "webp") return "image/webp";
  return "application/octet-stream";
}

/** The account's groups the generation offers: the image groups. */
export function imageGroups(groups: readonly QuvixGroup[]): QuvixGroup[] {
  return groups.filter((g) => isImageGroup({ ...g, supportedModels: g.supportedModels ?? [] }));
}

/** The models a group offers for images: its image models, else all of them. */
export function imageModels(group: QuvixGroup | undefined): string[] {
  const models = group?.supportedModels ?? [];
  const images = models.filter((m) => /image|dall-e/i.test(m));
  return images.length ? images : models;
}

export interface GenerateForm {
  group: QuvixGroup | undefined;
  model: string;
  prompt: string;
  size: string;
  count: number;
  references: ImageReference[];
}

export interface ImageRequest {
  groupId: number;
  model: string;
  prompt: string;
  size?: string;
  count: number;
  references: ImageReference[];
}

const isGrok = (g: QuvixGroup) => (g.platform ?? "").toLowerCase() === "grok";

/** The generation request, or the first problem, in the order the application checks them. */
export function buildImageRequest(form: GenerateForm): Checked<ImageRequest> {
  if (!form.prompt.trim()) return refuse("promptRequired");
  if (!form.model.trim()) return refuse("modelRequired");
  if (!form.group) return refuse("groupRequired");
  if (!Number.isInteger(form.count) || form.count < 1 || form.count > MAX_IMAGES) return refuse("countRange", { max: MAX_IMAGES });
  if (form.references.length > MAX_REFERENCES) return refuse("tooManyReferences", { max: MAX_REFERENCES });
  if (form.references.length && isGrok(form.group)) return refuse("grokReferences");
  const request: ImageRequest = {
    groupId: form.group.id,
    model: form.model.trim(),
    prompt: form.prompt.trim(),
    count: form.count,
    references: form.references,
  };
  if (form.size && form.size !== "auto") request.size = form.size;
  return { ok: true, value: request };
}

/** One image to show: a source the page can put into an `img`. */
export interface ShownImage {
  src: string;
  mimeType: string;
}

/**
 * The images of a generation reply: OpenAI-style `data` entries (`b64_json` or `url`) and
 * Gemini-style inline parts; a Gemini run of several images answers with an array of replies.
 */
export function readImages(reply: unknown): ShownImage[] {
  if (Array.isArray(reply)) return reply.flatMap(readImages);
  if (!isRecord(reply)) return [];
  const out: ShownImage[] = [];
  if (Array.isArray(reply.data)) {
    for (const d of reply.data) {
      if (!isRecord(d)) continue;
      const b64 = text(d.b64_json);
      const url = text(d.url);
      if (b64) out.push({ src: `data:image/png;base64,${b64}`, mimeType: "image/png" });
      else if (url && /^(https?:|data:image\/)/i.test(url)) out.push({ src: url, mimeType: "image/png" });
    }
  }
  if (Array.isArray(reply.candidates)) {
    for (const c of reply.candidates) {
      const parts = isRecord(c) && isRecord(c.content) && Array.isArray(c.content.parts) ? c.content.parts : [];
      for (const p of parts) {
        const inline = isRecord(p) ? (p.inlineData ?? p.inline_data) : null;
        if (!isRecord(inline)) continue;
        const data = text(inline.data);
        const mime = text(inline.mimeType) ?? text(inline.mime_type) ?? "image/png";
        if (data && mime.startsWith("image/")) out.push({ src: `data:${mime};base64,${data}`, mimeType: mime });
      }
    }
  }
  return out;
}

// ---- Batch jobs ----------------------------------------------------------------------------

const SAFE_ID = /^[A-Za-z0-9_-]{1,128}$/;
export const isSafeBatchId = (id: string) => SAFE_ID.test(id);

/** The keys a batch job can use: enabled ones, those whose group allows batch images first. */
export function batchKeys(keys: readonly ConsoleKey[]): ConsoleKey[] {
  const allows = (k: ConsoleKey) => {
    const g = k.group as unknown as Record<string, unknown> | null;
    return !!g && (g.allow_batch_image_generation === true || g.allowBatchImageGeneration === true);
  };
  const active = keys.filter(isActive);
  return [...active.filter(allows), ...active.filter((k) => !allows(k))];
}

export interface BatchForm {
  model: string;
  taskName: string;
  /** One prompt a line; blank lines are left out. */
  prompts: string;
  outputCount: number;
  imageSize: string;
  mimeType: string;
  references: ImageReference[];
}

export interface BatchRequest {
  keyId: string;
  method: "GET" | "POST" | "DELETE";
  path: string;
  query?: Record<string, string>;
  body?: unknown;
}

const codePoints = (s: string) => [...s].length;

/** The body of a new job (snake_case, as the service takes it), or the first problem. */
export function buildBatchTask(form: BatchForm): Checked<Record<string, unknown>> {
  const model = form.model.trim();
  if (!model) return refuse("batchModelRequired");
  const taskName = form.taskName.trim();
  if (!taskName || codePoints(taskName) > MAX_TASK_NAME) return refuse("taskName", { max: MAX_TASK_NAME });
  const prompts = form.prompts.split(/\r?\n/).map((p) => p.trim()).filter(Boolean);
  if (prompts.length < 1 || prompts.length > MAX_BATCH_PROMPTS) return refuse("promptCount", { max: MAX_BATCH_PROMPTS });
  if (!(BATCH_SIZES as readonly string[]).includes(form.imageSize)) return refuse("batchSize");
  if (!(BATCH_FORMATS as readonly string[]).includes(form.mimeType)) return refuse("batchFormat");
  if (!Number.isInteger(form.outputCount) || form.outputCount < 1 || form.outputCount > MAX_IMAGES)
    return refuse("countRange", { max: MAX_IMAGES });
  const referenceLimit = model.toLowerCase().includes("pro-image") ? 14 : 3;
  if (form.references.length > referenceLimit) return refuse("batchReferences", { max: referenceLimit });
  if (form.references.some((r) => !(BATCH_FORMATS as readonly string[]).includes(r.mimeType))) return refuse("batchReferenceType");
  const images = prompts.length * form.outputCount;
  if (images > MAX_BATCH_IMAGES) return refuse("batchImages", { max: MAX_BATCH_IMAGES });
  // Every item carries the same references: each is counted once per item for the size, as
  // the service stores them per item.
  const uses = images * form.references.length;
  const bytes = prompts.length * form.references.reduce((n, r) => n + base64Size(r.data), 0);
  if (uses > MAX_BATCH_REFERENCE_USES || bytes > MAX_BATCH_REFERENCE_BYTES) return refuse("batchReferenceVolume");
  const reference_images = form.references.map((r) => ({ mime_type: r.mimeType, data: r.data }));
  return {
    ok: true,
    value: {
      model,
      task_name: taskName,
      image_size: form.imageSize,
      response_mime_type: form.mimeType,
      items: prompts.map((prompt) => ({
        prompt,
        output_count: form.outputCount,
        ...(reference_images.length ? { reference_images } : {}),
      })),
    },
  };
}

const BASE = "/v1/images/batches";

function jobPath(batchId: string, tail = ""): string {
  if (!isSafeBatchId(batchId)) throw new Error("批量生图任务编号无效");
  return `${BASE}/${batchId}${tail}`;
}

/** The batch API calls the page makes; job ids are checked before they go into a path. */
export const batchRequests = {
  list: (keyId: string, page = 1, pageSize = 20): BatchRequest => ({
    keyId, method: "GET", path: BASE, query: { page: String(page), page_size: String(pageSize) },
  }),
  models: (keyId: string): BatchRequest => ({ keyId, method: "GET", path: `${BASE}/models` }),
  create: (keyId: string, body: Record<string, unknown>): BatchRequest => ({ keyId, method: "POST", path: BASE, body }),
  get: (keyId: string, batchId: string): BatchRequest => ({ keyId, method: "GET", path: jobPath(batchId) }),
  items: (keyId: string, batchId: string): BatchRequest => ({ keyId, method: "GET", path: jobPath(batchId, "/items") }),
  cancel: (keyId: string, batchId: string): BatchRequest => ({ keyId, method: "POST", path: jobPath(batchId, "/cancel") }),
};

export interface BatchJob {
  id: string;
  name: string;
  status: string;
  model: string;
  total: number | null;
  done: number | null;
  failed: number | null;
  createdAt: string | null;
}

export interface BatchItem {
  id: string;
  prompt: string;
  status: string;
  imageCount: number;
  error: string | null;
}

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const first = (r: Record<string, unknown>, ...keys: string[]) => keys.map((k) => r[k]).find((v) => v !== undefined && v !== null);

/** The list in a reply: the reply itself, or under `data`, `items`, `batches` or `list` (one level of `data` deep). */
export function listOf(reply: unknown): unknown[] {
  if (Array.isArray(reply)) return reply;
  if (!isRecord(reply)) return [];
  for (const k of ["data", "items", "batches", "list", "models"]) {
    const v = reply[k];
    if (Array.isArray(v)) return v;
    if (k === "data" && isRecord(v)) return listOf(v);
  }
  return [];
}

/** The object of a one-job reply: its `data` when that is an object. */
const objectOf = (reply: unknown): Record<string, unknown> =>
  isRecord(reply) ? (isRecord(reply.data) ? reply.data : reply) : {};

export function readJob(value: unknown): BatchJob | null {
  const r = objectOf(value);
  const id = idText(first(r, "id", "batch_id", "batchId"));
  if (!id) return null;
  const done = num(first(r, "completed_count", "completedCount", "succeeded_count", "success_count"));
  return {
    id,
    name: text(first(r, "task_name", "taskName", "name")) ?? id,
    status: text(r.status) ?? "unknown",
    model: text(r.model) ?? "",
    total: num(first(r, "total_count", "totalCount", "item_count", "total")),
    done,
    failed: num(first(r, "failed_count", "failedCount")),
    createdAt: idText(first(r, "created_at", "createdAt")),
  };
}

export const readJobs = (reply: unknown): BatchJob[] => listOf(reply).map(readJob).filter((j): j is BatchJob => j !== null);

export function readItems(reply: unknown): BatchItem[] {
  const out: BatchItem[] = [];
  for (const v of listOf(reply)) {
    if (!isRecord(v)) continue;
    const id = idText(first(v, "id", "item_id", "itemId"));
    if (!id) continue;
    const images = first(v, "images", "outputs", "results");
    const count = num(first(v, "image_count", "imageCount", "completed_count")) ?? (Array.isArray(images) ? images.length : 0);
    out.push({
      id,
      prompt: text(v.prompt) ?? "",
      status: text(v.status) ?? "unknown",
      imageCount: Math.max(0, Math.min(MAX_IMAGES, count)),
      error: text(first(v, "error", "error_message", "errorMessage")),
    });
  }
  return out;
}

/** The models the batch API offers: texts, or objects with an id or name. */
export function readBatchModels(reply: unknown): string[] {
  return listOf(reply)
    .map((m) => (isRecord(m) ? text(first(m, "id", "model", "name")) : text(m)))
    .filter((m): m is string => !!m);
}

const FINISHED = new Set(["completed", "succeeded", "success", "failed", "cancelled", "canceled", "expired", "partial_failed"]);
export const isFinished = (status: string) => FINISHED.has(status.toLowerCase());

/** Whether a failed archive download means this system cannot open a save dialog. */
export const isNoSaveDialog = (raw: string) => raw.includes("打开保存对话框失败");

/** Where the system has no save dialog the archive command answers a one-time download address. */
export interface BrowserDownload { address: string; fileName: string }

/** The browser download in the archive command's answer; null for a saved path or a cancel. */
export function readBrowserDownload(answer: unknown): BrowserDownload | null {
  if (!isRecord(answer)) return null;
  const address = answer.browserDownload;
  const fileName = answer.fileName;
  // Only the bridge's own download route: the page never follows an address elsewhere.
  if (typeof address !== "string" || !/^\/download\/[0-9a-f]{32}$/.test(address)) return null;
  return { address, fileName: typeof fileName === "string" && fileName ? fileName : "quvix-batch.zip" };
}
