// One prompt of the list: the enable switch, name, badge and detail line; a click elsewhere on
// the row opens the editor; its menu copies or deletes.
import { useRef } from "react";
import { useTranslation } from "react-i18next";
import { IconMore } from "../components/icons";
import { IconCheckCircle, IconCircle } from "../components/viewIcons";
import { cx } from "../components/ui";
import { useFormatBytes } from "../lib/useFormatBytes";
import { PROMPT_SIZE, promptSummary, updatedLabel, utf8Bytes, type Prompt } from "./logic";
import { formatTime } from "../lib/dates";
import { usePopover } from "../lib/usePopover";
import { useWindowPlacement } from "../components/windowPlacement";

export function PromptRow({ prompt, busy, onToggle, onEdit, onCopyToApps, onCopyContent, onDelete }: {
  prompt: Prompt;
  busy: boolean;
  onToggle: () => void;
  onEdit: () => void;
  onCopyToApps: () => void;
  onCopyContent: () => void;
  onDelete: () => void;
}) {
  const { t, i18n } = useTranslation();
  const formatBytes = useFormatBytes();
  const [menu, setMenu, menuRef] = usePopover();
  // The list scrolls in its own box, which would cut the menu of its last rows off: the menu is
  // placed in the window, under its button (above it at the window's foot).
  const menuBox = useRef<HTMLDivElement>(null);
  const menuAt = useWindowPlacement(menu, menuRef, menuBox, "end");

  const updated = updatedLabel(prompt.updatedAt, new Date(), i18n.language);
  const detail = [
    promptSummary(prompt) ?? t("prompts.emptyContent"),
    formatBytes(utf8Bytes(prompt.content), PROMPT_SIZE),
    // Today's time on the 24-hour clock, in every language.
    updated?.today && prompt.updatedAt !== undefined
      ? t("prompts.updatedToday", { time: formatTime(prompt.updatedAt * 1000, i18n.language) })
      : updated?.date ? t("prompts.updatedOn", { date: updated.date, month: updated.month, day: updated.day }) : "",
  ].filter(Boolean).join(" · ");

  const item = (label: string, onClick: () => void, disabled = false, hint?: string) => (
    <button type="button" role="menuitem" disabled={disabled} title={hint}
      onClick={() => { setMenu(false); onClick(); }}
      className="block w-full rounded-control px-3 py-1.5 text-left text-body text-fg-1 hover:bg-subtle disabled:opacity-45">
      {label}
      {disabled && hint ? <span className="block text-caption text-fg-3">{hint}</span> : null}
    </button>
  );

  return (
    <li data-testid="prompt-row" data-prompt-id={prompt.id}
      onClick={(e) => {
        if (!busy && !(e.target as HTMLElement).closest("button")) onEdit();
      }}
      className={cx("flex min-h-[60px] cursor-pointer items-center gap-3 border-b border-line px-4 py-2 last:border-b-0 hover:bg-subtle",
        prompt.enabled && "bg-action-soft")}>
      <button type="button" disabled={busy} onClick={onToggle} data-testid="prompt-toggle" aria-pressed={prompt.enabled}
        aria-label={t(prompt.enabled ? "prompts.disableNamed" : "prompts.enableNamed", { name: prompt.name })}
        title={t(prompt.enabled ? "prompts.disableNamed" : "prompts.enableNamed", { name: prompt.name })}
        className={cx("shrink-0 rounded-full p-1 disabled:opacity-45", prompt.enabled ? "text-[var(--success)]" : "text-fg-3 hover:text-fg-1")}>
        {prompt.enabled ? <IconCheckCircle size={20} /> : <IconCircle size={20} />}
      </button>
      <div className="min-w-0 flex-1">
        <div className="flex min-w-0 items-center gap-2">
          <span className="truncate text-body font-medium text-fg-1">{prompt.name}</span>
          {prompt.enabled ? (
            <span className="shrink-0 rounded-full bg-success-soft px-2 text-caption text-success-text">
              {t("common.enabled")}
            </span>
          ) : null}
        </div>
        <div className="truncate text-caption text-fg-3">{detail}</div>
      </div>
      <div className="relative shrink-0" ref={menuRef}>
        <button type="button" disabled={busy} aria-label={t("common.more")} aria-haspopup="menu" aria-expanded={menu}
          onClick={() => setMenu((m) => !m)} data-testid="prompt-row-menu"
          className="rounded-control p-1.5 text-fg-2 hover:bg-selected hover:text-fg-1 disabled:opacity-45">
          <IconMore />
        </button>
        {menu ? (
          <div ref={menuBox} role="menu" style={menuAt ? { top: menuAt.top, left: menuAt.left } : { visibility: "hidden" }}
            className="fixed z-30 w-60 rounded-panel border border-line bg-surface p-1 shadow-v7-lg">
            {item(t("prompts.copyToApps"), onCopyToApps)}
            {item(t("prompts.copyContent"), onCopyContent)}
            {item(t("common.delete"), onDelete, prompt.enabled, prompt.enabled ? t("prompts.deleteBlocked") : undefined)}
          </div>
        ) : null}
      </div>
    </li>
  );
}
