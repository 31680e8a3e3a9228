// The frame every vendor's section of the accounts centre shares: a rounded card with the
// vendor's name, its help button and its header actions, so that no section looks apart from
// the others. The class names below are the rows' and notes' looks inside such a card.
import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { ProviderIcon } from "../components/ProviderIcon";

export const accountCardRow = "flex min-h-14 items-center gap-3 border-t border-line px-4 py-2";
export const accountCardNote = "px-4 py-2 text-caption text-fg-3";
export const accountCardDetail = "block truncate text-caption text-fg-3";
// The login and its badges on one line: a long login is cut, the badges stay whole.
export const accountCardName = "flex min-w-0 items-center gap-2";
export const accountCardBadge = "shrink-0 rounded-full border border-line px-1.5 text-caption";
export const accountCardAvatar = "grid size-8 shrink-0 place-items-center rounded-full bg-subtle text-fg-2";

// Each vendor's mark in the catalogue of provider icons, by the section's vendor key.
const VENDOR_ICON: Record<string, string> = {
  claude_official: "claude",
  github_copilot: "githubcopilot",
  codex_oauth: "openai",
  xai_oauth: "xai",
  kimi_oauth: "kimi",
  dsh_account: "deepseek",
  agy_oauth: "antigravity",
};

export function AccountCard({ service, help, control, testId, children }: {
  service: string;
  help: string;
  // The header's own controls (a region choice, the sign-in button), right-aligned.
  control?: ReactNode;
  testId: string;
  children?: ReactNode;
}) {
  const { t } = useTranslation();
  return (
    <section className="rounded-panel border border-line bg-surface shadow-v7-sm" aria-label={service}
      data-testid={`account-section-${testId}`}>
      <header className="flex h-[52px] items-center gap-2 px-4">
        {VENDOR_ICON[testId] ? <ProviderIcon icon={VENDOR_ICON[testId]} name={service} size={20} /> : null}
        <h3 className="text-strong font-semibold text-fg-1">{service}</h3>
        <HelpButton title={t("authCenter.group.helpTitle", { service })} help={help} />
        <span className="flex-1" />
        {control}
      </header>
      {children}
    </section>
  );
}

// The vendor's help opens on a click (a tooltip alone is out of reach by touch and easy to
// miss); a click elsewhere or Escape closes it.
export function HelpButton({ title, help, alignEnd = false }: { title: string; help: string; alignEnd?: boolean }) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const id = useId();
  useEffect(() => {
    if (!open) return undefined;
    const away = (e: PointerEvent) => {
      if (!ref.current?.contains(e.target as Node)) setOpen(false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        setOpen(false);
      }
    };
    window.addEventListener("pointerdown", away);
    window.addEventListener("keydown", key, true);
    return () => {
      window.removeEventListener("pointerdown", away);
      window.removeEventListener("keydown", key, true);
    };
  }, [open]);
  return (
    <div className="relative" ref={ref}>
      <button type="button" aria-label={title} title={title} aria-expanded={open} aria-controls={open ? id : undefined}
        onClick={() => setOpen(!open)} data-testid="account-help"
        className="grid size-5 place-items-center rounded-full border border-line text-caption text-fg-3 hover:bg-subtle hover:text-fg-1">
        ?
      </button>
      {open ? (
        <div id={id} role="dialog" aria-label={title} data-testid="account-help-text"
          className={`absolute ${alignEnd ? "right-0" : "left-0"} top-full z-40 mt-1 w-80 rounded-panel border border-line bg-surface p-3 shadow-v7-lg`}>
          <div className="mb-1 text-body font-semibold text-fg-1">{title}</div>
          <p className="whitespace-pre-line text-caption text-fg-2">{help}</p>
        </div>
      ) : null}
    </div>
  );
}
