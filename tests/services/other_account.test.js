// Runs in a network namespace of its own, as root, so that a program of another account can
// connect to the services on its loopback.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { test } from "node:test";
import { authClient, ok, startServices } from "./support.js";

const NOBODY = 65534;

/**
 * What another account's program sees of `count` connections that each send `request` and
 * `filler` bytes more.
 */
function attack(port, count, request, filler = 0) {
  const script = `
    const tls = require("node:tls");
    const [port, count, head, filler] = process.argv.slice(1);
    const request = Buffer.concat([Buffer.from(head), Buffer.alloc(Number(filler), "a")]);
    const once = () => new Promise((resolve) => {
      const socket = tls.connect({ port: Number(port), host: "127.0.0.1", rejectUnauthorized: false });
      let seen = "closed";
      socket.on("secureConnect", () => { seen = "handshake"; socket.end(request); });
      socket.on("data", (piece) => (seen = piece.toString().split("\\r\\n")[0]));
      socket.on("error", () => {});
      socket.on("close", () => resolve(seen));
    });
    (async () => { for (let i = 0; i < Number(count); ++i) console.log(await once()); })();`;
  const run = spawnSync(process.execPath, ["-e", script, port, String(count), request, String(filler)], {
    uid: NOBODY,
    gid: NOBODY,
    cwd: "/",
    env: {},
    encoding: "utf8",
    timeout: 20_000,
  });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout.trim().split("\n");
}

test("another account gets no handshake, and its wrong codes keep no one out", async () => {
  const services = await startServices();
  const port = new URL(services.url).port;
  const email = "owner@example.test";
  const client = authClient(services);
  await ok(client.auth.signInWithOtp({ email }));
  const [, code] = (await services.nextLine()).match(/: (\d{6})$/);

  const guess = JSON.stringify({ email, token: "000000", type: "email" });
  const verify = `POST /auth/v1/verify HTTP/1.1\r\nHost: a\r\nContent-Length: ${guess.length}\r\n\r\n${guess}`;
  const chat = "POST /api/chat HTTP/1.1\r\nHost: a\r\nContent-Length: 50331648\r\n\r\n";
  assert.deepEqual(attack(port, 6, verify), Array(6).fill("closed"));
  assert.deepEqual(attack(port, 2, chat, 8 << 20), Array(2).fill("closed"));

  const { session } = await ok(client.auth.verifyOtp({ email, token: code, type: "email" }));
  assert.ok(session.access_token);
});
