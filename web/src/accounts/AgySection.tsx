// The Antigravity section of the accounts centre. The client's sign-in can be read and
// switched only on macOS, so elsewhere the section is not shown at all.
import { useQuery } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { invoke } from "../lib/transport";

export function isMacPlatform(platform: string = typeof navigator === "undefined" ? "" : navigator.platform): boolean {
  return /^mac/i.test(platform);
}

export function AgySection({ mac = isMacPlatform() }: { mac?: boolean }) {
  if (!mac) return null;
  return <AgyAccounts />;
}

interface AgyQuotaTier {
  name: string;
  utilization: number;
}

function AgyAccounts() {
  const { t } = useTranslation();
  const quota = useQuery({
    queryKey: ["agy_account_quota", "current"],
    queryFn: () => invoke<{ success: boolean; tiers: AgyQuotaTier[] }>("agy_account_quota", { accountId: "" }),
  });
  return (
    <section className="rounded-card border border-[var(--border)]" aria-label={t("signinKimi.agy.title")}>
      <header className="flex h-[52px] items-center gap-2 px-4">
        <h3 className="font-medium">{t("signinKimi.agy.title")}</h3>
        <span className="text-xs text-[var(--muted)]" title={t("signinKimi.agy.help")}>?</span>
      </header>
      {quota.data?.success && (
        <ul className="px-4 py-2 text-sm">
          {quota.data.tiers.map((tier) => (
            <li key={tier.name}>{t("signinKimi.agy.used", { name: tier.name, percent: Math.round(tier.utilization) })}</li>
          ))}
        </ul>
      )}
      {quota.data && !quota.data.success && <p className="px-4 py-2 text-sm text-[var(--muted)]">{t("signinKimi.agy.noQuota")}</p>}
    </section>
  );
}
