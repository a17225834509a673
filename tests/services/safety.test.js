import assert from "node:assert/strict";
import { createHmac } from "node:crypto";
import { once } from "node:events";
import { readFileSync, statSync, writeFileSync } from "node:fs";
import { get } from "node:https";
import { connect as connectPlain } from "node:net";
import { connect } from "node:tls";
import { join } from "node:path";
import { text } from "node:stream/consumers";
import { test } from "node:test";
import { setTimeout } from "node:timers/promises";
import {
  dataClient,
  ok,
  saveUserMessage,
  serve,
  signIn,
  startServices,
  temporaryHome,
} from "./support.js";

const services = await startServices();
const bearer = (token) => ({ authorization: `Bearer ${token}` });

test("a second user reaches nothing of the first", async () => {
  const owner = await signIn(services);
  const other = await signIn(services);
  await ok(owner.db.from("conversations").insert({ id: "c", title: "secret" }));
  await saveUserMessage(owner, "m", "c", { role: "assistant", content: "secret" });
  const upload = await owner.post("/api/files/upload", { filename: "secret", data: "" });
  const { storagePath } = await upload.json();
  const stored = () => Promise.all([owner.row("conversations", "c"), owner.row("messages", "m")]);
  const before = await stored();

  const messages = () => other.db.from("messages");
  assert.deepEqual(await ok(messages().select().eq("user_id", owner.id)), []);
  assert.deepEqual(await ok(messages().update({ content: "x" }).eq("id", "m").select()), []);
  assert.deepEqual(await ok(messages().delete().eq("id", "m").select()), []);
  const rewrite = await other.post("/api/update-message-content", { message_id: "m", content: "" });
  assert.equal(rewrite.status, 404);
  await saveUserMessage(other, "m", "c");
  assert.deepEqual(await ok(messages().select("conversations!inner(title)")), []);
  assert.equal((await messages().update({ user_id: owner.id }).eq("id", "m")).status, 403);
  assert.equal((await other.db.from("profiles").upsert({ id: owner.id })).status, 403);
  assert.ok((await other.db.storage.from("files").createSignedUrl(storagePath, 60)).error);
  const exported = await ok(other.client.functions.invoke("export-data"));
  assert.doesNotMatch(JSON.stringify(exported), /secret/);
  await ok(other.client.functions.invoke("delete-account"));

  assert.deepEqual(await stored(), before);
});

test("forged and expired tokens get nothing", async () => {
  const { token } = await signIn(services);
  const [header, payload] = token.split(".");
  const secret = readFileSync(join(services.dataDir, "token-secret"));
  const encode = (value) => Buffer.from(JSON.stringify(value)).toString("base64url");
  const signed = (key, exp) => {
    const body = `${header}.${encode({ ...JSON.parse(Buffer.from(payload, "base64url")), exp })}`;
    return `${body}.${createHmac("sha256", key).update(body).digest("base64url")}`;
  };
  const cases = [
    [signed(secret, 2 ** 40), 200],
    [signed(secret, 1), 401],
    [signed("guess", 2 ** 40), 401],
    [`${encode({ alg: "none" })}.${payload}.`, 401],
    ["local", 401],
  ];
  for (const [candidate, status] of cases) {
    for (const path of ["/rest/v1/profiles", "/api/connectors/connections"]) {
      const reply = await fetch(services.url + path, { headers: bearer(candidate) });
      assert.equal(reply.status, status, candidate);
    }
  }
});

test("only the application's pages may call", async () => {
  const { token } = await signIn(services);
  const cases = { "velmar-app://localhost": true, "https://example.test": false, null: false };
  for (const [origin, allowed] of Object.entries(cases)) {
    for (const method of ["OPTIONS", "GET"]) {
      const headers = { origin, ...bearer(token) };
      const reply = await fetch(`${services.url}/rest/v1/profiles`, { method, headers });
      assert.equal(reply.ok, allowed);
      assert.equal(reply.headers.get("access-control-allow-origin"), allowed ? origin : null);
    }
  }
});

test("malformed and oversized requests are refused, and change nothing", async () => {
  const user = await signIn(services);
  const cases = [
    ["GET", "/rest/v1/users"],
    ["GET", "/rest/v1/messages?select=id,(select email from users)"],
    ["GET", "/rest/v1/messages?order=id.desc;drop table users"],
    ["GET", "/rest/v1/messages?id=like.*"],
    ["GET", "/rest/v1/messages?id=in.("],
    ["GET", "/rest/v1/messages?or=(id.eq.1)"],
    ["GET", "/rest/v1/messages?limit=-1"],
    ["GET", "/rest/v1/messages?created_at=lt.soon"],
    ["DELETE", "/rest/v1/profiles"],
    ["POST", "/rest/v1/projects", '[{"name":"half"},{"name":1}]'],
    ["POST", "/rest/v1/projects", '{"name) --":"x"}'],
    ["POST", "/rest/v1/projects", "[".repeat(100_000)],
    ["POST", "/rest/v1/messages", '{"conversation_id":"c","role":"system"}'],
    ["POST", "/auth/v1/otp", '{"email":"a@b\\u001b[2J","create_user":true}'],
    ["POST", "/api/chat", "{"],
    ["POST", "/api/summarize", "{}"],
    ["POST", "/api/files/upload", '{"filename":"a","data":"%"}'],
    ["POST", "/api/unknown", "{}", 404],
    ["POST", "/auth/v1/verify", " ".repeat(100_000), 413],
    ["POST", "/api/chat", Buffer.alloc(73 << 20), 413],
  ];
  for (const [method, path, body, status = 400] of cases) {
    const reply = await fetch(services.url + path, { method, body, headers: bearer(user.token) });
    assert.equal(reply.status, status, path);
  }
  const socket = connect(new URL(services.url).port, "127.0.0.1");
  await once(socket, "secureConnect");
  assert.match(await text(socket.end("\0nonsense\r\n\r\n")), /^HTTP\/1.1 400/);
  assert.deepEqual(await ok(user.db.from("projects").select()), []);
});

test("what was acknowledged survives a kill, in a private folder", async () => {
  const first = await startServices();
  const user = await signIn(first);
  await saveUserMessage(user, "m", "c");
  await first.stop("SIGKILL");

  const db = dataClient(await startServices({}, first.home), user.token);
  assert.deepEqual(await ok(db.from("messages").select("id")), [{ id: "m" }]);
  assert.equal(statSync(first.dataDir).mode & 0o777, 0o700);
});

test("clients that stay silent or send slowly keep no one from being served", async () => {
  const url = await serve((_, response) => {
    const event = { type: "content_block_delta", delta: { type: "text_delta", text: "Half" } };
    response.write(`data: ${JSON.stringify(event)}\n\n`);
  });
  const local = await startServices({ VELMAR_MODEL_URL: url, VELMAR_MODEL: "m" });
  const user = await signIn(local);
  const late = Symbol("late");
  const soon = async (promise) => {
    const result = await Promise.race([promise, setTimeout(1000, late)]);
    assert.notEqual(result, late, "no answer in a second");
    return result;
  };
  const chat = async (id) => {
    const headers = { "x-conversation-id": "c", "x-user-message-id": `q${id}` };
    const body = { max_tokens: 100, messages: [{ role: "user", content: "Hello" }] };
    const reader = (await user.post("/api/chat", body, headers)).body.getReader();
    assert.match(new TextDecoder().decode((await reader.read()).value), /Half/);
    return reader;
  };
  const streaming = await soon(chat("before"));

  const port = new URL(local.url).port;
  // Each resumes one TLS session, as a client that comes back does, so that this process is quick
  // with its handshakes; one that the full server cuts in its handshake counts as held all the same.
  const first = connect(port, "127.0.0.1");
  const [session] = await once(first, "session");
  first.destroy();
  const hold = () =>
    new Promise((resolve) => {
      const socket = connect({ port, host: "127.0.0.1", session }, () => resolve(socket));
      socket.on("error", () => {}).on("close", () => resolve(socket));
      socket.write("GET /ter");
    });
  const idle = await Promise.all(Array.from({ length: 300 }, hold));
  // On a connection of its own: a full server may close an idle kept one, which a client that
  // reuses it must retry, as browsers and curl do and fetch does not.
  const terms = new Promise((resolve, reject) => {
    get(`${local.url}/terms`, { agent: false }, (reply) => resolve(reply.resume())).on(
      "error",
      reject,
    );
  });
  assert.equal((await soon(terms)).statusCode, 200);
  await soon(chat("during"));
  const next = streaming.read().then(() => "cut");
  assert.equal(await Promise.race([next, setTimeout(200, "streaming")]), "streaming");

  // A head that is not whole in a few seconds ends its connection, though it trickles in.
  const trickling = await hold();
  const trickle = setInterval(() => trickling.write("x"), 200);
  const closed = new Promise((resolve) => trickling.on("close", () => resolve("closed")));
  assert.equal(await Promise.race([closed, setTimeout(8000, "open")]), "closed");
  clearInterval(trickle);
  for (const socket of idle) socket.destroy();
  await streaming.cancel();
});

/**
 * What the server at `port` answers to `head` and `body`, which are sent whole once the connection
 * is made: a handshake that waits behind other connections' bodies on a busy machine could take
 * longer than the services give a new connection for its head.
 */
function sendRaw(port, head, body = Buffer.alloc(0)) {
  return new Promise((resolve) => {
    const socket = connect({ port, host: "127.0.0.1" });
    const answer = [];
    socket.on("data", (piece) => answer.push(piece));
    socket.on("error", () => {});
    socket.on("close", () => resolve(Buffer.concat(answer).toString("latin1")));
    socket.once("secureConnect", () => {
      socket.write(head);
      socket.end(body);
    });
  });
}

/** The most memory that the services at `services` have held. */
const peakOf = (services) =>
  Number(readFileSync(`/proc/${services.pid}/status`, "utf8").match(/VmHWM:\s+(\d+)/)[1]) << 10;
const firstLines = (answers) => answers.map((answer) => answer.split("\r\n")[0]);

test("requests without a token hold no memory for their bodies and heads", async () => {
  const local = await startServices();
  const port = new URL(local.url).port;
  const before = peakOf(local);
  const size = 48 << 20;
  const body = Buffer.alloc(size, "a");
  const lines = Buffer.from(`X-Filler: ${"a".repeat(68)}\r\n`.repeat(size / 80));
  const head = `POST /api/chat HTTP/1.1\r\nHost: a\r\nContent-Length: ${size}\r\n\r\n`;
  // Each is larger than the bound below: one that was held would show.
  const answers = await Promise.all([
    ...Array.from({ length: 4 }, () => sendRaw(port, head, body)),
    ...Array.from({ length: 4 }, () => sendRaw(port, "POST /api/chat HTTP/1.1\r\n", lines)),
  ]);
  assert.ok(peakOf(local) - before < 32 << 20, `${(peakOf(local) - before) >> 20} MiB more`);
  assert.deepEqual(firstLines(answers), [
    ...Array(4).fill("HTTP/1.1 401 Unauthorized"),
    ...Array(4).fill("HTTP/1.1 431 Request Header Fields Too Large"),
  ]);
});

test("the bodies of all requests together hold a bounded memory", async () => {
  const local = await startServices();
  const { token } = await signIn(local);
  const port = new URL(local.url).port;
  const before = peakOf(local);
  // Together more than the bound below, so that some wait for room; few enough that those that
  // wait get it while the machine is busy with other work.
  const size = 48 << 20;
  const body = Buffer.alloc(size, " ");
  const head = `POST /api/route HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer ${token}\r\nContent-Length: ${size}\r\n\r\n`;
  const answers = await Promise.all(Array.from({ length: 8 }, () => sendRaw(port, head, body)));
  assert.ok(peakOf(local) - before < 320 << 20, `${(peakOf(local) - before) >> 20} MiB more`);
  assert.deepEqual(firstLines(answers), Array(8).fill("HTTP/1.1 200 OK"));
});

/** Whether the server at `url` proves itself with `certificate` alone. */
async function proves(url, certificate) {
  const socket = connect({ host: "127.0.0.1", port: new URL(url).port, ca: certificate });
  const proven = await new Promise((resolve) => {
    socket.once("secureConnect", () => resolve(true)).once("error", () => resolve(false));
  });
  socket.destroy();
  return proven;
}

test("the services prove themselves with a pair of their own, made anew when it is damaged", async () => {
  const home = temporaryHome();
  const first = await startServices({}, home, { ownPair: true });
  const certificateFile = join(first.dataDir, "tls-certificate.pem");
  const certificate = readFileSync(certificateFile, "utf8");
  assert.ok(await proves(first.url, certificate));
  assert.equal(await proves(first.url, readFileSync(process.env.NODE_EXTRA_CA_CERTS)), false);
  for (const file of ["tls-key.pem", "tls-certificate.pem"]) {
    assert.equal(statSync(join(first.dataDir, file)).mode & 0o777, 0o600, file);
  }
  // A client that does not speak TLS gets no answer at all.
  const plain = connectPlain(new URL(first.url).port, "127.0.0.1");
  const answer = await text(plain.end("GET / HTTP/1.1\r\nHost: a\r\n\r\n")).catch(() => "");
  assert.doesNotMatch(answer, /HTTP/);
  await first.stop("SIGTERM");

  const again = await startServices({}, home, { ownPair: true });
  assert.equal(readFileSync(certificateFile, "utf8"), certificate, "a sound pair is kept");
  assert.ok(await proves(again.url, certificate));
  await again.stop("SIGTERM");

  writeFileSync(join(first.dataDir, "tls-key.pem"), "damaged");
  const renewed = await startServices({}, home, { ownPair: true });
  const made = readFileSync(certificateFile, "utf8");
  assert.notEqual(made, certificate);
  assert.ok(await proves(renewed.url, made));
  assert.equal(await proves(renewed.url, certificate), false);
});
