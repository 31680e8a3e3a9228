// The provider form: basic fields, then the app's own fields, then the raw configuration
// editors. Every field edits the form's texts; the texts are what is saved. The parts live in
// forms/; this picks the ones the app has, loading the rarer apps' forms on first use.
import { lazy, Suspense, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { APPS, type AppId } from "../lib/apps";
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

/**
 * The fields a client adds to the common form: its own fields above the raw editor, what
 * follows them, the raw editor's hint and what the raw editor has right below it.
 */
interface CommonFormParts {
  Fields: (p: FormProps) => React.ReactNode;
  AfterFields?: (p: FormProps) => React.ReactNode;
  jsonHint?: string;
  BelowEditor?: (p: FormProps) => React.ReactNode;
}

function ClaudeInactive({ values, onChange, inactive }: FormProps) {
  const { t } = useTranslation();
  return (
    <InactiveList fields={differingInactive(values.settingsConfig, inactive ?? [])} hint={t("claudeConfig.inactiveFieldsHint")}
      actionLabel={t("claudeConfig.addToGlobalSettings")}
      onPick={(f) => onChange({ settingsConfig: addInactive(values.settingsConfig, f) })} />
  );
}

const COMMON_FORM_PARTS: Partial<Record<AppId, CommonFormParts>> = {
  claude: {
    Fields: ClaudeFields,
    AfterFields: ({ values, onChange }) => <ClaudeSwitches text={values.settingsConfig} onText={(settingsConfig) => onChange({ settingsConfig })} />,
    jsonHint: "claudeConfig.keyFieldsHint",
    BelowEditor: ClaudeInactive,
  },
  codex: { Fields: CodexFields },
};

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
  const parts = COMMON_FORM_PARTS[app];
  const masked = useKeyMask(values.settingsConfig);
  return (
    <div data-testid="provider-form">
      <BasicFields values={values} onChange={onChange} />
      {KEYED_ENTRY_APPS.has(app) ? <Suspense fallback={null}><KeyedEntryFields {...props} /></Suspense> : null}
      {KEY_TEXTS[app] && !KEYED_ENTRY_APPS.has(app) ? (
        <TextField label={t("provider.providerKey")} required value={values.providerKey} testId="provider-key"
          placeholder="my-provider" hint={t("provider.providerKeyHint")} onChange={(providerKey) => onChange({ providerKey })} />
      ) : null}
      {parts ? <parts.Fields {...props} /> : null}
      {Own ? <Suspense fallback={null}><Own {...props} /></Suspense> : null}
      {parts?.AfterFields ? <parts.AfterFields {...props} /> : null}
      {APPS[app].settingsJsonEditor && !ownRawEditor(app, values.category) ? (
        <Field label={t("provider.configJson")} hint={parts?.jsonHint ? t(parts.jsonHint) : undefined} error={jsonProblem}>
          <JsonEditor ariaLabel={t("provider.configJson")} value={masked.text} darkMode={dark} rows={10} readOnly={masked.hidden}
            onChange={(settingsConfig) => onChange({ settingsConfig })} />
          {masked.hidden ? <KeysHiddenNote onShow={masked.reveal} /> : null}
        </Field>
      ) : null}
      {parts?.BelowEditor ? <parts.BelowEditor {...props} /> : null}
      <LimitFields values={values} onChange={onChange} />
    </div>
  );
}
