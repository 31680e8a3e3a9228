// The frame every vendor's section of the accounts centre shares: a rounded card with the
// vendor's name, its help mark and its header actions, so that no section looks apart from the
// others. The class names below are the rows' and notes' looks inside such a card.
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";

export const accountCardRow = "flex min-h-14 items-center gap-3 border-t border-line px-4 py-2";
export const accountCardNote = "px-4 py-2 text-caption text-fg-3";
export const accountCardDetail = "block truncate text-caption text-fg-3";
export const accountCardAvatar = "grid size-8 shrink-0 place-items-center rounded-full bg-subtle text-fg-2";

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
        <h3 className="text-strong font-semibold text-fg-1">{service}</h3>
        <span className="cursor-help text-caption text-fg-3" role="img"
          aria-label={t("authCenter.group.helpTitle", { service })} title={help}>?</span>
        <span className="flex-1" />
        {control}
      </header>
      {children}
    </section>
  );
}
