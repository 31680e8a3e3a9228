// Copilot CLI's own-endpoint form: what each model box is and what the list's hints say.
import { describe, expect, it } from "vitest";
import en from "../../i18n/locales/en";
import { renderInEnglish } from "./renderInEnglish";
import { emptyForm } from "../../lib/providers/form";
import CopilotForm from "./CopilotForm";

describe("the Copilot CLI model rows", () => {
  it("name each box and keep the list's two hints as sentences of their own", async () => {
    const settingsConfig = JSON.stringify({ provider: { baseUrl: "https://relay.example/v1", apiKey: "k" }, models: [{ id: "m1" }] });
    const html = await renderInEnglish(
      <CopilotForm app="copilot" values={{ ...emptyForm("copilot"), settingsConfig }} onChange={() => undefined} onCustomUrls={() => undefined} />,
    );
    expect(html).toContain(`placeholder="${en.copilot.form.modelName}"`);
    expect(html).toContain(`placeholder="${en.copilot.form.wireModel}"`);
    expect(html).toContain(`<span class="block">${en.copilot.form.byokModelsHint}</span>`);
    expect(html).toContain(`<span class="block" data-testid="copilot-wire-model-hint">${en.copilot.form.wireModelHint}</span>`);
    expect(html).not.toContain(`${en.copilot.form.byokModelsHint}.`);
  });
});
