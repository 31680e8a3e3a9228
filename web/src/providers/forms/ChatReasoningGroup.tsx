import { useTranslation } from "react-i18next";
import { toggleEffort, toggleThinking } from "../../lib/providers/routes";
import { Switch } from "../../components/ui";
import type { FormProps } from "./types";

/** The chat format's reasoning group: thinking and effort switches kept as the chat reasoning settings. */
export function ChatReasoningGroup({ values, onChange }: Pick<FormProps, "values" | "onChange">) {
  const { t } = useTranslation();
  const c = values.chatReasoning;
  return (
    <fieldset className="mb-3 rounded-control border border-line px-3 py-2" data-testid="codex-reasoning-group">
      <legend className="px-1 text-caption font-medium text-fg-2">{t("codexConfig.reasoningGroupTitle")}</legend>
      <label className="mb-1.5 flex items-center gap-2 text-caption text-fg-2">
        <Switch checked={c.supportsThinking} label={t("codexConfig.reasoningModeToggle")}
          onChange={(on) => onChange({ chatReasoning: toggleThinking(c, on) })} />
        {t("codexConfig.reasoningModeToggle")}
      </label>
      <label className="flex items-center gap-2 text-caption text-fg-2">
        <Switch checked={c.supportsEffort} label={t("codexConfig.reasoningEffortToggle")}
          onChange={(on) => onChange({ chatReasoning: toggleEffort(c, on) })} />
        {t("codexConfig.reasoningEffortToggle")}
      </label>
    </fieldset>
  );
}
