// Claude Desktop's fields: an Anthropic endpoint, its bearer token and the Claude models the
// app offers. Official providers sign in inside Claude Desktop and have no fields here.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { FormProps } from "./types";
import { PresetKeyLink } from "../PresetFields";
import { envOf, setEnv } from "../../lib/providers/form";
import { claudeDesktopModelList, groupModels, nonClaudeModels, readClaudeDesktop } from "../../lib/providers/claudeDesktop";
import { parseSettings } from "../../lib/providers/copilot";
import { cx } from "../../components/ui";
import { ApiKeyInput, FetchButton, Field, TextField, textareaClass, useModelFetch } from "../fields";

/** Sets the model list of the JSON text to the unique trimmed lines. */
function withModels(text: string, lines: string): string {
  try {
    const cfg = JSON.parse(text) as Record<string, unknown>;
    return JSON.stringify({ ...cfg, models: claudeDesktopModelList(lines) }, null, 2);
  } catch {
    return text;
  }
}

export default function ClaudeDesktopForm({ app, values, onChange, stored, preset }: FormProps) {
  const { t } = useTranslation();
  const official = values.category === "official";
  const settings = parseSettings(values.settingsConfig);
  const group = groupModels(settings, stored?.meta);
  const read = readClaudeDesktop(settings, stored?.meta);
  const [modelText, setModelText] = useState(read.models);
  const env = envOf(values.settingsConfig);
  // An empty bearer token falls back to the x-api-key variable, as the saved provider does.
  const apiKey = env.ANTHROPIC_AUTH_TOKEN || env.ANTHROPIC_API_KEY || "";
  const baseUrl = env.ANTHROPIC_BASE_URL ?? "";
  const fetch = useModelFetch({ app, apiKey: apiKey.trim(), baseUrl: baseUrl.trim(), apiFormat: "anthropic-messages" });

  const setText = (text: string) => {
    setModelText(text);
    onChange({ settingsConfig: withModels(values.settingsConfig, text) });
  };
  // A fetched list fills the model list.
  useEffect(() => {
    if (fetch.models?.length) setText(fetch.models.map((m) => m.id).join("\n"));
    // Only a new fetch result fills the list.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [fetch.models]);

  if (official) return null;
  // A group's models are checked as well: saving refuses them just the same.
  const bad = nonClaudeModels(group ? group.join("\n") : modelText);
  return (
    <div data-testid="claude-desktop-fields">
      <TextField label={t("providerForm.apiEndpoint")} required value={baseUrl} testId="endpoint"
        placeholder="https://api.example.com" onChange={(v) => onChange({ settingsConfig: setEnv(values.settingsConfig, "ANTHROPIC_BASE_URL", v) })} />
      <ApiKeyInput label={t("providerForm.apiKey")} official={false} required={values.category !== "cloud_provider"} value={apiKey}
        onChange={(v) => onChange({ settingsConfig: setEnv(setEnv(values.settingsConfig, "ANTHROPIC_API_KEY", ""), "ANTHROPIC_AUTH_TOKEN", v) })} />
      <PresetKeyLink app={app} category={values.category} preset={preset} websiteUrl={values.websiteUrl} baseUrl={baseUrl} />
      <Field label={t("claudeDesktop.modelConfigTitle")} hint={t("claudeDesktop.modelListHint")}
        error={bad.length ? `${t("claudeDesktop.claudeGroupsOnly")} (${bad.join(", ")})` : null}>
        {group ? (
          <ul className="rounded-control border border-line px-2.5 py-1.5 text-body text-fg-2" data-testid="claude-desktop-group-models">
            {group.map((m) => <li key={m}>{m}</li>)}
          </ul>
        ) : (
          <>
            <div className="mb-1.5 flex justify-end">
              <FetchButton loading={fetch.loading} fetched={false} onClick={() => void fetch.fetchModels()} />
            </div>
            <textarea className={cx(textareaClass, "h-32 py-2 font-mono text-caption")} spellCheck={false} value={modelText}
              aria-label={t("claudeDesktop.modelConfigTitle")} data-testid="claude-desktop-models" placeholder="claude-sonnet-4-5"
              onChange={(e) => setText(e.target.value)} />
          </>
        )}
      </Field>
    </div>
  );
}
