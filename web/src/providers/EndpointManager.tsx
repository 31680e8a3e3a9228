// The endpoint manager: candidate base addresses of a provider, speed-tested together; a
// click makes one the base address, and with auto-select the fastest becomes it after a test.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { type AppId, APPS } from "../lib/apps";
import { modelsApi, type EndpointLatency } from "../lib/api/providers";
import { errorText } from "../lib/errorText";
import { endpointAddError } from "../lib/providers/form";
import {
  baseAfterRemove, cleanEndpoint as clean, endpointErrorText, endpointSaveChanges, fastestEndpoint, mergeStored, openingEntries, sortEntries, storedEndpointUrls, withTestResults,
  type EndpointEntry as Entry,
} from "../lib/providers/endpoints";
import { presetsFor } from "../lib/providers/presets";
import { SideSheet } from "../components/SideSheet";
import { Button, Switch, cx } from "../components/ui";
import { inputClass } from "./fields";

export function EndpointManager({ open, app, providerId, baseUrl, candidates, presetId, onBaseUrl, onClose, onCustomUrls, autoSelect: kept, onAutoSelect }: {
  open: boolean; app: AppId; providerId?: string; baseUrl: string; candidates: string[];
  /** The form's preset: its candidate endpoints join the list. */
  presetId?: string;
  onBaseUrl: (url: string) => void; onClose: () => void; onCustomUrls?: (urls: string[]) => void;
  /** The form's auto-select switch, when the form keeps it with the provider. */
  autoSelect?: boolean; onAutoSelect?: (on: boolean) => void;
}) {
  const { t } = useTranslation();
  const [entries, setEntries] = useState<Entry[]>([]);
  // The list as last drawn, for a test's answer that arrives after the user changed it.
  const shown = useRef(entries);
  shown.current = entries;
  const [stored, setStored] = useState<string[]>([]);
  const [opening, setOpening] = useState<string[]>([]);
  const [typed, setTyped] = useState("");
  const [addError, setAddError] = useState<string | null>(null);
  const [ownAutoSelect, setOwnAutoSelect] = useState(true);
  const autoSelect = kept ?? ownAutoSelect;
  const setAutoSelect = onAutoSelect ?? setOwnAutoSelect;
  const [testing, setTesting] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);

  useEffect(() => {
    if (!open) return;
    const fromPreset = presetsFor(app).find((e) => e.id === presetId)?.preset.endpointCandidates ?? [];
    const start = openingEntries(candidates, baseUrl, fromPreset);
    setEntries(start);
    setOpening(start.map((e) => e.url));
    setStored([]);
    if (providerId) {
      modelsApi.getCustomEndpoints(app, providerId).then((answer) => {
        const urls = storedEndpointUrls(answer);
        setStored(urls);
        setEntries((list) => mergeStored(list, urls));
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
    const next = baseAfterRemove(baseUrl, url, rest);
    if (next !== baseUrl) onBaseUrl(next);
  };

  const test = async () => {
    if (entries.length === 0) {
      setSaveError(t("endpointTest.pleaseAddEndpoint"));
      return;
    }
    setSaveError(null);
    setEntries((list) => list.map(({ url, custom }) => ({ url, custom })));
    setTesting(true);
    const tested = entries.map((e) => e.url);
    try {
      const results: EndpointLatency[] = await modelsApi.testEndpoints(tested, APPS[app].speedTestSeconds);
      // Applied to the list as it is now: an address added or removed during the test stays so.
      const next = withTestResults(shown.current, tested, results, (raw) => endpointErrorText(raw, t), t("endpointTest.noResult"));
      setEntries(next);
      const fastest = fastestEndpoint(next);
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
      const { add, remove } = endpointSaveChanges(stored, opening, custom);
      for (const url of add) await modelsApi.addCustomEndpoint(app, providerId, url);
      for (const url of remove) await modelsApi.removeCustomEndpoint(app, providerId, url);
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
            {e.error ? (
              <span className="min-w-0 truncate text-caption text-danger-text" title={e.errorDetail ?? e.error} data-testid="endpoint-error">
                {t("endpointTest.failed")}: {e.error}
              </span>
            ) : null}
            {e.custom ? <Button size="icon-compact" variant="ghost" aria-label={t("common.delete")} onClick={() => removeEntry(e.url)}>×</Button> : null}
          </li>
        ))}
      </ul>
    </SideSheet>
  );
}
