// The props every part of the provider form takes: the sheet's form state and what it was opened with.
import type { AppId } from "../../lib/apps";
import type { Provider } from "../../lib/api/providers";
import type { FormValues, InactiveField } from "../../lib/providers/form";
import type { PresetEntry } from "../../lib/providers/presets";

export interface FormProps {
  app: AppId;
  values: FormValues;
  onChange: (patch: Partial<FormValues>) => void;
  providerId?: string;
  onCustomUrls: (urls: string[]) => void;
  inactive?: InactiveField[];
  /** The provider being edited, as stored. */
  stored?: Provider;
  /** The preset chosen in the add sheet, and the template values typed for it. */
  preset?: PresetEntry | null;
  templates?: Record<string, string>;
  onTemplates?: (v: Record<string, string>) => void;
  /** Whether the edited provider is the one in use. */
  isCurrent?: boolean;
}
