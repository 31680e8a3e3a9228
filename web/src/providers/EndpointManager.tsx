// The endpoint manager: candidate base addresses of a provider, speed-tested together; a
// click makes one the base address, and with auto-select the fastest becomes it after a test.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { AppId } from "../lib/apps";
import { modelsApi, type EndpointLatency } from "../lib/api/providers";
import { errorText } from "../lib/errorText";
import { endpointAddError } from "../lib/providers/form";
import { SideSheet } from "../components/SideSheet";
import { Button, Switch, cx } from "../components/ui";
import { inputClass } from "./fields";

interface Entry {
  url: string;
  custom: boolean;
  latency?: number;
  status?: number;
  error?: string;
}

const clean = (u: string) => u.trim().replace(/\/+$/, "");

/** Sorted by latency (entries without one last), ties by URL. */
export function sortEntries<T extends { url: string; latency?: number }>(list: T[]): T[] {
  return [...list].sort((a, b) => {
    const la = a.latency ?? Number.POSITIVE_INFINITY;
    const lb = b.latency ?? Number.POSITIVE_INFINITY;
    return la !== lb ? la - lb : a.url.localeCompare(b.url);
  });
}

export function EndpointManager({ open, app, providerId, baseUrl, candidates, onBaseUrl, onClose, onCustomUrls, autoSelect: kept, onAutoSelect }: {
  open: boolean; app: AppId; providerId?: string; baseUrl: string; candidates: string[];
  onBaseUrl: (url: string) => void; onClose: () => void; onCustomUrls?: (urls: string[]) => void;
  /** The form's auto-select switch, when the form keeps it with the provider. */
  autoSelect?: boolean; onAutoSelect?: (on: boolean) => void;
}) {
  const { t } = useTranslation();
  const [entries, setEntries] = useState<Entry[]>([]);
  const [initialCustom, setInitialCustom] = useState<string[]>([]);
  const [typed, setTyped] = useState("");
  const [addError, setAddError] = useState<string | null>(null);
  const [ownAutoSelect, setOwnAutoSelect] = useState(true);
  const autoSelect = kept ?? ownAutoSelect;
  const setAutoSelect = onAutoSelect ?? setOwnAutoSelect;
  const [testing, setTesting] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);

  useEffect(() => {
    if (!open) return;
    const start: Entry[] = [];
    const push = (url: string, custom: boolean) => {
      const u = clean(url);
      if (u && !start.some((e) => e.url === u)) start.push({ url: u, custom });
    };
    candidates.forEach((c) => push(c, false));
    if (baseUrl) push(baseUrl, true);
    setEntries(start);
    setInitialCustom([]);
    if (providerId) {
      modelsApi.getCustomEndpoints(app, providerId).then((stored) => {
        const urls = (Array.isArray(stored) ? stored : Object.values(stored ?? {}))
          .map((e) => (typeof e === "string" ? e : (e as { url?: string }).url ?? ""))
          .map(clean).filter(Boolean);
        setInitialCustom(urls);
        setEntries((list) => [...list, ...urls.filter((u) => !list.some((e) => e.url === u)).map((url) => ({ url, custom: true }))]);
      }).catch((e) => console.warn("get_custom_endpoints failed", e));
    }
    // Only on opening: later base-address changes come from this sheet itself.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const add = () => {
    const err = endpointAddError(typed, entries.map((e) => e.url));
    setAddError(err ? t(err) : null);
    if (err) return;
    const url = clean(typed);
    setEntries((list) => [...list, { url, custom: true }]);
    setTyped("");
    if (!baseUrl) onBaseUrl(url);
  };

  const removeEntry = (url: string) => {
    const rest = entries.filter((e) => e.url !== url);
    setEntries(rest);
    if (clean(baseUrl) === url) onBaseUrl(rest[0]?.url ?? "");
  };

  const test = async () => {
    if (entries.length === 0) {
      setSaveError(t("endpointTest.pleaseAddEndpoint"));
      return;
    }
    setSaveError(null);
    setEntries((list) => list.map(({ url, custom }) => ({ url, custom })));
    setTesting(true);
    try {
      const results: EndpointLatency[] = await modelsApi.testEndpoints(entries.map((e) => e.url),
        app === "codex" || app === "grokbuild" ? 12 : 8);
      const byUrl = new Map(results.map((r) => [clean(r.url), r]));
      const next = entries.map((e) => {
        const r = byUrl.get(e.url);
        if (!r) return { url: e.url, custom: e.custom, error: t("endpointTest.noResult") };
        return { url: e.url, custom: e.custom, latency: typeof r.latency === "number" ? Math.round(r.latency) : undefined,
          status: r.status ?? undefined, error: r.error ?? undefined };
      });
      setEntries(next);
      const fastest = sortEntries(next.filter((e) => e.latency !== undefined))[0];
      if (autoSelect && fastest) onBaseUrl(fastest.url);
    } catch (e) {
      setSaveError(errorText(e));
    } finally {
      setTesting(false);
    }
  };

  const save = async () => {
    const custom = entries.filter((e) => e.custom).map((e) => e.url);
    if (!providerId) {
      onCustomUrls?.(custom);
      onClose();
      return;
    }
    try {
      for (const url of custom.filter((u) => !initialCustom.includes(u))) await modelsApi.addCustomEndpoint(app, providerId, url);
      for (const url of initialCustom.filter((u) => !custom.includes(u))) await modelsApi.removeCustomEndpoint(app, providerId, url);
      onClose();
    } catch (e) {
      setSaveError(errorText(e));
    }
  };

  const tone = (ms: number) => (ms < 300 ? "text-[var(--success)]" : ms < 800 ? "text-[var(--warning)]" : "text-danger-text");
  return (
    <SideSheet open={open} title={t("endpointTest.title")} onClose={onClose} width={480} testId="endpoint-manager"
      footer={<>
        <Button variant="outline" onClick={onClose}>{t("common.cancel")}</Button>
        <Button onClick={() => void save()}>{t("common.save")}</Button>
      </>}>
      <div className="mb-3 flex gap-1.5">
        <input className={inputClass} value={typed} placeholder="https://api.example.com/v1" aria-label={t("endpointTest.addEndpoint")}
          onChange={(e) => setTyped(e.target.value)} onKeyDown={(e) => e.key === "Enter" && add()} />
        <Button variant="outline" onClick={add}>{t("endpointTest.addEndpoint")}</Button>
      </div>
      {addError ? <div role="alert" className="mb-2 text-caption text-danger-text">{addError}</div> : null}
      <div className="mb-3 flex items-center justify-between">
        <label className="flex items-center gap-2 text-caption text-fg-2">
          <Switch checked={autoSelect} onChange={setAutoSelect} label={t("endpointTest.autoSelect")} />{t("endpointTest.autoSelect")}
        </label>
        <Button size="sm" onClick={() => void test()} disabled={testing}>{t("endpointTest.testSpeed")}</Button>
      </div>
      {saveError ? <div role="alert" className="mb-2 text-caption text-danger-text">{saveError}</div> : null}
      <ul className="flex flex-col gap-1">
        {sortEntries(entries).map((e) => (
          <li key={e.url} className={cx("flex items-center gap-2 rounded-control border px-2 py-1.5",
            clean(baseUrl) === e.url ? "border-action" : "border-line")}>
            <button type="button" className="min-w-0 flex-1 truncate text-left text-body" onClick={() => onBaseUrl(e.url)}>{e.url}</button>
            {e.latency !== undefined ? <span className={cx("text-caption", tone(e.latency))}>{e.latency} ms</span> : null}
            {e.error ? <span className="text-caption text-danger-text" title={e.error}>{t("endpointTest.failed")}</span> : null}
            {e.custom ? <Button size="icon-compact" variant="ghost" aria-label={t("common.delete")} onClick={() => removeEntry(e.url)}>×</Button> : null}
          </li>
        ))}
      </ul>
    </SideSheet>
  );
}
