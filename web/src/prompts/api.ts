// The prompt commands as this page uses them, with the shapes the service answers.
import { promptsApi } from "../lib/api/content";
import { settingsApi } from "../lib/api/settings";
import { authApi } from "../lib/api/accounts";
import type { AppId } from "../lib/apps";
import type { Prompt, PromptMap } from "./logic";
import type { PiPromptFileKind, PiPromptFileState, PiPromptTemplate } from "./piLogic";

export interface PromptFileLocation {
  path: string;
  displayPath: string;
}

export const promptCommands = {
  list: async (app: AppId): Promise<PromptMap> => ((await promptsApi.getPrompts(app)) as PromptMap | null) ?? {},
  upsert: (app: AppId, prompt: Prompt) => promptsApi.upsertPrompt(app, prompt.id, prompt),
  remove: (app: AppId, id: string) => promptsApi.deletePrompt(app, id),
  enable: (app: AppId, id: string) => promptsApi.enablePrompt(app, id),
  importFile: async (app: AppId): Promise<string> => String(await promptsApi.importFromFile(app)),
  fileContent: async (app: AppId): Promise<string | null> => {
    const value = await promptsApi.getCurrentFileContent(app);
    return typeof value === "string" ? value : null;
  },
  location: async (app: AppId): Promise<PromptFileLocation> => (await promptsApi.getFileLocation(app)) as PromptFileLocation,
  openFolder: (app: AppId) => settingsApi.openConfigFolder(app),
  copyText: (text: string) => authApi.copyText(text),
};

/** Pi's system prompt files and slash-command templates; every change carries the revision it read. */
export const piPromptCommands = {
  file: async (kind: PiPromptFileKind): Promise<PiPromptFileState> => (await promptsApi.getPiPromptFile(kind)) as PiPromptFileState,
  replaceFile: (kind: PiPromptFileKind, expectedRevision: string, content: string) =>
    promptsApi.replacePiPromptFile(kind, expectedRevision, content),
  deleteFile: (kind: PiPromptFileKind, expectedRevision: string) => promptsApi.deletePiPromptFile(kind, expectedRevision),
  templates: async (): Promise<PiPromptTemplate[]> => ((await promptsApi.listPiPromptTemplates()) as PiPromptTemplate[] | null) ?? [],
  saveTemplate: (slug: string, originalSlug: string | null, expectedRevision: string, content: string) =>
    promptsApi.upsertPiPromptTemplate(slug, originalSlug, expectedRevision, content),
  deleteTemplate: (slug: string, expectedRevision: string) => promptsApi.deletePiPromptTemplate(slug, expectedRevision),
};
