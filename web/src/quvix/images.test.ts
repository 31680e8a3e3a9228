import { describe, expect, it } from "vitest";
import {
  batchRequests, buildBatchTask, buildImageRequest, imageGroups, readBrowserDownload, readImages, readItems, readJobs, readReference,
  toBase64,
  type BatchForm, type GenerateForm, type ImageReference,
} from "./images";

const openai = { id: 7, name: "GPT Image", platform: "openai", supportedModels: ["gpt-image-1"] };
const grok = { id: 8, name: "Grok 生图", platform: "GROK", supportedModels: ["grok-2-image"] };
const ref = (mimeType = "image/png", data = "AAAA"): ImageReference => ({ name: "cat.png", mimeType, data });

const gen = (patch: Partial<GenerateForm> = {}): GenerateForm => ({
  group: openai, model: "gpt-image-1", prompt: "a cat", size: "1024x1024", count: 1, references: [], ...patch,
});

describe("reading a reference file", () => {
  // Padding for every remainder, and bytes above 127 (a text-based encoder would mangle them).
  it.each([
    [[], ""],
    [[0xff], "/w=="],
    [[0xfb, 0xef], "++8="],
    [[0x00, 0x10, 0x83, 0xff], "ABCD/w=="],
  ])("encodes %j as %s", async (bytes, b64) => {
    expect(toBase64(new Uint8Array(bytes))).toBe(b64);
    const file = Object.assign(new Blob([new Uint8Array(bytes)], { type: "image/webp" }), { name: "x.webp" });
    expect(await readReference(file)).toEqual({ name: "x.webp", mimeType: "image/webp", data: b64 });
  });

  it("matches the platform's encoder on a larger file and names an untyped file's type from its name", async () => {
    const bytes = Uint8Array.from({ length: 1000 }, (_, i) => (i * 37) & 255);
    const file = Object.assign(new Blob([bytes]), { name: "photo.JPG" });
    const read = await readReference(file);
    expect(read.data).toBe(Buffer.from(bytes).toString("base64"));
    expect(read.mimeType).toBe("image/jpeg");
  });
});

describe("the generation request", () => {
  it("sends the trimmed texts, leaves auto size out and keeps the references", () => {
    expect(buildImageRequest(gen({ prompt: "  a cat ", size: "auto", count: 2, references: [ref()] }))).toEqual({
      ok: true, value: { groupId: 7, model: "gpt-image-1", prompt: "a cat", count: 2, references: [ref()] },
    });
  });

  it.each([
    ["a blank prompt before a blank model", { prompt: " ", model: "" }, "promptRequired"],
    ["a blank model", { model: "  " }, "modelRequired"],
    ["no group", { group: undefined }, "groupRequired"],
    ["five images", { count: 5 }, "countRange"],
    ["no image", { count: 0 }, "countRange"],
    ["five references", { references: [ref(), ref(), ref(), ref(), ref()] }, "tooManyReferences"],
    ["references for an upper-case Grok group", { group: grok, references: [ref()] }, "grokReferences"],
  ])("refuses %s", (_what, patch, key) => {
    const r = buildImageRequest(gen(patch as Partial<GenerateForm>));
    expect(r.ok ? null : r.problem.key).toBe(key);
  });

  it("offers only image groups", () => {
    const text = { id: 1, name: "Claude", platform: "anthropic", supportedModels: ["claude-sonnet"] };
    expect(imageGroups([text, openai, grok, { id: 2, name: "Pictures", supportedModels: null }]).map((g) => g.id)).toEqual([7, 8]);
  });

  it("reads the images of OpenAI, Gemini and several-Gemini replies", () => {
    const gemini = { candidates: [{ content: { parts: [{ text: "ok" }, { inlineData: { mimeType: "image/webp", data: "QUJD" } }] } }] };
    expect(readImages({ data: [{ b64_json: "WFla" }, { url: "https://img/1.png" }, { url: "javascript:alert(1)" }] }).map((i) => i.src))
      .toEqual(["data:image/png;base64,WFla", "https://img/1.png"]);
    expect(readImages([gemini, gemini]).map((i) => i.src)).toEqual(["data:image/webp;base64,QUJD", "data:image/webp;base64,QUJD"]);
    expect(readImages("nonsense")).toEqual([]);
  });
});

const batch = (patch: Partial<BatchForm> = {}): BatchForm => ({
  model: "gemini-2.5-flash-image", taskName: "cats", prompts: "a cat\n\n  a dog  \n", outputCount: 2,
  imageSize: "1K", mimeType: "image/png", references: [], ...patch,
});

describe("the batch job body", () => {
  it("makes one item per non-blank line, in the service's member names", () => {
    const r = buildBatchTask(batch({ references: [ref("image/jpeg", "QUJD")] }));
    expect(r).toEqual({
      ok: true,
      value: {
        model: "gemini-2.5-flash-image", task_name: "cats", image_size: "1K", response_mime_type: "image/png",
        items: ["a cat", "a dog"].map((prompt) => ({ prompt, output_count: 2, reference_images: [{ mime_type: "image/jpeg", data: "QUJD" }] })),
      },
    });
  });

  const lines = (n: number) => Array.from({ length: n }, (_, i) => `p${i}`).join("\n");
  it.each([
    ["a blank model", { model: " " }, "batchModelRequired"],
    ["a task name of 121 characters", { taskName: "图".repeat(121) }, "taskName"],
    ["no prompt", { prompts: " \n " }, "promptCount"],
    ["201 prompts", { prompts: lines(201), outputCount: 1 }, "promptCount"],
    ["a size of 8K", { imageSize: "8K" }, "batchSize"],
    ["GIF output", { mimeType: "image/gif" }, "batchFormat"],
    ["four references for a plain model", { references: [ref(), ref(), ref(), ref()] }, "batchReferences"],
    ["a GIF reference", { references: [ref("image/gif")] }, "batchReferenceType"],
    ["201 images", { prompts: lines(67), outputCount: 3 }, "batchImages"],
    ["1001 reference uses", { model: "gemini-3-pro-image", prompts: lines(200), outputCount: 1, references: Array(6).fill(ref()) }, "batchReferenceVolume"],
    ["129 MiB of references", { prompts: lines(2), outputCount: 1, references: [ref("image/png", "A".repeat(90_000_000))] }, "batchReferenceVolume"],
  ])("refuses %s", (_what, patch, key) => {
    const r = buildBatchTask(batch(patch));
    expect(r.ok ? null : r.problem.key).toBe(key);
  });

  it.each([
    ["a task name of 120 characters", { taskName: "图".repeat(120) }],
    ["200 images", { prompts: lines(100), outputCount: 2 }],
    ["fourteen references for a pro-image model", { model: " Gemini-3-PRO-Image ", prompts: "x", outputCount: 1, references: Array(14).fill(ref()) }],
  ])("accepts %s", (_what, patch) => {
    expect(buildBatchTask(batch(patch)).ok).toBe(true);
  });
});

describe("the batch API calls", () => {
  it("puts only safe job ids into paths", () => {
    expect(batchRequests.cancel("12", "job_1-a")).toEqual({ keyId: "12", method: "POST", path: "/v1/images/batches/job_1-a/cancel" });
    expect(batchRequests.items("12", "j1").path).toBe("/v1/images/batches/j1/items");
    for (const bad of ["../models", "a/b", "", "x".repeat(129), "a.b"]) expect(() => batchRequests.get("12", bad)).toThrow();
  });

  it("reads jobs and items from list replies in either wrapping", () => {
    const jobs = readJobs({ data: { items: [{ id: 5, task_name: "cats", status: "running", total_count: 3 }, { status: "x" }] } });
    expect(jobs).toMatchObject([{ id: "5", name: "cats", status: "running", total: 3 }]);
    expect(readItems({ data: [{ id: "i1", prompt: "a cat", status: "succeeded", image_count: 9 }, { id: "i2", images: [{}, {}] }] }))
      .toMatchObject([{ id: "i1", imageCount: 4 }, { id: "i2", imageCount: 2, status: "unknown" }]);
  });
});

describe("the archive command's browser download", () => {
  const ticket = "0123456789abcdef0123456789abcdef";
  it.each([
    ["a saved path", "/home/ada/foxes.zip", null],
    ["a cancel", null, null],
    ["the bridge's address", { browserDownload: `/download/${ticket}`, fileName: "foxes.zip" }, { address: `/download/${ticket}`, fileName: "foxes.zip" }],
    ["no name", { browserDownload: `/download/${ticket}` }, { address: `/download/${ticket}`, fileName: "quvix-batch.zip" }],
    ["another site", { browserDownload: "https://example.com/x.zip", fileName: "x.zip" }, null],
    ["a path out of the route", { browserDownload: `/download/../ipc/${ticket}`, fileName: "x.zip" }, null],
    ["a short ticket", { browserDownload: "/download/abc", fileName: "x.zip" }, null],
  ])("%s", (_name, answer, expected) => {
    expect(readBrowserDownload(answer)).toEqual(expected);
  });
});
