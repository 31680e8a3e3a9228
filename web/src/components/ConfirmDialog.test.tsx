// The confirmation dialog: its icon stands in the title, beside the words it labels.
import { describe, expect, it, vi } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { ConfirmDialog } from "./ConfirmDialog";

vi.mock("react-i18next", () => ({ useTranslation: () => ({ t: (k: string) => k }) }));

describe("the confirmation dialog", () => {
  it.each([["destructive", "text-danger"], ["info", "text-action-text"]] as const)(
    "puts the %s icon in the title", (variant, colour) => {
      const html = renderToStaticMarkup(
        <ConfirmDialog open title="Delete?" message="Gone for good" variant={variant} onConfirm={() => {}} onCancel={() => {}} />);
      const title = /<h2[^>]*>(.*?)<\/h2>/.exec(html)?.[1] ?? "";
      expect(title).toMatch(new RegExp(`<svg[^>]*${colour}.*Delete\\?`));
      expect(html).not.toMatch(/<\/h2>.*<svg/);
    });
});
