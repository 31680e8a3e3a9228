// What the two cloud sync forms share: their fields, texts, commands, presets and failure words.
import i18next from "i18next";
import { settingsApi } from "../../lib/api/settings";
import { errorText, rawErrorText } from "../../lib/errorText";
import { rememberShown } from "../../lib/errorLocale";
import type { RemoteSnapshotInfo } from "../../lib/api/settings";

export type Backend = "webdav" | "s3";
// `lastConflictDevice` and `lastConflictCreatedAt` are set while the last failure is an upload
// refused over another device's snapshot: said in the page's language, with the way out.
export type SyncStatus = { lastSyncAt?: number; lastError?: string; lastErrorSource?: string; lastConflictDevice?: string; lastConflictCreatedAt?: string };
export type Fields = Record<string, string | boolean>;

export const FIELDS: Record<Backend, { key: string; label: string; placeholder?: string; hint?: string; secret?: boolean }[]> = {
  webdav: [
    { key: "baseUrl", label: "url", placeholder: "https://dav.example.com/dav/" },
    { key: "username", label: "account", placeholder: "accountPlaceholder" },
    { key: "password", label: "password", placeholder: "passwordPlaceholder", secret: true },
    { key: "remoteRoot", label: "root", placeholder: "quvix-sync" },
    { key: "profile", label: "profile", placeholder: "default" },
  ],
  s3: [
    { key: "region", label: "region", placeholder: "us-east-1" },
    { key: "bucket", label: "bucket", placeholder: "bucketPlaceholder" },
    { key: "accessKeyId", label: "keyId", placeholder: "keyIdPlaceholder" },
    { key: "secretAccessKey", label: "secret", placeholder: "secretPlaceholder", secret: true },
    { key: "endpoint", label: "endpoint", hint: "endpointHint" },
    { key: "remoteRoot", label: "root", placeholder: "quvix-sync" },
    { key: "profile", label: "profile", placeholder: "default" },
  ],
};

// Each backend's texts are a group of their own; the keys the two forms share have the same names.
export const TEXTS: Record<Backend, string> = { webdav: "settings.webdavSync", s3: "settings.s3Sync" };

export const API = {
  webdav: {
    test: settingsApi.webdavTestConnection, save: settingsApi.webdavSyncSaveSettings, info: settingsApi.webdavSyncFetchRemoteInfo,
    upload: settingsApi.webdavSyncUpload, download: settingsApi.webdavSyncDownload, secret: "password",
  },
  s3: {
    test: settingsApi.s3TestConnection, save: settingsApi.s3SyncSaveSettings, info: settingsApi.s3SyncFetchRemoteInfo,
    upload: settingsApi.s3SyncUpload, download: settingsApi.s3SyncDownload, secret: "secretAccessKey",
  },
} as const;

/** The WebDAV service a base URL belongs to, for the preset list and its hint. */
export type WebDavPreset = "jianguoyun" | "nextcloud" | "synology" | "custom";
export const PRESET_URLS: Record<Exclude<WebDavPreset, "custom">, string> = {
  jianguoyun: "https://dav.jianguoyun.com/dav/",
  nextcloud: "https://your-server/remote.php/dav/files/USERNAME/",
  synology: "http://your-nas-ip:5005",
};
export function detectWebDavPreset(url: string): WebDavPreset {
  if (url.includes("jianguoyun.com")) return "jianguoyun";
  if (url.includes("remote.php/dav")) return "nextcloud";
  if (url.includes(":5005")) return "synology";
  return "custom";
}

/** The S3 service the form is filled for: not saved, it only changes the region's placeholder and the hint. */
export type S3Preset = "aws" | "minio" | "r2" | "oss" | "cos" | "obs" | "custom";
export const S3_PRESETS: readonly S3Preset[] = ["aws", "minio", "r2", "oss", "cos", "obs", "custom"];
export const S3_REGION_PLACEHOLDERS: Record<S3Preset, string> = {
  aws: "us-east-1", minio: "us-east-1", r2: "auto", oss: "cn-hangzhou", cos: "ap-guangzhou", obs: "cn-north-4", custom: "us-east-1",
};

// What an unsaved form holds where the stored settings name nothing: the remote folder and
// profile every upload uses then.
const FIELD_DEFAULTS: Record<string, string> = { remoteRoot: "quvix-sync", profile: "default" };

export function formFrom(backend: Backend, stored: Record<string, unknown> | undefined): Fields {
  const f: Fields = { autoSync: Boolean(stored?.autoSync), enabled: backend === "webdav" ? true : Boolean(stored?.enabled) };
  for (const field of FIELDS[backend]) f[field.key] = field.secret ? "" : String(stored?.[field.key] ?? FIELD_DEFAULTS[field.key] ?? "");
  return f;
}

/** The text key of what the settings to be sent lack (the WebDAV address, the S3 bucket), or null. */
export function missingSetting(backend: Backend, settings: Record<string, unknown>): "needUrl" | "needBucket" | null {
  if (backend === "webdav") return settings.baseUrl ? null : "needUrl";
  return settings.bucket ? null : "needBucket";
}

/** The WebDAV settings just saved with a typed password: what the stored record must match to keep it shown. */
export type TypedPassword = { baseUrl: string; username: string; remoteRoot: string; profile: string; password: string };

/**
 * The form refilled from the stored settings. The program never sends a stored password back, so
 * after a save with a typed one the field would go blank: while the stored record is the one
 * just saved, the typed password stays in the field.
 */
export function refillForm(backend: Backend, stored: Record<string, unknown> | undefined, typed: TypedPassword | null): Fields {
  const f = formFrom(backend, stored);
  if (backend !== "webdav" || !typed || stored?.password) return f;
  const same = (["baseUrl", "username", "remoteRoot", "profile"] as const).every((key) => String(stored?.[key] ?? "") === typed[key]);
  if (same) f.password = typed.password;
  return f;
}

// The program hands a stored WebDAV password only to the scheme, host and port it was saved for.
function sameServer(a: string, b: string): boolean {
  try {
    const x = new URL(a);
    const y = new URL(b);
    return x.protocol === y.protocol && x.host === y.host;
  } catch {
    return false;
  }
}

/**
 * The typed password the form goes on showing after a successful WebDAV save (`refillForm`
 * compares the stored record with it). A password typed for this save is the one stored. A save
 * that left the field alone keeps the one shown for the new folder or profile while it names the
 * same server and user, as the program keeps the stored password only then; for another server
 * or user, or a field emptied, nothing typed is shown, as nothing is stored for it.
 */
export function typedAfterSave(before: TypedPassword | null, sent: Record<string, unknown>, shown: string, secretEdited: boolean):
  TypedPassword | null {
  const record = {
    baseUrl: String(sent.baseUrl ?? ""), username: String(sent.username ?? ""),
    remoteRoot: String(sent.remoteRoot ?? ""), profile: String(sent.profile ?? ""),
  };
  if (secretEdited) return shown ? { ...record, password: shown } : null;
  if (!before || !shown || shown !== before.password) return null;
  if (record.username !== before.username || !sameServer(record.baseUrl, before.baseUrl)) return null;
  return { ...record, password: before.password };
}

/**
 * The S3 form a switch from WebDAV opens while S3 is off: its two switches start off, so
 * nothing syncs until the user turns S3 on and saves. They stay off while the stored S3
 * settings are the ones read at the switch; a change to them fills the form as usual.
 */
export function switchesOff(f: Fields, offFor: string | null, stored: Record<string, unknown> | undefined): { form: Fields; offFor: string | null } {
  if (offFor === null || offFor !== JSON.stringify(stored ?? null)) return { form: f, offFor: null };
  return { form: { ...f, enabled: false, autoSync: false }, offFor };
}

/** Why a download of this snapshot is refused at once (its text key under the backend's group), or null. */
export function downloadRefusal(info: { empty?: boolean; compatible?: boolean }): "noData" | "incompatible" | null {
  if (info.empty) return "noData";
  if (info.compatible === false) return "incompatible";
  return null;
}

/**
 * Going to `next` while the other backend syncs: the question asked and the other side's stored
 * settings turned off, its secret left as stored. Null when nothing else syncs and the type changes at once.
 */
export function switchOff(next: Backend, webdav: Record<string, unknown> | undefined, s3: Record<string, unknown> | undefined):
  { question: "switchToS3" | "switchToWebdav"; settings: Record<string, unknown> } | null {
  const webdavActive = Boolean(webdav && webdav.enabled !== false && webdav.baseUrl);
  if (next === "s3" ? !webdavActive : s3?.enabled !== true) return null;
  const { status: _status, ...other } = ((next === "s3" ? webdav : s3) ?? {}) as Record<string, unknown>;
  const settings = { ...other, enabled: false, autoSync: false, [next === "s3" ? "password" : "secretAccessKey"]: "" };
  return { question: next === "s3" ? "switchToS3" : "switchToWebdav", settings };
}

/**
 * The text of an upload's or a download's confirmation. `text` reads a key of the backend's group,
 * `time` writes a stored time in the page's language. WebDAV names where the snapshot lies and the
 * database it was made from; an S3 snapshot is told by its device, time and contents alone.
 */
export function confirmationLines(backend: Backend, kind: "upload" | "download", info: RemoteSnapshotInfo, target: string,
  text: (key: string, options?: Record<string, unknown>) => string, time: (stored: string | undefined) => string): string {
  const out: string[] = [];
  const webdav = backend === "webdav";
  if (kind === "upload") {
    out.push(text("uploadIntro"), `• ${text("uploadDb")}`, `• ${text("uploadSkills")}`, `${text("target")}: ${target}`);
  }
  if (!info.empty) {
    if (kind === "upload") out.push("", text("existing"));
    out.push(`${text("uploadedBy")}: ${info.deviceName ?? ""}`, `${text("uploadedAt")}: ${time(info.createdAt)}`);
    if (webdav && info.remotePath) out.push(`${text("remotePath")}: ${info.remotePath}`);
    if (webdav && info.dbCompatVersion != null) out.push(`${text("dbCompat")}: db-v${info.dbCompatVersion}`);
    if (kind === "download" || !webdav) out.push(`${text("contents")}: ${(info.artifacts ?? []).join(",")}`);
    if (kind === "upload") out.push("", webdav && info.layout === "legacy" ? text("legacyUpload") : text("overwriteRemote"));
    // Another device's snapshot that this one never saw would be lost: said by name and time.
    if (kind === "upload" && !(webdav && info.layout === "legacy") && info.seenByThisDevice === false) {
      out.push("", text("remoteUnseen", { device: info.deviceName ?? text("unknown"), time: time(info.createdAt) }));
    }
    if (kind === "download" && webdav && info.layout === "legacy") out.push("", text("legacyDownload"));
  }
  // Another device's snapshot made without this device's last sync: that sync is what a download loses.
  if (kind === "download" && info.localChanges) out.push("", text(info.lastSyncLeftOut ? "lastSyncLeftOut" : "localChanges"));
  if (kind === "download") out.push("", text("overwriteLocal"), "", text("trust"));
  return out.join("\n");
}

const SYNC_FAILURES = new Set(["auth", "forbidden", "notFound", "full", "server", "status", "unresolved", "unreachable", "timeout", "tls", "tooLarge", "network"]);

/** An upload's answer when the remote already held this device's data and nothing was published. */
export function uploadWasUnchanged(answer: unknown): boolean {
  return typeof answer === "object" && answer !== null && (answer as { unchanged?: unknown }).unchanged === true;
}

/**
 * A failed request to the remote in the page's words, by the kind the program names with it;
 * the program's own text goes under Details. Any other failure as `errorText` gives it.
 */
export function remoteErrorText(error: unknown): string {
  const value = (error as { value?: unknown } | null)?.value;
  const kind = value && typeof value === "object" ? (value as { kind?: unknown }).kind : undefined;
  if (typeof kind !== "string" || !SYNC_FAILURES.has(kind)) return errorText(error);
  const shown = i18next.t(`settings.syncFailure.${kind}`);
  rememberShown(shown, rawErrorText(error));
  return shown;
}
