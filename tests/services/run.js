// Runs the named test files with the services' key pair that they all share. The services make a
// pair in their folder at their first start; here they make one once, and every services of the
// tests gets a copy (support.js), so that their certificate is one that Node.js trusts from its
// start.
import { spawn, spawnSync } from "node:child_process";
import { once } from "node:events";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

const BIN_DIR = process.env.VELMAR_BIN_DIR ?? join(import.meta.dirname, "../../build/bin");

const home = mkdtempSync(join(tmpdir(), "velmar-tls-"));
const child = spawn(join(BIN_DIR, "velmar-services"), ["--port", "0"], {
  env: { HOME: home },
  stdio: ["ignore", "pipe", "inherit"],
});
const [url] = await once(createInterface(child.stdout), "line");
child.kill("SIGTERM");
await once(child, "exit");
if (!url.startsWith("https://")) throw new Error(`The services did not start: ${url}`);

const folder = join(home, ".local/share/velmar-services");
const tests = spawnSync(process.execPath, ["--test", ...process.argv.slice(2)], {
  stdio: "inherit",
  env: {
    ...process.env,
    VELMAR_TEST_TLS_DIR: folder,
    NODE_EXTRA_CA_CERTS: join(folder, "tls-certificate.pem"),
  },
});
rmSync(home, { recursive: true, force: true });
process.exit(tests.status ?? 1);
