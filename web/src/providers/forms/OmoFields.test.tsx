// Every known OMO and Slim slot says what it is for, in its own edition's words.
import { describe, expect, it } from "vitest";
import en from "../../i18n/locales/en";
import { renderInEnglish } from "./renderInEnglish";
import { emptyForm } from "../../lib/providers/form";
import { OMO_AGENTS, OMO_CATEGORIES, OMO_SLIM_AGENTS } from "../../lib/providers/omo";
import OmoFields from "./OmoFields";

async function render(kind: "omo" | "omo-slim", config: object): Promise<string> {
  return renderInEnglish(
    <OmoFields app="opencode" values={{ ...emptyForm("opencode"), category: kind, settingsConfig: JSON.stringify(config) }}
      onChange={() => undefined} onCustomUrls={() => undefined} providerId="omo-1" />,
  );
}

describe("OMO slot texts", () => {
  it.each([
    ["agentDesc", OMO_AGENTS], ["agentTooltip", OMO_AGENTS], ["categoryDesc", OMO_CATEGORIES], ["categoryTooltip", OMO_CATEGORIES],
    ["slimAgentDesc", OMO_SLIM_AGENTS], ["slimAgentTooltip", OMO_SLIM_AGENTS],
  ] as const)("%s covers exactly the known slots", (group, slots) => {
    expect(Object.keys(en.omo[group]).sort()).toEqual(slots.map((s) => s.key).sort());
  });

  it("a slot shows its edition's description and tooltip; a custom slot shows neither", async () => {
    const omo = await render("omo", { agents: { mine: { model: "x/y" } }, categories: {} });
    expect(omo).toContain(en.omo.agentDesc.oracle);
    expect(omo).toContain(`title="${en.omo.agentTooltip.oracle}"`);
    expect(omo).toContain(en.omo.categoryDesc["visual-engineering"]);
    expect(omo).toContain('title="mine"');
    const slim = await render("omo-slim", { agents: {} });
    expect(slim).toContain(en.omo.slimAgentDesc.oracle);
    expect(slim).not.toContain(en.omo.agentDesc.oracle);
    expect(slim).not.toContain(en.omo.categoryDesc.quick);
  });
});
