// The console keys as the page shows them and the requests its key form sends. The form is
// checked here before anything is sent, with the limits the application holds too, so a
// refused field is named next to it and no half-made request reaches the console.
import type { QuvixGroup } from "../lib/providers/groups";

export interface ConsoleKey {
  id: string;
  name: string;
  maskedKey: string;
  status: string;
  groupId: number | null;
  group: QuvixGroup | null;
  quota: number | null;
  quotaUsed: number | null;
  ipWhitelist: string[];
  expiresAt: string | null;
  lastUsedAt: string | null;
  lastUsedIp: string | null;
  compatibleApps: string[];
  deployable: boolean;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string | null => (typeof v === "string" ? v : null);
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

/** The keys of `list_quvix_account_keys`; entries without an id are left out. */
export function readKeys(value: unknown): ConsoleKey[] {
  if (!Array.isArray(value)) return [];
  const out: ConsoleKey[] = [];
  for (const k of value) {
    if (!isRecord(k)) continue;
    const id = typeof k.id === "number" ? String(k.id) : text(k.id);
    if (!id) continue;
    out.push({
      id,
      name: text(k.name) ?? "",
      maskedKey: text(k.maskedKey) ?? "",
      status: text(k.status) ?? "unknown",
      groupId: num(k.groupId),
      group: isRecord(k.group) && typeof k.group.name === "string" ? (k.group as unknown as QuvixGroup) : null,
      quota: num(k.quota),
      quotaUsed: num(k.quotaUsed),
      ipWhitelist: texts(k.ipWhitelist),
      expiresAt: text(k.expiresAt),
      lastUsedAt: text(k.lastUsedAt),
      lastUsedIp: text(k.lastUsedIp),
      compatibleApps: texts(k.compatibleApps),
      deployable: k.deployable === true,
    });
  }
  return out;
}

export const isActive = (k: ConsoleKey) => k.status === "active" || k.status === "enabled";

/** What the user typed into the key form; empty texts are "no limit". */
export interface KeyFormValues {
  name: string;
  groupId: string;
  quota: string;
  expiresInDays: string;
  ipWhitelist: string;
}

export const MAX_NAME = 120;
export const MAX_IPS = 100;
export const MAX_DAYS = 3650;

/** A refused field: the key of its text under `quvixPage.keys.errors`, with its values. */
export interface FormProblem {
  field: keyof KeyFormValues;
  key: string;
  values?: Record<string, number>;
}

export type Checked<T> = { ok: true; request: T } | { ok: false; problem: FormProblem };

/** One address or range per line (commas separate too); blank entries are dropped. */
export function ipList(textValue: string): string[] {
  return textValue.split(/[\n,]/).map((s) => s.trim()).filter((s) => s !== "");
}

function common(values: KeyFormValues): Checked<Record<string, unknown>> {
  const name = values.name.trim();
  if (name === "") return { ok: false, problem: { field: "name", key: "nameRequired" } };
  if ([...name].length > MAX_NAME) return { ok: false, problem: { field: "name", key: "nameTooLong", values: { max: MAX_NAME } } };
  const request: Record<string, unknown> = { name };
  const quota = values.quota.trim();
  if (quota !== "") {
    const n = Number(quota);
    if (!Number.isFinite(n) || n < 0) return { ok: false, problem: { field: "quota", key: "quotaInvalid" } };
    request.quota = n;
  }
  const ips = ipList(values.ipWhitelist);
  if (ips.length > MAX_IPS) return { ok: false, problem: { field: "ipWhitelist", key: "tooManyIps", values: { max: MAX_IPS } } };
  // eslint-disable-next-line no-control-regex -- control characters are what this refuses
  if (ips.some((ip) => ip.length > 128 || /[\u0000-\u001f\u007f-\u009f\s]/.test(ip)))
    return { ok: false, problem: { field: "ipWhitelist", key: "ipInvalid" } };
  request.ipWhitelist = ips;
  return { ok: true, request };
}

function group(values: KeyFormValues): number | null {
  const n = Number(values.groupId);
  return values.groupId !== "" && Number.isSafeInteger(n) ? n : null;
}

/** The `request` of `create_quvix_console_key`. */
export function createRequest(values: KeyFormValues): Checked<Record<string, unknown>> {
  const checked = common(values);
  if (!checked.ok) return checked;
  const groupId = group(values);
  if (groupId === null) return { ok: false, problem: { field: "groupId", key: "groupRequired" } };
  const request = { ...checked.request, groupId };
  const days = values.expiresInDays.trim();
  if (days !== "") {
    const n = Number(days);
    if (!Number.isInteger(n) || n < 1 || n > MAX_DAYS)
      return { ok: false, problem: { field: "expiresInDays", key: "daysInvalid", values: { min: 1, max: MAX_DAYS } } };
    (request as Record<string, unknown>).expiresInDays = n;
  }
  return { ok: true, request };
}

/**
 * The `request` of `update_quvix_console_key`: the name and the IP list always (the form
 * shows them filled in), the group only when it was changed, the quota only when given, and
 * the status word only when the user turned the key on or off.
 */
export function updateRequest(key: ConsoleKey, values: KeyFormValues, active: boolean): Checked<Record<string, unknown>> {
  const checked = common(values);
  if (!checked.ok) return checked;
  const request = { ...checked.request };
  const groupId = group(values);
  if (groupId !== null && groupId !== key.groupId) request.groupId = groupId;
  if (active !== isActive(key)) request.status = active ? "active" : "inactive";
  return { ok: true, request };
}

export function formFor(key: ConsoleKey | null, firstGroup: number | null): KeyFormValues {
  return {
    name: key?.name ?? "",
    groupId: key?.groupId != null ? String(key.groupId) : firstGroup != null ? String(firstGroup) : "",
    quota: "",
    expiresInDays: "",
    ipWhitelist: key ? key.ipWhitelist.join("\n") : "",
  };
}
