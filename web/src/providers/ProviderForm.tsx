// The provider form: basic fields, then the app's own fields, then the raw configuration
// editors. Every field edits the form's texts; the texts are what is saved. The parts live in
// forms/; this picks the ones the app has, loading the rarer apps' forms on first use.
import { lazy, Suspense, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import type { AppId } from "../lib/apps";
import { OWN_FORM_APPS } from "../lib/providers/ownForms";
import { KEY_TEXTS, isTomlApp, addInactive, differingInactive, parseObject } from "../lib/providers/form";
import { KEYED_ENTRY_APPS, ownRawEditor } from "../lib/providers/keyedEntry";
import { JsonEditor } from "../components/JsonEditor";
import { Field, KeysHiddenNote, KeysShownContext, TextField, useKeyMask } from "./fields";
import { BasicFields } from "./forms/BasicFields";
import { ClaudeFields, ClaudeSwitches } from "./forms/ClaudeFields";
import { CodexFields } from "./forms/CodexFields";
import { InactiveList } from "./forms/InactiveList";
import { LimitFields } from "./forms/LimitFields";
import type { FormProps } from "./forms/types";
import { useDarkTheme } from "./forms/useDarkTheme";

const KeyedEntryFields = lazy(() => import("./forms/KeyedEntryFields"));

const OWN_FORMS: Partial<Record<AppId, React.LazyExoticComponent<(p: FormProps) => React.ReactNode>>> = {
  "claude-desktop": lazy(() => import("./forms/ClaudeDesktopForm")),
  kimi: lazy(() => import("./forms/KimiForm")),
  copilot: lazy(() => import("./forms/CopilotForm")),
  gemini: lazy(() => import("./forms/GeminiForm")),
  agy: lazy(() => import("./forms/GeminiForm")),
  grokbuild: lazy(() => import("./forms/GrokBuildForm")),
};

export function ProviderForm(props: FormProps) {
  // Keys are hidden until the user shows them, in the key field and in every text of the form alike.
  const [shown, setShown] = useState(false);
  const keys = useMemo(() => ({ shown, setShown }), [shown]);
  return (
    <KeysShownContext.Provider value={keys}>
      <FormBody {...props} />
    </KeysShownContext.Provider>
  );
}

function FormBody(props: FormProps) {
  const { t } = useTranslation();
  const dark = useDarkTheme();
  const { app, values, onChange } = props;
  const cfg = parseObject(values.settingsConfig);
  const jsonProblem = !isTomlApp(app) && "error" in cfg ? t(cfg.error) : null;
  const Own = OWN_FORMS[app];
  const masked = useKeyMask(values.settingsConfig);
  return (
    <div data-testid="provider-form">
      <BasicFields values={values} onChange={onChange} />
      {KEYED_ENTRY_APPS.has(app) ? <Suspense fallback={null}><KeyedEntryFields {...props} /></Suspense> : null}
      {KEY_TEXTS[app] && !KEYED_ENTRY_APPS.has(app) ? (
        <TextField label={t("provider.providerKey")} required value={values.providerKey} testId="provider-key"
          placeholder="my-provider" hint={t("provider.providerKeyHint")} onChange={(providerKey) => onChange({ providerKey })} />
      ) : null}
      {app === "claude" ? <ClaudeFields {...props} /> : null}
      {app === "codex" ? <CodexFields {...props} /> : null}
      {Own ? <Suspense fallback={null}><Own {...props} /></Suspense> : null}
      {app === "claude" ? <ClaudeSwitches text={values.settingsConfig} onText={(settingsConfig) => onChange({ settingsConfig })} /> : null}
      {!isTomlApp(app) && !ownRawEditor(app, values.category) && (!OWN_FORM_APPS.has(app) || app === "copilot") ? (
        <Field label={t("provider.configJson")} hint={app === "claude" ? t("claudeConfig.keyFieldsHint") : undefined} error={jsonProblem}>
          <JsonEditor ariaLabel={t("provider.configJson")} value={masked.text} darkMode={dark} rows={10} readOnly={masked.hidden}
            onChange={(settingsConfig) => onChange({ settingsConfig })} />
          {masked.hidden ? <KeysHiddenNote onShow={masked.reveal} /> : null}
        </Field>
      ) : null}
      <LimitFields values={values} onChange={onChange} />
      {app === "claude" ? (
        <InactiveList fields={differingInactive(values.settingsConfig, props.inactive ?? [])} hint={t("claudeConfig.inactiveFieldsHint")}
          actionLabel={t("claudeConfig.addToGlobalSettings")}
          onPick={(f) => onChange({ settingsConfig: addInactive(values.settingsConfig, f) })} />
      ) : null}
    </div>
  );
}
