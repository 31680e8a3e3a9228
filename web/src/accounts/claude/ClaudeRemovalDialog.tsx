// The removal dialog of one Claude account: what deleting it does, and which providers stop
// working or move to the account Claude Code is signed in to.
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui";
import type { RemovalImpact } from "./claudeAccounts";

export function ClaudeRemovalDialog({ login, impact, onCancel, onConfirm }: {
  login: string;
  impact: RemovalImpact;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const { t } = useTranslation();
  const groups = (list: RemovalImpact["broken"]) => (
    <ul>{list.map((g) => <li key={g.label}>{g.label}: {g.names.join(t("common.listSeparator"))}</li>)}</ul>
  );
  const none = impact.broken.length === 0 && impact.moved.length === 0;
  return (
    <div role="dialog" aria-label={t("claudeAccounts.remove.title")}>
      <h2>{t("claudeAccounts.remove.title")}</h2>
      <p><strong>{login}</strong></p>
      <p>{t("claudeAccounts.remove.lead")} {t("authCenter.claude.removeNote")}</p>
      {impact.broken.length > 0 && <><p>{t("claudeAccounts.remove.broken")}</p>{groups(impact.broken)}</>}
      {impact.moved.length > 0 && <><p>{t("claudeAccounts.remove.moved")}</p>{groups(impact.moved)}</>}
      {none && <p>{t("claudeAccounts.remove.none")}</p>}
      <Button autoFocus onClick={onCancel}>{t("claudeAccounts.remove.cancel")}</Button>
      <Button onClick={onConfirm}>{t("managedAuth.remove.confirmOne")}</Button>
    </div>
  );
}
