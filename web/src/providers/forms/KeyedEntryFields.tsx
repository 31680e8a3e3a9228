// The app-specific part of the provider form for the apps keyed by a provider key; loaded
// with the form only when one of these apps is edited.
import type { FormProps } from "./types";
import { isOmoCategory } from "../../lib/providers/opencode";
import HermesFields from "./HermesFields";
import NativeEntryForm from "./NativeEntryForm";
import OmoFields from "./OmoFields";
import OpenClawFields from "./OpenClawFields";
import OpenCodeFields from "./OpenCodeFields";
import PiFields from "./PiFields";

export default function KeyedEntryFields(props: FormProps) {
  switch (props.app) {
    case "opencode":
      return isOmoCategory(props.values.category) ? <OmoFields {...props} /> : <OpenCodeFields {...props} />;
    case "openclaw":
      return <OpenClawFields {...props} />;
    case "hermes":
      return <HermesFields {...props} />;
    case "pi":
    case "omp":
      return <PiFields {...props} />;
    case "dsh":
    case "mcode":
      return <NativeEntryForm {...props} app={props.app} />;
    default:
      return null;
  }
}
