// The batch archive downloaded by the browser where the system has no save dialog.
export default {
  browserDownload: "Downloading {{name}} in the browser: it lands in the browser's download folder",
};
