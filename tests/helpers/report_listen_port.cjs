// Preloaded (`node --require`) into a test server told to listen on port 0: once its first TCP
// server listens, writes the port the system gave it to the file QUVIX_LISTEN_REPORT names
// (written under another name, then renamed, so that a reader never sees half of it). A test
// reads its server's port there rather than picking a free one beforehand: another process
// may bind a picked port before the server does, and the test then talks to that one.
"use strict";
const fs = require("node:fs");
const net = require("node:net");

const report = process.env.QUVIX_LISTEN_REPORT;
if (report) {
  delete process.env.QUVIX_LISTEN_REPORT;
  const emit = net.Server.prototype.emit;
  let reported = false;
  net.Server.prototype.emit = function reportListening(event, ...args) {
    if (event === "listening" && !reported) {
      const address = this.address();
      if (address !== null && typeof address === "object") {
        reported = true;
        fs.writeFileSync(`${report}.part`, `${address.port}\n`);
        fs.renameSync(`${report}.part`, report);
      }
    }
    return emit.call(this, event, ...args);
  };
}
