// Removing a Kimi Code account from its section: Kimi Code's own command, then the list read
// again; a refusal (the current account, say) is shown in the page's language.
import { useQueryClient } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { toast } from "../components/toast";
import { errorText } from "../lib/errorText";
import { kimiOauthApi } from "../lib/api/accounts";
import { kimiStatusKey, type KimiAccountStatus } from "./kimiDshApi";

export function KimiRemoval({ children }: { children: (onRemove: (account: KimiAccountStatus) => void) => ReactNode }) {
  const client = useQueryClient();
  const onRemove = (account: KimiAccountStatus) => {
    kimiOauthApi
      .remove(account.id)
      .then(() => client.invalidateQueries({ queryKey: kimiStatusKey }))
      .catch((e: unknown) => toast.error(errorText(e)));
  };
  return <>{children(onRemove)}</>;
}
