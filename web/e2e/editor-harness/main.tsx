// A page holding the editor alone, for the browser check in e2e/editor.mjs: an editable
// JSON editor whose value the check can replace from outside, a read-only one, one whose height
// the check changes and a dark one.
import { useState } from "react";
import { createRoot } from "react-dom/client";
import i18next from "i18next";
import { initReactI18next } from "react-i18next";
import en from "../../src/i18n/locales/en";
import { JsonEditor } from "../../src/components/JsonEditor";
import { Toaster } from "../../src/components/toast";

declare global {
  interface Window {
    setEditorValue: (text: string) => void;
    setSizedHeight: (height: number | string) => void;
    editorChanges: string[];
  }
}
window.editorChanges = [];

function Harness() {
  const [value, setValue] = useState('{"model":"sonnet"}');
  window.setEditorValue = setValue;
  const [sized, setSized] = useState<number | string>(120);
  window.setSizedHeight = setSized;
  return (
    <div style={{ width: 600 }}>
      <div data-testid="editable">
        <JsonEditor ariaLabel="config" value={value} rows={6}
          onChange={(text) => {
            window.editorChanges.push(text);
            setValue(text);
          }} />
      </div>
      <pre data-testid="value">{value}</pre>
      <div data-testid="readonly">
        <JsonEditor ariaLabel="preview" value={'{"fixed":true}'} readOnly />
      </div>
      <div data-testid="sized">
        <JsonEditor ariaLabel="sized" value={'{"sized":true}'} height={sized} />
      </div>
      <div data-testid="dark">
        <JsonEditor ariaLabel="dark" value={'{"dark":true}'} darkMode />
      </div>
      <Toaster />
    </div>
  );
}

await i18next.use(initReactI18next).init({ lng: "en", resources: { en: { translation: en } } });
createRoot(document.getElementById("root")!).render(<Harness />);
