// OpenCode's provider entry: the key it is stored under in opencode.json, the SDK package,
// connection and headers, further options, and the model map.
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { APPS, type AppId } from "../../lib/apps";
import { objAt, parseEntry, setAt, strAt, type Obj } from "../../lib/providers/entryJson";
import { LIVE_KEY_READERS, OPENCODE_PACKAGES, isNativeOpenCode } from "../../lib/providers/opencode";
import type { FormValues } from "../../lib/providers/form";
import { layoutConnection, layoutExtraOptions, openCodeLayout, setLayoutExtraOptions, setLayoutHeaders } from "../../lib/providers/opencodeLayout";
import { Select, Switch } from "../../components/ui";
import { ApiKeyInput, Field } from "../fields";
import type { FormProps } from "./types";
import { PresetKeyLink } from "../PresetFields";
import { EndpointInput, KeyField, KeyValueRows, ModelMapEditor, useEntryFetch } from "./entryParts";

/**
 * Loads the keys of the client's live configuration into the form once, and gives the note the
 * key field shows when they could not be read (a new key is then refused: it might be one of
 * the user's own entries).
 */
export function useLiveKeys(app: AppId, values: FormValues, onChange: FormProps["onChange"]) {
  const { t } = useTranslation();
  useEffect(() => {
    let live = true;
    const load = LIVE_KEY_READERS[app] ?? (() => Promise.reject(new Error(`${app} has no live keys`)));
    load().then((keys) => {
      if (!live) return;
      if (Array.isArray(keys) && keys.every((k) => typeof k === "string")) onChange({ liveKeys: keys });
      else onChange({ liveKeys: null });
    }).catch((e) => {
      console.warn("reading the client's provider keys failed", e);
      if (live) onChange({ liveKeys: null });
    });
    return () => {
      live = false;
    };
    // Once per opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return values.liveKeys === null ? t("providerForm.providerKeyStatusFailed", { app: APPS[app].name }) : null;
}

export default function OpenCodeFields({ app, values, onChange, providerId, onCustomUrls, preset }: FormProps) {
  const { t } = useTranslation();
  const liveKeysNote = useLiveKeys(app, values, onChange);
  const entry = parseEntry(values.settingsConfig);
  // The newer configuration layout names the same fields at other places.
  const layout = openCodeLayout(entry !== null && isNativeOpenCode(entry, values.opencodeFormat));
  const { baseUrl, apiKey, headers } = layoutConnection(entry ?? {}, layout);
  const fetch = useEntryFetch({ app, baseUrl, apiKey, headers, headerAuth: true });
  const ownLive = providerId !== undefined && (values.liveKeys ?? []).includes(providerId);
  const keyField = (
    <KeyField label={t("opencode.providerKey")} hint={t("opencode.providerKeyHint")} value={values.providerKey}
      locked={ownLive} lockedHint={t("opencode.providerKeyLockedHint")} error={liveKeysNote} onChange={(providerKey) => onChange({ providerKey })} />
  );
  if (!entry) return keyField;
  const set = (next: Obj) => onChange({ settingsConfig: JSON.stringify(next, null, 2) });
  const keyLive = (values.liveKeys ?? []).includes(values.providerKey.trim());
  const pkg = entry[layout.pkg];
  const inherits = keyLive && !(layout.pkg in entry);
  return (
    <>
      {keyField}
      {keyLive ? (
        <label className="mb-3 flex items-center gap-2 text-caption text-fg-2">
          <Switch checked={inherits} label={t("opencode.builtinDefaults")} onChange={(on) => set(on
            ? setAt(setAt(entry, [layout.pkg], undefined), ["models"], undefined)
            : { [layout.pkg]: "@ai-sdk/openai-compatible", ...entry, models: objAt(entry, ["models"]) })} />
          {t("opencode.builtinDefaults")}
        </label>
      ) : null}
      {!inherits ? (
        <Field label={t("opencode.npmPackage")}>
          <Select className="w-full" value={typeof pkg === "string" ? pkg : ""} aria-label={t("opencode.npmPackage")}
            data-testid="opencode-npm" onChange={(e) => set(setAt(entry, [layout.pkg], e.target.value))}>
            {typeof pkg === "string" && !OPENCODE_PACKAGES.some(([p]) => p === pkg) ? <option value={pkg}>{pkg}</option> : null}
            {OPENCODE_PACKAGES.map(([p, label]) => <option key={p} value={p}>{label}</option>)}
          </Select>
        </Field>
      ) : null}
      <EndpointInput app={app} providerId={providerId} label={t("opencode.baseUrl")} value={strAt(entry, [layout.conn, "baseURL"])}
        onCustomUrls={onCustomUrls} onChange={(v) => set(setAt(entry, [layout.conn, "baseURL"], v))}
        autoSelect={values.endpointAutoSelect} onAutoSelect={(endpointAutoSelect) => onChange({ endpointAutoSelect })} />
      <ApiKeyInput label={t("providerForm.apiKey")} official={values.category === "official"} required={false} value={strAt(entry, [layout.conn, "apiKey"])}
        onChange={(v) => set(setAt(entry, [layout.conn, "apiKey"], v))} />
      <PresetKeyLink app={app} category={values.category} preset={preset} websiteUrl={values.websiteUrl} baseUrl={baseUrl} />
      <KeyValueRows label={t("opencode.headers")} hint={t("opencode.headersHint")} map={objAt(entry, [...layout.headers])}
        testId="opencode-headers" namePlaceholder="Authorization" onChange={(h) => set(setLayoutHeaders(entry, layout, h))} />
      <KeyValueRows label={t("opencode.extraOptions")} hint={t("opencode.extraOptionsHint")} map={layoutExtraOptions(entry, layout)}
        testId="opencode-extra-options" namePlaceholder="timeout" onChange={(rows) => set(setLayoutExtraOptions(entry, layout, rows))} />
      {!inherits ? (
        <ModelMapEditor models={objAt(entry, ["models"])} fetch={fetch} layout={layout} onChange={(models) => set(setAt(entry, ["models"], models))} />
      ) : null}
    </>
  );
}
