// The fetch button of a managed group's form: its models come from the live group list, not
// from its endpoint. Only the latest request counts. `byKind`: a failure is told by its kind, as
// the form tells the failures of its other model fetches.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { FetchedModel } from "../../lib/api/providers";
import { quvixApi } from "../../lib/api/quvix";
import { liveGroupModels } from "../../lib/providers/groups";
import { toast } from "../../components/toast";
import { showGroupModelsFailed } from "../fetchFailure";

export function useGroupModels(groupId: number | null, byKind = false) {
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
      if (list === null) {
        showGroupModelsFailed(null, byKind, true);
        return;
      }
      setModels(list.map((id) => ({ id })));
      if (list.length) toast.success(t("providerForm.fetchModelsSuccess", { count: list.length }));
      else toast.info(t("providerForm.fetchModelsEmpty"));
    } catch (e) {
      if (mine !== seq.current) return;
      showGroupModelsFailed(e, byKind, false);
    } finally {
      if (mine === seq.current) setLoading(false);
    }
  };
  return { models, loading, fetchModels };
}
