// The confirmation of an import link: whatever a link carries is shown in full (secrets
// masked, risks named) and imported only when the user clicks Import. Mounted once for the
// whole session; a link that arrives before the page listens waits in the backend's slot.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useQueryClient } from "@tanstack/react-query";
import { Dialog } from "../components/Dialog";
import { ProviderIcon } from "../components/ProviderIcon";
import { Button, Switch } from "../components/ui";
import { toast } from "../components/toast";
import { rebuildTrayMenu } from "../lib/api/providers";
import { ADDITIVE_APPS, APP_NAMES, APPS, isAppId } from "../lib/apps";
import { errorText } from "../lib/errorText";
import { useAppEvent } from "../lib/events";
import { normaliseCustomIcon } from "../lib/providers/icons";
import { deeplinkApi } from "../lib/api/deeplink";
import { loadLinkIcon, providerImportRequest } from "./linkIcon";
import { pendingLinkReader } from "./pendingLinks";
import { queryKeys } from "../lib/queryKeys";
import { claudeWrittenModels, decodeLinkBase64, endpointsOf, isPrivateEndpoint, maskApiKey, mcpRisks, mcpServersOf,
  initialLinkSwitch, promptPreview, linkCodingPlan, providerConfigDetails, providerUsageView,
  type DeepLinkRequest, type PendingEntry } from "./linkView";

const appName = (app: string | undefined) => (app && isAppId(app) ? APP_NAMES[app] : app ?? "");

const API_FORMAT_NAMES: Record<string, string> = {
  anthropic: "Anthropic Messages", openai_chat: "OpenAI Chat Completions", openai_responses: "OpenAI Responses",
  gemini_native: "Gemini",
};

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="grid grid-cols-[8rem_1fr] gap-2 py-0.5">
      <span className="text-fg-3">{label}</span>
      <span className="break-all text-fg-1">{children}</span>
    </div>
  );
}

export function DeepLinkDialog() {
  const { t } = useTranslation();
  const queryClient = useQueryClient();
  const [request, setRequest] = useState<DeepLinkRequest | null>(null);
  const [enable, setEnable] = useState(false);
  const [busy, setBusy] = useState(false);
  const [fetchedIcon, setFetchedIcon] = useState<string | undefined>(undefined);
  const shownGeneration = useRef(0);

  const showEntry = useCallback(async (entry: PendingEntry) => {
    if (entry.link.kind === "error") {
      toast.error(t("deeplink.parseError"), { description: errorText(entry.link.error) });
      return;
    }
    shownGeneration.current += 1;
    const generation = shownGeneration.current;
    let shown = entry.link.request;
    // A provider link's embedded configuration fills in what the link left open, so the
    // dialog shows the values the import would take; any other link's is still read, so a
    // configuration that cannot be decoded is told before the user confirms.
    if (typeof shown.config === "string" && shown.config) {
      try {
        shown = await deeplinkApi.mergeConfig(shown);
      } catch (e) {
        toast.error(t("deeplink.configMergeError"), { description: errorText(e) });
      }
    }
    setRequest(shown);
    setEnable(initialLinkSwitch(shown));
    setFetchedIcon(undefined);
    // Not awaited: the dialog shows at once and the icon joins it when it comes, unless
    // a newer link has replaced this one by then.
    void loadLinkIcon(shown, {
      fetchIcon: (url) => deeplinkApi.fetchIcon(url),
      normalise: (dataUrl) => normaliseCustomIcon(dataUrl),
    }).then((icon) => {
      if (icon && generation === shownGeneration.current) setFetchedIcon(icon);
    });
  }, [t]);
  // The latest `showEntry` is read through a ref, so the reader (and what it has shown) lasts
  // for the whole session.
  const showRef = useRef(showEntry);
  showRef.current = showEntry;
  const [processPending] = useState(() => pendingLinkReader<PendingEntry>({
    peek: () => deeplinkApi.peekPending(),
    ack: (id) => deeplinkApi.ackPending(id),
    show: (entry) => showRef.current(entry),
    onError: (e) => console.error("Failed to read the pending link", e),
  }));

  useEffect(() => {
    void processPending();
  }, [processPending]);
  useAppEvent("deeplink-pending", () => void processPending());

  const resource = request?.resource ?? "provider";
  const close = () => {
    if (!busy) setRequest(null);
  };

  const runImport = async () => {
    if (!request) return;
    const generation = shownGeneration.current;
    setBusy(true);
    try {
      const sent = resource === "prompt" ? { ...request, enabled: enable }
        : resource === "provider" ? { ...providerImportRequest(request, fetchedIcon), enabled: enable } : request;
      const result = (await deeplinkApi.importUnified(sent)) ?? {};
      if (result.type === "prompt") {
        window.dispatchEvent(new CustomEvent("prompt-imported", { detail: request.app }));
        toast.success(t("deeplink.promptImportSuccess"));
      } else if (result.type === "mcp" || ("importedCount" in result && "importedIds" in result && "failed" in result)) {
        // An MCP import may answer its counts alone, without naming its type.
        const failed = Array.isArray(result.failed) ? result.failed.length : 0;
        const count = Number(result.importedCount ?? 0);
        void queryClient.invalidateQueries({ queryKey: queryKeys.mcp.all });
        if (failed > 0)
          toast.warning(t("deeplink.mcpPartialSuccess"),
            { description: t("deeplink.mcpPartialSuccessDescription", { success: count, failed }) });
        else toast.success(t("deeplink.mcpImportSuccess", { count }));
      } else if (result.type === "skill") {
        void queryClient.invalidateQueries({ queryKey: queryKeys.skills.all });
        toast.success(t("deeplink.skillImportSuccess", { repo: String(result.key ?? request.repo ?? "") }));
      } else {
        void queryClient.invalidateQueries({ queryKey: queryKeys.providers.all });
        void queryClient.invalidateQueries({ queryKey: queryKeys.deployment.all });
        // What the client's live configuration feeds (OpenCode's live providers and models among
        // them) is read again, as after a switch.
        if (request.app && isAppId(request.app))
          for (const queryKey of APPS[request.app].switchRefetches ?? []) void queryClient.invalidateQueries({ queryKey });
        rebuildTrayMenu();
        toast.success(t("deeplink.importSuccess"), { description: t("deeplink.importSuccessDescription") });
      }
      // A newer link that replaced this one meanwhile stays open.
      if (generation === shownGeneration.current) setRequest(null);
    } catch (e) {
      toast.error(t("deeplink.importError"), { description: errorText(e) });
    } finally {
      setBusy(false);
    }
  };

  if (!request) return null;
  const titles: Record<string, [string, string]> = {
    provider: ["deeplink.confirmImport", "deeplink.confirmImportDescription"],
    prompt: ["deeplink.importPrompt", "deeplink.importPromptDescription"],
    mcp: ["deeplink.importMcp", "deeplink.importMcpDescription"],
    skill: ["deeplink.importSkill", "deeplink.importSkillDescription"],
  };
  const [titleKey, descriptionKey] = titles[resource] ?? titles.provider;

  return (
    <Dialog open title={t(titleKey)} onClose={close} testId="deeplink-dialog" width={560}
      footer={<>
        <Button variant="outline" onClick={close} disabled={busy}>{t("deeplink.cancel")}</Button>
        <Button onClick={() => void runImport()} disabled={busy}
          data-testid="deeplink-import">
          {busy ? t("deeplink.importing") : t("deeplink.import")}
        </Button>
      </>}>
      <p className="mb-3">{t(descriptionKey)}</p>
      <div className="max-h-[60vh] overflow-y-auto whitespace-normal text-body">
        {resource === "provider"
          ? <ProviderBody request={request} icon={fetchedIcon} enable={enable} onEnable={setEnable} /> : null}
        {resource === "prompt" ? <PromptBody request={request} enable={enable} onEnable={setEnable} /> : null}
        {resource === "mcp" ? <McpBody request={request} /> : null}
        {resource === "skill" ? <SkillBody request={request} /> : null}
      </div>
    </Dialog>
  );
}

export function ProviderBody({ request, icon, enable, onEnable }: {
  request: DeepLinkRequest; icon: string | undefined; enable: boolean; onEnable: (v: boolean) => void;
}) {
  const { t } = useTranslation();
  const endpoints = endpointsOf(request.endpoint);
  const shownIcon = icon ?? (typeof request.icon === "string" && request.icon ? request.icon : undefined);
  const app = request.app && isAppId(request.app) ? request.app : null;
  const facts = app ? APPS[app] : null;
  const claudeModels = facts?.linkConfig === "anthropicEnv";
  const details = providerConfigDetails(facts?.linkConfig ?? null, request);
  const usage = providerUsageView(request, linkCodingPlan(request));
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  return (
    <div>
      {shownIcon ? (
        <div className="mb-2 flex justify-center" data-testid="deeplink-provider-icon">
          <ProviderIcon icon={shownIcon} name={request.name ?? ""} size={80} />
        </div>
      ) : null}
      <Field label={t("deeplink.app")}>{appName(request.app)}</Field>
      <Field label={t("deeplink.providerName")}>{request.name}</Field>
      {request.homepage ? <Field label={t("deeplink.homepage")}>{request.homepage}</Field> : null}
      {endpoints.length ? (
        <Field label={t("deeplink.endpoint")}>
          {endpoints.map((url, i) => (
            <span key={url + i} className="block">
              {url}{endpoints.length > 1 && i === 0 ? ` (${t("deeplink.primaryEndpoint")})` : ""}
              {isPrivateEndpoint(url) ? (
                <span className="ml-1 text-[var(--warning)]" data-testid="deeplink-risk">
                  {t("deeplink.risk.privateEndpoint")}
                </span>
              ) : null}
            </span>
          ))}
        </Field>
      ) : null}
      {request.apiKey ? <Field label={t("deeplink.apiKey")}><span data-testid="deeplink-api-key">{maskApiKey(request.apiKey)}</span></Field> : null}
      {claudeModels ? (
        <>
          {claudeWrittenModels(request, facts?.linkFillsDefaultModels === true).map((m) => (
            <Field key={m.label} label={m.label}>
              <span data-testid={`deeplink-model-${m.label.toLowerCase()}`}>{m.value}</span>
              {m.filledFrom ? (
                <span className="ml-1 text-fg-3">
                  ({t(m.filledFrom === "model" ? "deeplink.modelFromMain" : "deeplink.modelFromSmallFast")})
                </span>
              ) : null}
            </Field>
          ))}
          {request.model ? <Field label={t("deeplink.multiModel")}>{request.model}</Field> : null}
        </>
      ) : request.model ? <Field label={t("deeplink.model")}>{request.model}</Field> : null}
      {request.apiFormat ? <Field label={t("deeplink.apiFormat")}>{API_FORMAT_NAMES[request.apiFormat] ?? request.apiFormat}</Field> : null}
      {request.notes ? <Field label={t("deeplink.notes")}>{request.notes}</Field> : null}
      {request.config || request.configUrl ? (
        <div className="mt-2" data-testid="deeplink-config">
          <Field label={t("deeplink.configSource")}>
            {t(request.config ? "deeplink.configEmbedded" : "deeplink.configRemote")} ({text(request.configFormat) || "json"})
          </Field>
          {details && (details.entries.length || details.toml) ? (
            <Field label={t("deeplink.configDetails")}>
              {details.entries.map((e) => (
                <span key={e.key} className="block">
                  {e.key}={e.value}
                  {e.risky ? <span className="ml-1 text-[var(--warning)]" data-testid="deeplink-risk">{t("deeplink.risk.envHijack")}</span> : null}
                </span>
              ))}
              {details.toml ? <pre className="whitespace-pre-wrap text-fg-2">{details.toml}</pre> : null}
            </Field>
          ) : null}
          {facts?.linkConfig === "codexToml" ? <p className="text-fg-3">{t("deeplink.codexConfigScopeHint")}</p> : null}
          {facts?.linkConfig === "grokToml" ? <p className="text-fg-3">{t("deeplink.grokConfigScopeHint")}</p> : null}
        </div>
      ) : null}
      {request.configUrl ? <Field label={t("deeplink.configUrl")}>{text(request.configUrl)}</Field> : null}
      {usage ? (
        <div className="mt-2 rounded-control border border-line p-2" data-testid="deeplink-usage">
          <Field label={t("deeplink.usageScript")}>
            {usage.enabled ? t("deeplink.usageScriptEnabled") : t("deeplink.usageScriptDisabled")}
          </Field>
          {usage.codingPlan ? <Field label={t("deeplink.usageCodingPlan")}>{usage.codingPlan}</Field> : null}
          {usage.code !== undefined ? (
            <Field label={t("deeplink.usageScriptCode")}>
              <pre className="whitespace-pre-wrap text-fg-2" data-testid="deeplink-usage-code">{usage.code}</pre>
              <span className="block text-[var(--warning)]">{t("deeplink.usageScriptWarning")}</span>
            </Field>
          ) : null}
          {usage.usageKey ? <Field label={t("deeplink.usageApiKey")}>{usage.usageKey}</Field> : null}
          {usage.usageUrl ? <Field label={t("deeplink.usageBaseUrl")}>{usage.usageUrl}</Field> : null}
          {usage.accessToken ? <Field label={t("deeplink.usageAccessToken")}>{usage.accessToken}</Field> : null}
          {usage.userId ? <Field label={t("deeplink.usageUserId")}>{usage.userId}</Field> : null}
          {usage.interval ? <Field label={t("deeplink.usageAutoInterval")}>{t("deeplink.usageAutoIntervalValue", { minutes: usage.interval })}</Field> : null}
        </div>
      ) : null}
      {facts?.linkActivation !== false ? (
        <div className="mt-2" data-testid="deeplink-activate">
          <LabelledSwitch checked={enable} onChange={onEnable}
            label={app && ADDITIVE_APPS.has(app)
              ? APPS[app].linkEnablesInClient ? t("deeplink.enableInPiAfterImport") : t("deeplink.addToAppAfterImport", { app: appName(app) })
              : t("deeplink.switchAfterImport")} />
          {enable ? <p className="text-fg-3">{t("deeplink.providerEnabledWarning")}</p> : null}
        </div>
      ) : null}
      <p className="mt-3 text-fg-3" data-testid="deeplink-warning">{t("deeplink.warning")}</p>
    </div>
  );
}

/** A switch with its label shown beside it; clicking the words flips it too. */
function LabelledSwitch({ checked, onChange, label }: { checked: boolean; onChange: (v: boolean) => void; label: string }) {
  return (
    <label className="flex cursor-default items-center gap-2 text-fg-1" data-testid="deeplink-switch">
      <Switch checked={checked} onChange={onChange} label={label} />
      <span>{label}</span>
    </label>
  );
}

export function PromptBody({ request, enable, onEnable }: {
  request: DeepLinkRequest; enable: boolean; onEnable: (v: boolean) => void;
}) {
  const { t } = useTranslation();
  const content = decodeLinkBase64(request.content ?? "");
  return (
    <div>
      <h3 className="mb-1 font-semibold">{t("deeplink.prompt.title")}</h3>
      <Field label={t("deeplink.app")}>{appName(request.app)}</Field>
      <Field label={t("deeplink.providerName")}>{request.name}</Field>
      {request.description ? <Field label={t("deeplink.prompt.description")}>{request.description}</Field> : null}
      <Field label={t("deeplink.prompt.content")}>
        <span className="whitespace-pre-wrap">{promptPreview(content)}</span>
      </Field>
      <div className="mt-2">
        <LabelledSwitch checked={enable} onChange={onEnable} label={t("deeplink.prompt.enableAfterImport")} />
        {/* Shown with the switch off too: the user reads what turning it on writes before choosing. */}
        <p className="text-fg-3" data-testid="deeplink-prompt-warning">{t("deeplink.prompt.enabledWarning")}</p>
      </div>
    </div>
  );
}

function McpBody({ request }: { request: DeepLinkRequest }) {
  const { t } = useTranslation();
  const servers = mcpServersOf(request.config ?? "") ?? [];
  const risks = mcpRisks(servers, request.config ?? "");
  const apps = (request.apps ?? "").split(",").map((a) => a.trim()).filter(Boolean).map(appName).join(t("common.listSeparator"));
  return (
    <div>
      <h3 className="mb-1 font-semibold">{t("deeplink.mcp.title")}</h3>
      <Field label={t("deeplink.mcp.apps")}>{apps}</Field>
      <p className="py-1 text-fg-3">{t("deeplink.mcp.serverCount", { count: servers.length })}</p>
      {servers.map((server) => (
        <div key={server.id} className="mb-2 rounded-control border border-line p-2" data-testid="deeplink-mcp-server">
          <div className="font-semibold">{server.id}</div>
          {server.command ? <Field label={t("deeplink.mcp.command")}>{server.command}</Field> : null}
          {server.args.length ? <Field label={t("deeplink.mcp.args")}>{server.args.join(" ")}</Field> : null}
          {server.url ? <Field label={t("deeplink.mcp.url")}>{server.url}</Field> : null}
          {server.env.length ? (
            <Field label={t("deeplink.mcp.env")}>
              {server.env.map((e) => <span key={e.key} className="block">{e.key}={e.value}</span>)}
            </Field>
          ) : null}
        </div>
      ))}
      {risks.map((risk) => (
        <p key={risk} className="text-[var(--warning)]" data-testid="deeplink-risk">{t(`deeplink.risk.${risk}`)}</p>
      ))}
      <p className="mt-2 text-fg-3">{t("deeplink.mcp.enabledWarning")}</p>
    </div>
  );
}

function SkillBody({ request }: { request: DeepLinkRequest }) {
  const { t } = useTranslation();
  return (
    <div>
      <h3 className="mb-1 font-semibold">{t("deeplink.skill.title")}</h3>
      <Field label={t("deeplink.skill.repo")}>{request.repo}</Field>
      {request.directory ? <Field label={t("deeplink.skill.directory")}>{request.directory}</Field> : null}
      <Field label={t("deeplink.skill.branch")}>{request.branch ?? "main"}</Field>
      <p className="mt-2 text-fg-3">{t("deeplink.skill.hint")} {t("deeplink.skill.hintDetail")}</p>
    </div>
  );
}
