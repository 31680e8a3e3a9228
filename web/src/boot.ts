// The page's entry: the style sheet, then the interface itself once the page's first frame
// (its background, in the theme the inline script chose) is on screen. Evaluating the
// interface's script and its first render take several hundred milliseconds on a cold start;
// done after the first frame, the window shows the theme's background at once.
import "./index.css";

const startInterface = (): void => void import("./main");

// A hidden page (a window created hidden, a silent start) draws no frames: it starts at once.
if (document.visibilityState === "visible") requestAnimationFrame(() => setTimeout(startInterface, 0));
else startInterface();
