import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import { once } from "node:events";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after } from "node:test";
import { setTimeout } from "node:timers/promises";
import tls from "node:tls";
import { createClient } from "@supabase/supabase-js";

// As the application's own client does, whatever a configuration of the system puts first: a slow
// key exchange would make a burst of new connections wait on this process.
tls.DEFAULT_ECDH_CURVE = "X25519:P-256";

const BIN_DIR = process.env.VELMAR_BIN_DIR ?? join(import.meta.dirname, "../../build/bin");

const cleanups = [];
after(async () => {
  for (const cleanup of cleanups.reverse()) await cleanup();
});

async function start(program, env) {
  const child = spawn(join(BIN_DIR, program), ["--port", "0"], {
    env,
    stdio: ["ignore", "pipe", "inherit"],
  });
  const exited = once(child, "exit");
  const stop = (signal) => (child.kill(signal), exited);
  cleanups.push(async () => {
    if (!child.killed) assert.deepEqual(await stop("SIGTERM"), [0, null]);
  });
  const lines = createInterface(child.stdout)[Symbol.asyncIterator]();
  const nextLine = async () => (await lines.next()).value;
  return { url: await nextLine(), nextLine, stop, pid: child.pid };
}

export function temporaryHome() {
  const home = mkdtempSync(join(tmpdir(), "velmar-services-"));
  cleanups.push(() => rmSync(home, { recursive: true }));
  return home;
}

/** Gives the services of `home` the key pair that this process trusts (run.js). */
function givePair(dataDir) {
  mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  for (const file of ["tls-key.pem", "tls-certificate.pem"]) {
    copyFileSync(join(process.env.VELMAR_TEST_TLS_DIR, file), join(dataDir, file));
  }
}

/** With `ownPair`, the services keep or make their own key pair, which this process does not trust. */
export async function startServices(settings = {}, home = temporaryHome(), { ownPair = false } = {}) {
  const dataDir = join(home, ".local/share/velmar-services");
  if (!ownPair) givePair(dataDir);
  const program = await start("velmar-services", { HOME: home, ...settings });
  return { ...program, home, dataDir };
}

export async function startScriptedModel() {
  const { url } = await start("velmar-scripted-model", {});
  return {
    url,
    script: (...replies) =>
      fetch(`${url}/script`, { method: "POST", body: JSON.stringify({ reset: true, replies }) }),
    requests: async () =>
      (await (await fetch(`${url}/requests`)).json()).map((request) => ({
        headers: request.headers,
        body: JSON.parse(request.body),
      })),
  };
}

/** The address of a server that answers with `handler`. */
export async function serve(handler) {
  const server = createServer(handler).listen(0, "127.0.0.1");
  await once(server, "listening");
  cleanups.push(() => (server.close(), server.closeAllConnections()));
  return `http://127.0.0.1:${server.address().port}`;
}

export const authClient = (services) =>
  createClient(services.url, "local", { auth: { autoRefreshToken: false } });

export const dataClient = (services, token) =>
  createClient(services.url, "local", { accessToken: async () => token });

/** The data of a call that must succeed. */
export async function ok(call) {
  const { data, error } = await call;
  assert.ifError(error);
  return data;
}

export async function signIn(services, email = `${randomUUID()}@example.test`) {
  const client = authClient(services);
  await ok(client.auth.signInWithOtp({ email }));
  const [, code] = (await services.nextLine()).match(/^Sign-in code for \S+: (\d{6})$/);
  const { session } = await ok(client.auth.verifyOtp({ email, token: code, type: "email" }));
  const token = session.access_token;
  const db = dataClient(services, token);
  return {
    id: session.user.id,
    email,
    session,
    token,
    client,
    db,
    row: (table, id) => ok(db.from(table).select().eq("id", id).maybeSingle()),
    post: (path, body, headers = {}, signal = undefined) =>
      fetch(services.url + path, {
        method: "POST",
        headers: { authorization: `Bearer ${token}`, ...headers },
        body: JSON.stringify(body),
        signal,
      }),
  };
}

export function saveUserMessage(user, id, conversation, fields = {}) {
  const row = { id, conversation_id: conversation, user_id: user.id, role: "user", content: id };
  return ok(
    user.db.from("messages").upsert({ ...row, status: "queued", ...fields }, { onConflict: "id" }),
  );
}

/** What `look` yields, once that is something. */
export async function eventually(look) {
  for (;;) {
    const found = await look();
    if (found) return found;
    await setTimeout(10);
  }
}
