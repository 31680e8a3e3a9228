// OpenCode's provider entry: the key it is stored under in opencode.json, the SDK package,
// connection and headers, further options, and the model map.
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { providersApi } from "../../lib/api/providers";
import { objAt, parseEntry, setAt, strAt, type Obj } from "../../lib/providers/entryJson";
import { OPENCODE_PACKAGES, extraOptions, isNativeOpenCode, openCodeFetchArgs, setExtraOptions } from "../../lib/providers/opencode";
import { Select, Switch } from "../../components/ui";
import { ApiKeyInput, Field } from "../fields";
import type { FormProps } from "../ProviderForm";
import { EndpointInput, KeyField, KeyValueRows, ModelMapEditor, useEntryFetch } from "./entryParts";

/** Loads the keys of the client's live configuration into the form once. */
export function useLiveKeys(load: () => Promise<string[]>, onChange: FormProps["onChange"]) {
  useEffect(() => {
    let live = true;
    load().then((keys) => live && onChange({ liveKeys: Array.isArray(keys) ? keys : [] }))
      .catch(() => live && onChange({ liveKeys: [] }));
    return () => {
      live = false;
    };
    // Once per opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

export default function OpenCodeFields({ app, values, onChange, providerId, onCustomUrls }: FormProps) {
  const { t } = useTranslation();
  useLiveKeys(providersApi.getOpenCodeLiveProviderIds, onChange);
  const entry = parseEntry(values.settingsConfig);
  const { baseUrl, apiKey, headers } = openCodeFetchArgs(entry ?? {});
  const fetch = useEntryFetch({ baseUrl, apiKey, headers, headerAuth: true });
  const ownLive = providerId !== undefined && (values.liveKeys ?? []).includes(providerId);
  const keyField = (
    <KeyField label={t("opencode.providerKey")} hint={t("opencode.providerKeyHint")} value={values.providerKey}
      locked={ownLive} lockedHint={t("opencode.providerKeyLockedHint")} onChange={(providerKey) => onChange({ providerKey })} />
  );
  if (!entry || isNativeOpenCode(entry, values.opencodeFormat)) return keyField;
  const set = (next: Obj) => onChange({ settingsConfig: JSON.stringify(next, null, 2) });
  const keyLive = (values.liveKeys ?? []).includes(values.providerKey.trim());
  const inherits = keyLive && !("npm" in entry);
  return (
    <>
      {keyField}
      {keyLive ? (
        <label className="mb-3 flex items-center gap-2 text-caption text-fg-2">
          <Switch checked={inherits} label={t("opencode.builtinDefaults")} onChange={(on) => set(on
            ? setAt(setAt(entry, ["npm"], undefined), ["models"], undefined)
            : { npm: "@ai-sdk/openai-compatible", ...entry, models: objAt(entry, ["models"]) })} />
          {t("opencode.builtinDefaults")}
        </label>
      ) : null}
      {!inherits ? (
        <Field label={t("opencode.npmPackage")}>
          <Select className="w-full" value={typeof entry.npm === "string" ? entry.npm : ""} aria-label={t("opencode.npmPackage")}
            data-testid="opencode-npm" onChange={(e) => set(setAt(entry, ["npm"], e.target.value))}>
            {typeof entry.npm === "string" && !OPENCODE_PACKAGES.some(([p]) => p === entry.npm) ? <option value={entry.npm}>{entry.npm}</option> : null}
            {OPENCODE_PACKAGES.map(([p, label]) => <option key={p} value={p}>{label}</option>)}
          </Select>
        </Field>
      ) : null}
      <EndpointInput app={app} providerId={providerId} label={t("opencode.baseUrl")} value={strAt(entry, ["options", "baseURL"])}
        onCustomUrls={onCustomUrls} onChange={(v) => set(setAt(entry, ["options", "baseURL"], v))} />
      <ApiKeyInput label={t("providerForm.apiKey")} official={false} required={false} value={strAt(entry, ["options", "apiKey"])}
        onChange={(v) => set(setAt(entry, ["options", "apiKey"], v))} />
      <KeyValueRows label={t("opencode.headers")} hint={t("opencode.headersHint")} map={objAt(entry, ["options", "headers"])}
        testId="opencode-headers" namePlaceholder="Authorization"
        onChange={(h) => set(setAt(entry, ["options", "headers"], Object.keys(h).length ? h : undefined))} />
      <KeyValueRows label={t("opencode.extraOptions")} hint={t("opencode.extraOptionsHint")} map={Object.fromEntries(extraOptions(entry))}
        testId="opencode-extra-options" namePlaceholder="timeout" onChange={(rows) => set(setExtraOptions(entry, rows))} />
      {!inherits ? (
        <ModelMapEditor models={objAt(entry, ["models"])} fetch={fetch} onChange={(models) => set(setAt(entry, ["models"], models))} />
      ) : null}
    </>
  );
}
