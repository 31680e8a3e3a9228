// The form DeepSeek Harness and MiniMax Code share: the provider key, the connection, the
// models, and a raw editor of the entry (JSON, or MiniMax Code's YAML node) read back on edit.
import { useTranslation } from "react-i18next";
import { headerMap, objAt, parseEntry, setAt, strAt, type Obj } from "../../lib/providers/entryJson";
import { rawError, nodeKey } from "../../lib/providers/keyedEntry";
import { newNativeEntry, parseRaw, rawText, type NativeApp } from "../../lib/providers/nativeEntry";
import { cx } from "../../components/ui";
import { ApiKeyInput, Field, TextField, textareaClass, KeysHiddenNote, useKeyMask } from "../fields";
import type { FormProps } from "./types";
import { EndpointInput, KeyField, KeyValueRows, ModelMapEditor, useEntryFetch } from "./entryParts";

export default function NativeEntryForm({ app, values, onChange, providerId, onCustomUrls }: FormProps & { app: NativeApp }) {
  const { t } = useTranslation();
  const entry = parseEntry(values.settingsConfig) ?? newNativeEntry();
  const problem = rawError(app, values);
  const baseUrl = strAt(entry, ["options", "baseURL"]).trim();
  const apiKey = strAt(entry, ["options", "apiKey"]).trim();
  const headers = objAt(entry, ["options", "headers"]);
  // The fetch sends the headers a request can carry: a row still without its name is not one.
  const fetch = useEntryFetch({ app, baseUrl, apiKey, headers: headerMap(headers), apiFormat: "anthropic" });
  // A field edit rewrites the entry; the raw text is then drawn from it again.
  const set = (next: Obj) => onChange({ settingsConfig: JSON.stringify(next, null, 2), entryText: undefined });
  const shown = values.entryText ?? rawText(app, nodeKey(values), entry);
  const rawMask = useKeyMask(shown);
  const onRaw = (text: string) => {
    const r = parseRaw(app, nodeKey(values), text);
    onChange("entry" in r ? { entryText: text, settingsConfig: JSON.stringify(r.entry, null, 2) } : { entryText: text });
  };
  return (
    <>
      <KeyField label={t("opencode.providerKey")} value={values.providerKey} locked={providerId !== undefined}
        onChange={(providerKey) => onChange({ providerKey, entryText: undefined })} />
      <fieldset disabled={problem !== null} className="contents">
        <EndpointInput app={app} providerId={providerId} label={t("opencode.baseUrl")} value={strAt(entry, ["options", "baseURL"])}
          onCustomUrls={onCustomUrls} onChange={(v) => set(setAt(entry, ["options", "baseURL"], v))} />
        <ApiKeyInput label={t("providerForm.apiKey")} official={false} required={app === "mcode" || !strAt(entry, ["apiKeyEnv"])}
          value={strAt(entry, ["options", "apiKey"])} onChange={(v) => set(setAt(entry, ["options", "apiKey"], v))} />
        {app === "dsh" ? (
          <TextField label={t("dsh.form.apiKeyEnv")} hint={t("dsh.form.apiKeyEnvHint")} value={strAt(entry, ["apiKeyEnv"])}
            placeholder="DEEPSEEK_API_KEY" onChange={(v) => set(setAt(entry, ["apiKeyEnv"], v.trim() ? v : undefined))} />
        ) : null}
        {/* No hint that a header may carry the key: these clients take a key (or its variable) all the same. */}
        <KeyValueRows label={t("opencode.headers")} map={headers} testId="entry-headers"
          namePlaceholder="X-Api-Key" onChange={(h) => set(setAt(entry, ["options", "headers"], h))} />
        <ModelMapEditor models={objAt(entry, ["models"])} fetch={fetch} thinkingLevels={app === "dsh"} compat={app === "dsh"}
          onChange={(models) => set(setAt(entry, ["models"], models))} />
      </fieldset>
      <Field label={t("provider.configJson")} error={problem ? t(problem.key, problem.params) : null}>
        <textarea className={cx(textareaClass, "h-56 min-h-56 py-2 font-mono text-caption")} spellCheck={false} value={rawMask.text}
          readOnly={rawMask.hidden} aria-label={t("provider.configJson")} data-testid="native-config" onChange={(e) => onRaw(e.target.value)} />
        {rawMask.hidden ? <KeysHiddenNote onShow={rawMask.reveal} /> : null}
      </Field>
    </>
  );
}
