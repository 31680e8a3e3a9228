// The images section: generation with the account's image groups, and batch jobs run with a
// key the user chooses (created, listed, opened, cancelled, their images shown and their
// archive saved).
import { useEffect, useMemo, useState, type ChangeEvent } from "react";
import { useTranslation } from "react-i18next";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { quvixApi } from "../lib/api/quvix";
import { errorText, rawErrorText } from "../lib/errorText";
import { Button, Select } from "../components/ui";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { toast } from "../components/toast";
import { useGroupMetadata } from "../providers/groups/GroupExtras";
import { FailureNote, ShownError } from "./FailureNote";
import { useKeys } from "./KeysSection";
import { generation, useQuvixError } from "./useQuvix";
import { downloadAddress } from "../lib/files";
import {
  BATCH_FORMATS, BATCH_SIZES, IMAGE_SIZES, MAX_IMAGES, batchKeys, batchRequests, buildBatchTask, buildImageRequest, imageGroups,
  imageModels, isFinished, isNoSaveDialog, readBatchModels, readBrowserDownload, readImages, readItems, readJobs, readReference,
  type BatchJob, type BatchRequest, type ImageReference, type Problem, type ShownImage,
} from "./images";
import { queryKeys } from "../lib/queryKeys";

const inputClass = "h-control w-full rounded-control border border-line bg-surface px-2.5 text-body text-fg-1 focus:border-action";
const areaClass = "min-h-[72px] w-full rounded-control border border-line bg-surface px-2.5 py-1.5 text-body text-fg-1 focus:border-action";
const labelClass = "flex flex-col gap-1 text-caption text-fg-2";
const ACCEPT = "image/png,image/jpeg,image/webp";

const batch = (request: BatchRequest) => generation.guard(() => quvixApi.batchImageRequest(request));

export function ImagesSection() {
  const { t } = useTranslation();
  return (
    <section className="flex max-w-[880px] flex-col gap-6" data-testid="quvix-images">
      <h2 className="text-page font-semibold text-fg-1">{t("quvixPage.images.title")}</h2>
      <GeneratePanel />
      <BatchPanel />
    </section>
  );
}

function ProblemNote({ problem, testId }: { problem: Problem | null; testId: string }) {
  const { t } = useTranslation();
  if (!problem) return null;
  return <p role="alert" className="text-caption text-danger" data-testid={testId}>{t(`quvixImages.problems.${problem.key}`, problem.values)}</p>;
}

/** The failure of a call in the page's words, the application's under Details. */
function CallFailure({ error, fallbackKey, testId }: { error: unknown; fallbackKey: string; testId: string }) {
  const { t } = useTranslation();
  const quvixError = useQuvixError();
  if (!error) return null;
  return <FailureNote failure={{ text: quvixError(error, fallbackKey) || t(fallbackKey), raw: rawErrorText(error).trim() }} testId={testId} />;
}

function References({ value, onChange, testId }: { value: ImageReference[]; onChange: (r: ImageReference[]) => void; testId: string }) {
  const { t } = useTranslation();
  const add = async (e: ChangeEvent<HTMLInputElement>) => {
    const files = [...(e.target.files ?? [])];
    e.target.value = "";
    const read: ImageReference[] = [];
    for (const f of files) {
      try {
        read.push(await readReference(f));
      } catch {
        toast.error(t("quvixImages.generate.readFailed", { name: f.name }));
      }
    }
    onChange([...value, ...read]);
  };
  return (
    <div className={labelClass}>
      <span>{t("quvixImages.generate.references")}</span>
      <input type="file" accept={ACCEPT} multiple aria-label={t("quvixImages.generate.addReferences")}
        onChange={(e) => void add(e)} data-testid={`${testId}-file`} />
      {value.length ? (
        <ul className="flex flex-wrap gap-2">
          {value.map((r, i) => (
            <li key={`${r.name}-${i}`} className="flex items-center gap-1 rounded-control border border-line px-2 py-0.5">
              <span className="max-w-[160px] truncate">{r.name}</span>
              <Button size="sm" variant="ghost" onClick={() => onChange(value.filter((_, j) => j !== i))}>{t("quvixImages.generate.remove")}</Button>
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}

function ImageGrid({ images, testId }: { images: ShownImage[]; testId: string }) {
  const { t } = useTranslation();
  return (
    <div className="grid grid-cols-2 gap-3" data-testid={testId}>
      {images.map((img, i) => (
        <figure key={i} className="flex flex-col gap-1">
          <img src={img.src} alt={t("quvixImages.batch.showImage", { index: i + 1 })} className="w-full rounded-control border border-line" />
          <a href={img.src} download={`quvix-image-${i + 1}.${img.mimeType.split("/")[1] ?? "png"}`} className="text-caption text-action-text">
            {t("quvixImages.batch.saveImage")}
          </a>
        </figure>
      ))}
    </div>
  );
}

function GeneratePanel() {
  const { t } = useTranslation();
  const catalogue = useGroupMetadataSafe();
  const groups = useMemo(() => imageGroups(catalogue), [catalogue]);
  const [groupId, setGroupId] = useState<number | null>(null);
  const group = groups.find((g) => g.id === groupId) ?? groups[0];
  const models = imageModels(group);
  const [model, setModel] = useState("");
  const [prompt, setPrompt] = useState("");
  const [size, setSize] = useState("auto");
  const [count, setCount] = useState(1);
  const [references, setReferences] = useState<ImageReference[]>([]);
  const [problem, setProblem] = useState<Problem | null>(null);
  const chosenModel = model && models.includes(model) ? model : (models[0] ?? "");

  const run = useMutation({
    mutationFn: (request: unknown) => generation.guard(() => quvixApi.generateImage(request)),
  });

  const submit = () => {
    const checked = buildImageRequest({ group, model: chosenModel, prompt, size, count, references });
    if (!checked.ok) return setProblem(checked.problem);
    setProblem(null);
    run.mutate(checked.value);
  };
  const images = run.data !== undefined ? readImages(run.data) : null;

  return (
    <div className="flex flex-col gap-3" data-testid="quvix-generate">
      <h3 className="text-body font-semibold text-fg-1">{t("quvixImages.generate.title")}</h3>
      {groups.length === 0 ? <p className="text-caption text-fg-3" data-testid="quvix-generate-no-groups">{t("quvixImages.generate.noGroups")}</p> : null}
      <div className="grid grid-cols-2 gap-3">
        <label className={labelClass}>
          {t("quvixImages.generate.group")}
          <Select value={group ? String(group.id) : ""} onChange={(e) => setGroupId(Number(e.target.value))} data-testid="quvix-generate-group">
            {groups.map((g) => <option key={g.id} value={g.id}>{g.name}</option>)}
          </Select>
        </label>
        <label className={labelClass}>
          {t("quvixImages.generate.model")}
          <Select value={chosenModel} onChange={(e) => setModel(e.target.value)} data-testid="quvix-generate-model">
            {models.map((m) => <option key={m} value={m}>{m}</option>)}
          </Select>
        </label>
        <label className={labelClass}>
          {t("quvixImages.generate.size")}
          <Select value={size} onChange={(e) => setSize(e.target.value)} data-testid="quvix-generate-size">
            {IMAGE_SIZES.map((s) => <option key={s} value={s}>{s === "auto" ? t("quvixImages.generate.sizeAuto") : s}</option>)}
          </Select>
        </label>
        <label className={labelClass}>
          {t("quvixImages.generate.count")}
          <Select value={String(count)} onChange={(e) => setCount(Number(e.target.value))} data-testid="quvix-generate-count">
            {Array.from({ length: MAX_IMAGES }, (_, i) => <option key={i} value={i + 1}>{i + 1}</option>)}
          </Select>
        </label>
      </div>
      <label className={labelClass}>
        {t("quvixImages.generate.prompt")}
        <textarea className={areaClass} value={prompt} placeholder={t("quvixImages.generate.promptPlaceholder")}
          onChange={(e) => setPrompt(e.target.value)} data-testid="quvix-generate-prompt" />
      </label>
      <References value={references} onChange={setReferences} testId="quvix-generate-references" />
      <ProblemNote problem={problem} testId="quvix-generate-problem" />
      <div>
        <Button onClick={submit} disabled={run.isPending} data-testid="quvix-generate-submit">
          {run.isPending ? t("quvixImages.generate.generating") : t("quvixImages.generate.submit")}
        </Button>
      </div>
      <CallFailure error={run.error} fallbackKey="quvixImages.generate.failed" testId="quvix-generate-error" />
      {images ? (
        images.length ? <ImageGrid images={images} testId="quvix-generate-results" />
          : <p className="text-caption text-fg-3" data-testid="quvix-generate-empty">{t("quvixImages.generate.noImages")}</p>
      ) : null}
    </div>
  );
}

// The catalogue hook answers undefined while loading or after a failure: no group then.
function useGroupMetadataSafe() {
  return useGroupMetadata() ?? EMPTY;
}
const EMPTY: never[] = [];

function BatchPanel() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const keys = useKeys();
  const choices = batchKeys(keys.data ?? []);
  const [keyId, setKeyId] = useState("");
  const key = choices.some((k) => k.id === keyId) ? keyId : (choices[0]?.id ?? "");
  const [openJob, setOpenJob] = useState<BatchJob | null>(null);
  const [cancelling, setCancelling] = useState<BatchJob | null>(null);

  const jobsKey = queryKeys.quvix.batchJobsOf(key);
  const jobs = useQuery({
    queryKey: jobsKey,
    queryFn: async () => readJobs(await batch(batchRequests.list(key))),
    enabled: !!key,
    retry: false,
    staleTime: 10_000,
    // While a job still runs its progress is read again now and then.
    refetchInterval: (q) => (q.state.data?.some((j) => !isFinished(j.status)) ? 15_000 : false),
  });
  useEffect(() => setOpenJob(null), [key]);

  const cancel = useMutation({
    mutationFn: (job: BatchJob) => batch(batchRequests.cancel(key, job.id)),
    onSuccess: () => {
      toast.success(t("quvixImages.batch.cancelled"));
      void client.invalidateQueries({ queryKey: queryKeys.quvix.batchJobs });
      void client.invalidateQueries({ queryKey: queryKeys.quvix.batchItems });
    },
  });
  const quvixError = useQuvixError();

  return (
    <div className="flex flex-col gap-3" data-testid="quvix-batch">
      <h3 className="text-body font-semibold text-fg-1">{t("quvixImages.batch.title")}</h3>
      {keys.isError ? <ShownError error={keys.error} fallbackKey="quvixPage.keys.loadFailed" testId="quvix-batch-keys-error" /> : null}
      {keys.isSuccess && choices.length === 0 ? <p className="text-caption text-fg-3" data-testid="quvix-batch-no-keys">{t("quvixImages.batch.noKeys")}</p> : null}
      {choices.length ? (
        <label className={labelClass}>
          {t("quvixImages.batch.key")}
          <Select value={key} onChange={(e) => setKeyId(e.target.value)} data-testid="quvix-batch-key">
            {choices.map((k) => <option key={k.id} value={k.id}>{k.name || k.maskedKey || k.id}{k.group?.name ? ` · ${k.group.name}` : ""}</option>)}
          </Select>
        </label>
      ) : null}
      {key ? <CreateJob keyId={key} onCreated={() => void client.invalidateQueries({ queryKey: queryKeys.quvix.batchJobs })} /> : null}
      {key ? (
        <div className="flex flex-col gap-2">
          <div className="flex items-center gap-2">
            <h4 className="text-body font-medium text-fg-1">{t("quvixImages.batch.jobs")}</h4>
            <Button size="sm" variant="outline" onClick={() => void jobs.refetch()} disabled={jobs.isFetching} data-testid="quvix-batch-refresh">
              {t("quvixImages.batch.refresh")}
            </Button>
          </div>
          {jobs.isError ? <CallFailure error={jobs.error} fallbackKey="quvixImages.batch.listFailed" testId="quvix-batch-jobs-error" /> : null}
          {jobs.isSuccess && jobs.data.length === 0 ? <p className="text-caption text-fg-3">{t("quvixImages.batch.noJobs")}</p> : null}
          <ul className="flex flex-col divide-y divide-line" data-testid="quvix-batch-jobs">
            {(jobs.data ?? []).map((job) => (
              <li key={job.id} className="flex items-center gap-2 py-1.5" data-testid={`quvix-batch-job-${job.id}`}>
                <span className="min-w-0 flex-1 truncate text-body text-fg-1">{job.name}</span>
                <span className="text-caption text-fg-3">{job.status}</span>
                {job.total !== null && job.done !== null ? (
                  <span className="text-caption text-fg-3">{t("quvixImages.batch.progress", { done: job.done, total: job.total })}</span>
                ) : null}
                <Button size="sm" variant="outline" onClick={() => setOpenJob(job)}>{t("quvixImages.batch.inspect")}</Button>
                {!isFinished(job.status) ? (
                  <Button size="sm" variant="outline" onClick={() => setCancelling(job)} disabled={cancel.isPending}
                    data-testid={`quvix-batch-cancel-${job.id}`}>{t("quvixImages.batch.cancel")}</Button>
                ) : null}
              </li>
            ))}
          </ul>
        </div>
      ) : null}
      {openJob && key ? <JobDetails keyId={key} job={openJob} onClose={() => setOpenJob(null)} /> : null}
      <ConfirmDialog open={!!cancelling} title={t("quvixImages.batch.cancelTitle")}
        message={t("quvixImages.batch.cancelMessage", { name: cancelling?.name ?? "" })} variant="warning"
        onCancel={() => setCancelling(null)}
        onConfirm={async () => {
          const job = cancelling;
          setCancelling(null);
          if (!job) return;
          try {
            await cancel.mutateAsync(job);
          } catch (e) {
            toast.error(t("quvixImages.batch.cancelFailed"), { description: quvixError(e) || undefined });
          }
        }} testId="quvix-batch-cancel-confirm" />
    </div>
  );
}

function CreateJob({ keyId, onCreated }: { keyId: string; onCreated: () => void }) {
  const { t } = useTranslation();
  const models = useQuery({
    queryKey: ["quvix", "batch-models", keyId],
    queryFn: async () => readBatchModels(await batch(batchRequests.models(keyId))),
    retry: false,
    staleTime: 300_000,
  });
  const [model, setModel] = useState("");
  const [taskName, setTaskName] = useState("");
  const [prompts, setPrompts] = useState("");
  const [outputCount, setOutputCount] = useState(1);
  const [imageSize, setImageSize] = useState<string>("1K");
  const [mimeType, setMimeType] = useState<string>("image/png");
  const [references, setReferences] = useState<ImageReference[]>([]);
  const [problem, setProblem] = useState<Problem | null>(null);
  const list = models.data ?? [];
  const chosenModel = model && list.includes(model) ? model : (list[0] ?? "");

  const create = useMutation({
    mutationFn: (body: Record<string, unknown>) => batch(batchRequests.create(keyId, body)),
    onSuccess: () => {
      toast.success(t("quvixImages.batch.created"));
      setPrompts("");
      onCreated();
    },
  });

  const submit = () => {
    const checked = buildBatchTask({ model: chosenModel, taskName, prompts, outputCount, imageSize, mimeType, references });
    if (!checked.ok) return setProblem(checked.problem);
    setProblem(null);
    create.mutate(checked.value);
  };

  return (
    <div className="flex flex-col gap-3 rounded-control border border-line p-3" data-testid="quvix-batch-create">
      {models.isError ? <CallFailure error={models.error} fallbackKey="quvixImages.batch.modelsFailed" testId="quvix-batch-models-error" /> : null}
      <div className="grid grid-cols-2 gap-3">
        <label className={labelClass}>
          {t("quvixImages.batch.model")}
          <Select value={chosenModel} onChange={(e) => setModel(e.target.value)} data-testid="quvix-batch-model">
            {list.map((m) => <option key={m} value={m}>{m}</option>)}
          </Select>
        </label>
        <label className={labelClass}>
          {t("quvixImages.batch.taskName")}
          <input className={inputClass} value={taskName} onChange={(e) => setTaskName(e.target.value)} data-testid="quvix-batch-name" />
        </label>
        <label className={labelClass}>
          {t("quvixImages.batch.outputCount")}
          <Select value={String(outputCount)} onChange={(e) => setOutputCount(Number(e.target.value))} data-testid="quvix-batch-count">
            {Array.from({ length: MAX_IMAGES }, (_, i) => <option key={i} value={i + 1}>{i + 1}</option>)}
          </Select>
        </label>
        <div className="grid grid-cols-2 gap-3">
          <label className={labelClass}>
            {t("quvixImages.batch.imageSize")}
            <Select value={imageSize} onChange={(e) => setImageSize(e.target.value)} data-testid="quvix-batch-size">
              {BATCH_SIZES.map((s) => <option key={s} value={s}>{s}</option>)}
            </Select>
          </label>
          <label className={labelClass}>
            {t("quvixImages.batch.format")}
            <Select value={mimeType} onChange={(e) => setMimeType(e.target.value)} data-testid="quvix-batch-format">
              {BATCH_FORMATS.map((s) => <option key={s} value={s}>{s.slice(6).toUpperCase()}</option>)}
            </Select>
          </label>
        </div>
      </div>
      <label className={labelClass}>
        {t("quvixImages.batch.prompts")}
        <textarea className={areaClass} value={prompts} onChange={(e) => setPrompts(e.target.value)} data-testid="quvix-batch-prompts" />
        <span className="text-fg-3">{t("quvixImages.batch.promptsHint")}</span>
      </label>
      <References value={references} onChange={setReferences} testId="quvix-batch-references" />
      <ProblemNote problem={problem} testId="quvix-batch-problem" />
      <div>
        <Button onClick={submit} disabled={create.isPending} data-testid="quvix-batch-submit">{t("quvixImages.batch.create")}</Button>
      </div>
      <CallFailure error={create.error} fallbackKey="quvixImages.batch.createFailed" testId="quvix-batch-create-error" />
    </div>
  );
}

function JobDetails({ keyId, job, onClose }: { keyId: string; job: BatchJob; onClose: () => void }) {
  const { t } = useTranslation();
  const quvixError = useQuvixError();
  const items = useQuery({
    queryKey: ["quvix", "batch-items", keyId, job.id],
    queryFn: async () => readItems(await batch(batchRequests.items(keyId, job.id))),
    retry: false,
    staleTime: 10_000,
  });
  const [noDialog, setNoDialog] = useState<string | null>(null);
  const download = useMutation({
    mutationFn: () => generation.guard(() => quvixApi.downloadBatchImage(keyId, job.id, job.name)),
    onSuccess: (answer) => {
      if (typeof answer === "string") {
        toast.success(t("quvixImages.batch.saved", { path: answer }));
        return;
      }
      // No save dialog here: the application streams the archive to the browser's own
      // download from a one-time address.
      const browser = readBrowserDownload(answer);
      if (browser) {
        setNoDialog(null);
        downloadAddress(browser.address, browser.fileName);
        toast.success(t("quvixArchive.browserDownload", { name: browser.fileName }));
      }
    },
    onError: (e) => {
      const raw = rawErrorText(e).trim();
      // A save dialog that failed to open: the page says so and points at the images one by one.
      if (isNoSaveDialog(raw)) setNoDialog(raw);
      else toast.error(t("quvixImages.batch.downloadFailed"), { description: quvixError(e) || undefined });
    },
  });

  return (
    <div className="flex flex-col gap-2 rounded-control border border-line p-3" data-testid="quvix-batch-details">
      <div className="flex items-center gap-2">
        <h4 className="min-w-0 flex-1 truncate text-body font-medium text-fg-1">{job.name}</h4>
        <Button size="sm" variant="outline" onClick={() => download.mutate()} disabled={download.isPending} data-testid="quvix-batch-download">
          {t("quvixImages.batch.download")}
        </Button>
        <Button size="sm" variant="ghost" onClick={onClose}>{t("quvixImages.batch.close")}</Button>
      </div>
      {noDialog ? <FailureNote failure={{ text: t("quvixImages.batch.noSaveDialog"), raw: noDialog }} testId="quvix-batch-no-dialog" /> : null}
      <h5 className="text-caption font-medium text-fg-2">{t("quvixImages.batch.items")}</h5>
      {items.isError ? <CallFailure error={items.error} fallbackKey="quvixImages.batch.itemsFailed" testId="quvix-batch-items-error" /> : null}
      {items.isSuccess && items.data.length === 0 ? <p className="text-caption text-fg-3">{t("quvixImages.batch.noItems")}</p> : null}
      <ul className="flex flex-col gap-2" data-testid="quvix-batch-items">
        {(items.data ?? []).map((item) => (
          <li key={item.id} className="flex flex-col gap-1" data-testid={`quvix-batch-item-${item.id}`}>
            <div className="flex items-center gap-2">
              <span className="min-w-0 flex-1 truncate text-body text-fg-1">{item.prompt || item.id}</span>
              <span className="text-caption text-fg-3">{item.status}</span>
            </div>
            {item.error ? <p className="text-caption text-danger">{errorText(item.error)}</p> : null}
            <div className="flex flex-wrap gap-2">
              {Array.from({ length: item.imageCount }, (_, i) => (
                <ItemImage key={i} keyId={keyId} batchId={job.id} itemId={item.id} index={i} />
              ))}
            </div>
          </li>
        ))}
      </ul>
    </div>
  );
}

/** One image of an item, fetched only when asked for (an image may be up to 24 MiB). */
function ItemImage({ keyId, batchId, itemId, index }: { keyId: string; batchId: string; itemId: string; index: number }) {
  const { t } = useTranslation();
  const [wanted, setWanted] = useState(false);
  const content = useQuery({
    queryKey: ["quvix", "batch-image", keyId, batchId, itemId, index],
    queryFn: () => generation.guard(async () => {
      const v = (await quvixApi.getBatchImageItemContent(keyId, batchId, itemId, index)) as { mimeType?: unknown; data?: unknown };
      const mimeType = typeof v?.mimeType === "string" && v.mimeType.startsWith("image/") ? v.mimeType.split(";")[0] : "image/png";
      return { src: `data:${mimeType};base64,${typeof v?.data === "string" ? v.data : ""}`, mimeType };
    }),
    enabled: wanted,
    retry: false,
    staleTime: Infinity,
  });
  if (!wanted) {
    return <Button size="sm" variant="outline" onClick={() => setWanted(true)} data-testid={`quvix-batch-show-${itemId}-${index}`}>
      {t("quvixImages.batch.showImage", { index: index + 1 })}
    </Button>;
  }
  if (content.isError) return <CallFailure error={content.error} fallbackKey="quvixImages.batch.imageFailed" testId={`quvix-batch-image-error-${itemId}-${index}`} />;
  if (!content.data) return <span className="text-caption text-fg-3">…</span>;
  return (
    <figure className="flex w-[200px] flex-col gap-1" data-testid={`quvix-batch-image-${itemId}-${index}`}>
      <img src={content.data.src} alt={t("quvixImages.batch.showImage", { index: index + 1 })} className="w-full rounded-control border border-line" />
      <a href={content.data.src} download={`${batchId}-${itemId}-${index + 1}.${content.data.mimeType.split("/")[1] ?? "png"}`}
        className="text-caption text-action-text">{t("quvixImages.batch.saveImage")}</a>
    </figure>
  );
}
