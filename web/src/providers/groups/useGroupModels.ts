// The fetch button of a managed group's form: its models come from the live group list, not
// from its endpoint. Only the latest request counts.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { FetchedModel } from "../../lib/api/providers";
import { quvixApi } from "../../lib/api/quvix";
import { errorText } from "../../lib/errorText";
import { liveGroupModels } from "../../lib/providers/groups";
import { toast } from "../../components/toast";

export function useGroupModels(groupId: number | null) {
  const { t } = useTranslation();
  const [models, setModels] = useState<FetchedModel[] | null>(null);
  const [loading, setLoading] = useState(false);
  const seq = useRef(0);
  useEffect(() => {
    seq.current++;
    setModels(null);
    setLoading(false);
  }, [groupId]);
  const fetchModels = async () => {
    if (groupId === null) return;
    const mine = ++seq.current;
    setLoading(true);
    try {
      const list = liveGroupModels(await quvixApi.listAccountGroups(), groupId);
      if (mine !== seq.current) return;
      if (list === null) throw new Error(t("quvixGroups.groupGone"));
      setModels(list.map((id) => ({ id })));
      if (list.length) toast.success(t("providerForm.fetchModelsSuccess", { count: list.length }));
      else toast.info(t("providerForm.fetchModelsEmpty"));
    } catch (e) {
      if (mine !== seq.current) return;
      toast.error(t("providerForm.liveModelsFailed", { error: errorText(e) }));
    } finally {
      if (mine === seq.current) setLoading(false);
    }
  };
  return { models, loading, fetchModels };
}
