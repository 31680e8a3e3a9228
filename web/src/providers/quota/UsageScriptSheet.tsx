// The side sheet that edits a provider's usage query (`meta.usage_script`): the kind of query,
// its credentials and script, the timeout and the automatic interval; it can test the query
// and saves it into the provider.
import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { useQueryClient } from "@tanstack/react-query";
import { type AppId, APPS } from "../../lib/apps";
import { providersApi, type Provider } from "../../lib/api/providers";
import { settingsApi } from "../../lib/api/settings";
import { errorText } from "../../lib/errorText";
import { useSettingsForm } from "../../lib/useSettings";
import { formatUsageCode, testUsageQuery } from "./usageSheetActions";
import {
  applicableTemplates, CODING_PLAN_VENDORS, checkInterval, checkTimeout, CODE_TEMPLATES, detectBalanceVendor, detectCodingPlanVendor, initialUsageScript, providerCredentials, saveError, TEMPLATE_LABEL_KEYS, templateCode,
  withTemplate, type FieldCheck, type TemplateType, type UsageScript,
} from "../../lib/providers/usageScript";
import { SideSheet } from "../../components/SideSheet";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { JsonEditor } from "../../components/JsonEditor";
import { Button, Select, Switch } from "../../components/ui";
import { toast } from "../../components/toast";
import { queryKeys } from "../../lib/queryKeys";
import { providerUpdated } from "../savedToast";
import { useDarkTheme } from "../forms/useDarkTheme";

const VENDORS = CODING_PLAN_VENDORS;

type CredentialKey = "apiKey" | "baseUrl" | "accessToken" | "userId" | "accessKeyId" | "secretAccessKey" | "teamOrganizationId" | "teamProjectId";
const SECRET: ReadonlySet<CredentialKey> = new Set<CredentialKey>(["apiKey", "accessToken", "secretAccessKey"]);
const FIELD_LABEL: Record<CredentialKey, string> = {
  apiKey: "usageScript.apiKey", baseUrl: "usageScript.baseUrl", accessToken: "usageScript.accessToken", userId: "usageScript.userId",
  accessKeyId: "usageScript.accessKeyId", secretAccessKey: "usageScript.secretAccessKey",
  teamOrganizationId: "usageScript.organizationId", teamProjectId: "usageScript.projectId",
};

function credentialFields(s: UsageScript): CredentialKey[] {
  switch (s.templateType) {
    case "general":
    case "tollgate":
      return ["apiKey", "baseUrl"];
    case "newapi":
      return ["baseUrl", "accessToken", "userId"];
    case "token_plan":
      return s.codingPlanProvider === "zenmux" ? ["apiKey", "baseUrl"]
        : s.codingPlanProvider === "volcengine" ? ["accessKeyId", "secretAccessKey"]
          : s.codingPlanProvider === "zhipu_team" ? ["teamOrganizationId", "teamProjectId"] : [];
    default:
      return [];
  }
}

// Where the vendors' own consoles give what their fields ask: Volcengine's access key pair, a
// Zhipu team's organization and project ids.
const VENDOR_PAGES: Partial<Record<string, { url: string; label: string }>> = {
  volcengine: { url: "https://console.volcengine.com/iam/keymanage/", label: "usageScript.volcengineKeyConsole" },
  zhipu_team: { url: "https://bigmodel.cn/usercenter/team", label: "usageScript.zhipuTeamUsagePage" },
};

const inputClass = "h-control w-full rounded-control border border-line bg-surface px-2 text-body text-fg-1";

// The result fields a script returns, in the order the help lists them.
const RESULT_FIELDS = ["fieldIsValid", "fieldInvalidMessage", "fieldRemaining", "fieldUnit", "fieldPlanName", "fieldTotal", "fieldUsed", "fieldExtra"];

/** A secret stays eight dots until shown. */
function SecretValue({ value, notSet }: { value: string; notSet: string }) {
  const { t } = useTranslation();
  const [shown, setShown] = useState(false);
  if (!value) return <span className="text-fg-3">{notSet}</span>;
  return (
    <span className="inline-flex items-center gap-1.5">
      <code className="break-all">{shown ? value : "••••••••"}</code>
      <button type="button" className="text-caption text-action-text hover:underline" onClick={() => setShown((v) => !v)}>
        {shown ? t("apiKeyInput.hide") : t("apiKeyInput.show")}
      </button>
    </span>
  );
}

/** A masked input with a button that shows what was typed. */
function SecretInput({ value, onChange, testId }: { value: string; onChange: (v: string) => void; testId: string }) {
  const { t } = useTranslation();
  const [shown, setShown] = useState(false);
  return (
    <span className="flex items-center gap-1.5">
      <input type={shown ? "text" : "password"} value={value} autoComplete="off" spellCheck={false} onChange={(e) => onChange(e.target.value)}
        className={inputClass} data-testid={testId} />
      <Button size="sm" variant="outline" onClick={() => setShown((v) => !v)}>{shown ? t("apiKeyInput.hide") : t("apiKeyInput.show")}</Button>
    </span>
  );
}

export default function UsageScriptSheet({ app, provider, onClose, onSaved }: {
  app: AppId; provider: Provider; onClose: () => void; onSaved: () => void;
}) {
  const { t } = useTranslation();
  const dark = useDarkTheme();
  const client = useQueryClient();
  const settingsForm = useSettingsForm();
  const texts = useMemo(() => ({ defaultPlan: t("usageScript.defaultPlan"), queryFailed: t("usageScript.queryFailedMessage") }), [t]);
  const templates = useMemo(() => applicableTemplates(app, provider), [app, provider]);
  const [script, setScript] = useState<UsageScript>(() => initialUsageScript(app, provider, texts));
  const [timeoutText, setTimeoutText] = useState(String(script.timeout));
  const [intervalText, setIntervalText] = useState(String(script.autoQueryInterval));
  const [confirming, setConfirming] = useState(false);
  const [testing, setTesting] = useState(false);
  const [formatting, setFormatting] = useState(false);
  const [saving, setSaving] = useState(false);
  const set = (patch: Partial<UsageScript>) => setScript((s) => ({ ...s, ...patch }));
  const hasCode = script.templateType !== undefined && CODE_TEMPLATES.has(script.templateType);
  // The provider's own key and address, which the script's variables stand for when it leaves them empty.
  const own = useMemo(() => providerCredentials(app, provider), [app, provider]);
  const balanceVendor = detectBalanceVendor(own.baseUrl);

  const announce = (c: FieldCheck) => {
    for (const m of c.messages) {
      const text = t(m.key, m.params);
      if (m.kind === "error") toast.error(text);
      else if (m.kind === "warning") toast.warning(text);
      else toast.info(text);
    }
  };

  const enable = async (on: boolean) => {
    if (!on) return set({ enabled: false });
    try {
      const settings = await settingsApi.get();
      if ((settings as { usageConfirmed?: boolean }).usageConfirmed === true) return set({ enabled: true });
      setConfirming(true);
    } catch (e) {
      toast.error(errorText(e));
    }
  };

  // Saved as any other settings change: in turn with the settings page's own saves (a save of
  // the whole file beside them would put back what they just changed), and the tray told.
  const confirmUsage = async () => {
    const saved = await settingsForm.autoSave({ usageConfirmed: true },
      { failureText: (e) => t("notifications.settingsSaveFailed", { error: errorText(e) }) });
    setConfirming(false);
    if (saved) set({ enabled: true });
  };

  const runTest = async () => {
    setTesting(true);
    try {
      await testUsageQuery({ app, provider, script, client, t });
    } finally {
      setTesting(false);
    }
  };

  const format = async () => {
    setFormatting(true);
    try {
      await formatUsageCode(script.code, (code) => set({ code }), t);
    } finally {
      setFormatting(false);
    }
  };

  const save = async () => {
    const problem = saveError(script);
    if (problem) return toast.error(t(problem), { durationMs: 5000 });
    setSaving(true);
    try {
      const meta = { ...((provider.meta as Record<string, unknown> | undefined) ?? {}), usage_script: script };
      providerUpdated(t, app, await providersApi.update({ ...provider, meta }, app, provider.id));
      void client.invalidateQueries({ queryKey: queryKeys.providerUsage(app, provider.id) });
      onSaved();
      onClose();
    } catch (e) {
      toast.error(t("notifications.updateFailed", { error: errorText(e) }));
      setSaving(false);
    }
  };

  // Volcengine's access key pair and a Zhipu team's ids are that vendor's own, not a key and
  // address standing in for the provider's.
  const vendorFields = script.templateType === "token_plan" && (script.codingPlanProvider === "volcengine" || script.codingPlanProvider === "zhipu_team")
    ? script.codingPlanProvider : undefined;

  const choose = (kind: TemplateType) => setScript((s) => withTemplate(s, kind, templateCode(kind, texts), detectCodingPlanVendor(own.baseUrl)));

  return (
    <SideSheet open trackUnsaved title={`${t("usageScript.title")} - ${provider.name}`} onClose={onClose} width={560} testId="usage-script-sheet"
      footer={(close) =>
        <>
          <Button variant="outline" onClick={close}>{t("common.cancel")}</Button>
          <Button variant="outline" onClick={() => void runTest()} disabled={!script.enabled || testing} data-testid="usage-test">
            {t("usageScript.testScript")}
          </Button>
          <Button onClick={() => void save()} disabled={saving} data-testid="usage-save">{t("usageScript.saveConfig")}</Button>
        </>
      }>
      <div className="flex flex-col gap-4 text-body">
        <label className="flex items-center justify-between gap-3">
          <span className="font-medium text-fg-1">{t("usageScript.enableUsageQuery")}</span>
          <span data-testid="usage-enable">
            <Switch checked={script.enabled} onChange={(on) => void enable(on)} label={t("usageScript.enableUsageQuery")} />
          </span>
        </label>
        <label className="flex flex-col gap-1">
          <span className="text-caption font-medium text-fg-1">{t("usageScript.template")}</span>
          <Select value={script.templateType} onChange={(e) => choose(e.target.value as TemplateType)} disabled={templates.length < 2}
            data-testid="usage-template">
            {templates.map((k) => <option key={k} value={k}>{t(TEMPLATE_LABEL_KEYS[k])}</option>)}
          </Select>
        </label>
        {script.templateType === "official_subscription" ? (
          <p className="text-caption text-fg-2">{t(APPS[app].ownSubscriptionHint ? "usageScript.officialSubscriptionHintAgy" : "usageScript.officialSubscriptionHint")}</p>
        ) : null}
        {script.templateType === "github_copilot" ? <p className="text-caption text-fg-2">{t("usageScript.copilotAutoAuth")}</p> : null}
        {script.templateType === "balance" ? (
          <p className="text-caption text-fg-2">
            {t("usageScript.balanceHint")}
            {balanceVendor ? <>{" "}<span className="font-medium" data-testid="usage-balance-vendor">{balanceVendor}</span></> : null}
          </p>
        ) : null}
        {script.templateType === "custom" ? (
          <div className="flex flex-col gap-1 rounded-panel border border-line p-3 text-caption" data-testid="usage-variables">
            <span className="font-medium text-fg-1">{t("usageScript.variables")}</span>
            <span className="flex flex-wrap gap-2"><code>{"{{baseUrl}}"}</code>
              {(script.baseUrl?.trim() || own.baseUrl) ? <code className="break-all">{script.baseUrl?.trim() || own.baseUrl}</code>
                : <span className="text-fg-3">{t("common.notSet")}</span>}</span>
            <span className="flex flex-wrap gap-2"><code>{"{{apiKey}}"}</code>
              <SecretValue value={script.apiKey?.trim() || own.apiKey} notSet={t("common.notSet")} /></span>
          </div>
        ) : null}
        {script.templateType === "token_plan" ? (
          <div className="flex flex-col gap-2">
            <p className="text-caption text-fg-2">{t("usageScript.tokenPlanHint")}</p>
            <div className="flex flex-wrap gap-1.5">
              {VENDORS.map(([id, name]) => (
                <Button key={id} size="sm" variant={script.codingPlanProvider === id ? "default" : "outline"}
                  onClick={() => setScript((s) => withTemplate({ ...s, codingPlanProvider: id }, "token_plan", ""))}>{name}</Button>
              ))}
            </div>
          </div>
        ) : null}
        {credentialFields(script).length > 0 ? (
          <fieldset className="flex flex-col gap-2 rounded-panel border border-line p-3" data-testid="usage-credentials">
            {/* The key and address stand in for the provider's own: that block says so under its
                title. A vendor's own pair of ids is asked with that vendor's words alone. */}
            {vendorFields ? null : <legend className="px-1 text-caption font-medium text-fg-1">{t("usageScript.credentialsConfig")}</legend>}
            <p className="text-caption text-fg-3">{t(vendorFields === "volcengine" ? "usageScript.volcengineAkSkHint"
              : vendorFields === "zhipu_team" ? "usageScript.zhipuTeamHint" : "usageScript.credentialsHint")}</p>
            {script.templateType === "token_plan" && VENDOR_PAGES[script.codingPlanProvider ?? ""] ? (() => {
              const page = VENDOR_PAGES[script.codingPlanProvider ?? ""]!;
              return (
                <a href={page.url} target="_blank" rel="noreferrer" data-testid="usage-vendor-page" className="self-start text-caption text-action-text hover:underline"
                  onClick={(e) => {
                    e.preventDefault();
                    void settingsApi.openExternal(page.url).catch((err: unknown) => toast.error(errorText(err)));
                  }}>
                  {t(page.label)}
                </a>
              );
            })() : null}
            {credentialFields(script).map((k) => (
              <label key={k} className="flex flex-col gap-1">
                <span className="text-caption text-fg-2">{t(FIELD_LABEL[k])}</span>
                {SECRET.has(k) ? <SecretInput value={script[k] ?? ""} onChange={(v) => set({ [k]: v })} testId={`usage-${k}`} /> : (
                  <input type="text" value={script[k] ?? ""} autoComplete="off" spellCheck={false}
                    onChange={(e) => set({ [k]: e.target.value })} className={inputClass} data-testid={`usage-${k}`} />
                )}
              </label>
            ))}
          </fieldset>
        ) : null}
        <div className="grid grid-cols-2 gap-3">
          <label className="flex flex-col gap-1">
            <span className="text-caption text-fg-2">{t("usageScript.timeoutSeconds")}</span>
            <input type="number" min={0} step={1} value={timeoutText} onChange={(e) => setTimeoutText(e.target.value)} className={inputClass}
              data-testid="usage-timeout"
              onBlur={() => {
                const c = checkTimeout(timeoutText);
                announce(c);
                setTimeoutText(String(c.value));
                set({ timeout: c.value });
              }} />
          </label>
          <label className="flex flex-col gap-1">
            <span className="text-caption text-fg-2">{t("usageScript.autoIntervalMinutes")}</span>
            <input type="number" min={0} max={1440} step={1} value={intervalText} onChange={(e) => setIntervalText(e.target.value)} className={inputClass}
              data-testid="usage-interval"
              onBlur={() => {
                const c = checkInterval(intervalText);
                announce(c);
                setIntervalText(String(c.value));
                set({ autoQueryInterval: c.value });
              }} />
          </label>
        </div>
        {hasCode ? (
          <div className="flex flex-col gap-1">
            <span className="flex items-center justify-between gap-2">
              <span className="text-caption font-medium text-fg-1">{t("usageScript.extractorCode")}</span>
              <Button size="sm" variant="outline" onClick={() => void format()} disabled={formatting} data-testid="usage-format">
                {t("usageScript.format")}
              </Button>
            </span>
            <JsonEditor language="javascript" ariaLabel={t("usageScript.extractorCode")} value={script.code} onChange={(code) => set({ code })}
              darkMode={dark} height={480} />
            <div className="flex flex-col gap-1.5 text-caption text-fg-3" data-testid="usage-help">
              <p className="whitespace-pre-line">{t("usageScript.scriptHelp")}</p>
              <span className="font-medium text-fg-2">{t("usageScript.sampleConfig")}</span>
              <pre className="overflow-x-auto rounded-control bg-subtle p-2 font-mono text-xs">{templateCode("general", texts)}</pre>
              <span className="font-medium text-fg-2">{t("usageScript.resultFields")}</span>
              <ul className="list-disc pl-4">{RESULT_FIELDS.map((k) => <li key={k}>{t(`usageScript.${k}`)}</li>)}</ul>
              <ul className="list-disc pl-4">{["tip1", "tip2", "tip3"].map((k) => <li key={k}>{t(`usageScript.${k}`)}</li>)}</ul>
            </div>
          </div>
        ) : null}
      </div>
      <ConfirmDialog open={confirming} variant="info" testId="usage-confirm" title={t("confirm.usage.title")} message={t("confirm.usage.message")}
        confirmText={t("confirm.usage.confirm")} onConfirm={() => confirmUsage()} onCancel={() => setConfirming(false)} />
    </SideSheet>
  );
}
