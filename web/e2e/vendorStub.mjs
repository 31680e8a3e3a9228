// The vendor stub program (tests/helpers/vendor_stub) for browser and bridge tests: started
// beside the application, it plays the sign-in services on one loopback HTTPS origin. Its
// settings go into this process's environment, which the application started afterwards
// inherits: the test CA as SSL_CERT_FILE, the origin, the connect-to pins of the names that
// must be on port 443, the usage origin (quotas, models and credits at the stub too), and a
// free port for the ChatGPT sign-in's browser callback, so that two runs side by side do not
// both want its fixed port.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";

const XAI_ISSUER = "auth.xai.example.test";

/** A loopback port nothing listens on now (the system's choice, released at once). */
/**
 * A loopback port the program binds later. It is drawn below the system's ephemeral range
 * (32768 and up on Linux): a port the system hands out for any connection or `listen(0)` of
 * the tests running beside this one would be taken back between this check and the program's
 * bind on a busy machine.
 */
function freeLoopbackPort() {
  const tryPort = (port) =>
    new Promise((res) => {
      const server = createServer();
      server.once("error", () => res(false));
      server.listen(port, "127.0.0.1", () => server.close(() => res(true)));
    });
  return (async () => {
    for (let attempt = 0; attempt < 200; attempt++) {
      const port = 20000 + Math.floor(Math.random() * 12000);
      if (await tryPort(port)) return port;
    }
    throw new Error("no free loopback port below the ephemeral range");
  })();
}

/** `exe` is the application's path; the stub is built beside the test program. */
export async function startVendorStub(exe) {
  const program = process.env.QUVIX_VENDOR_STUB ?? resolve(dirname(exe), "..", "tests", "quvix_vendor_stub");
  const scratch = mkdtempSync(join(tmpdir(), "quvix-vendor-stub-"));
  const proc = spawn(program, [scratch], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: proc.stdout });
  const waiting = [];
  let ready;
  const first = new Promise((res, rej) => {
    ready = res;
    proc.once("error", rej);
    proc.once("exit", (code) => rej(new Error(`the vendor stub exited (${code}) before it was ready`)));
  });
  lines.on("line", (line) => {
    if (ready) {
      const r = ready;
      ready = null;
      r(JSON.parse(line));
      return;
    }
    waiting.shift()?.(line);
  });
  const info = await first;
  Object.assign(process.env, {
    SSL_CERT_FILE: info.cert,
    QUVIX_TEST_SIGNIN_STUB: info.origin,
    QUVIX_TEST_PINNED_HOSTS: info.pins.join(","),
    QUVIX_TEST_XAI_ISSUER: XAI_ISSUER,
    QUVIX_TEST_USAGE_ORIGIN: info.origin,
    QUVIX_TEST_CODEX_CALLBACK_PORT: String(await freeLoopbackPort()),
    // The program lets every device-code poll through to the stub: the checks move the page's
    // clock past its poll delay, and the interval the program keeps would hold them back.
    QUVIX_TEST_DEVICE_POLL_SECONDS: "0",
  });
  return {
    ...info,
    /** One control command (see vendor_stub.h); resolves with "ok" or throws its error. */
    async send(command) {
      const answer = new Promise((res) => waiting.push(res));
      proc.stdin.write(`${command}\n`);
      const line = await answer;
      if (line !== "ok") throw new Error(`vendor stub: ${command}: ${line}`);
    },
    stop() {
      proc.stdin.end();
      proc.kill("SIGTERM");
      rmSync(scratch, { recursive: true, force: true });
    },
  };
}
