import assert from "node:assert/strict";
import { EventEmitter, once } from "node:events";
import { test } from "node:test";
import MessagesClient from "@anthropic-ai/sdk";
import {
  eventually,
  ok,
  saveUserMessage,
  serve,
  signIn,
  startScriptedModel,
  startServices,
} from "./support.js";

const KEY = "sk-very-secret";
const model = await startScriptedModel();
const services = await startServices({
  VELMAR_MODEL_URL: `${model.url}/`,
  VELMAR_MODEL_KEY: KEY,
  VELMAR_MODEL: "usual",
  VELMAR_MODEL_HEAVY: "large",
});

const text = (text) => ({ type: "text", text });
const CHAT = { max_tokens: 16000, messages: [{ role: "user", content: "Hello" }] };
const turn = (answer, question = "q") => ({
  "x-conversation-id": "c",
  "x-user-message-id": question,
  "x-assistant-message-id": answer,
});

function ask(server, user, headers) {
  const client = new MessagesClient({
    apiKey: null,
    authToken: user.token,
    fetch: (_, options) => fetch(`${server.url}/api/chat`, options),
  });
  return client.messages.stream({ ...CHAT, model: "medium" }, { headers }).finalMessage();
}

test("the API's own client reads the relayed answer, which is stored by then", async () => {
  const user = await signIn(services);
  const tools = [{ name: "calc", input: { expression: "6*7" } }];
  await model.script({ thinking: "Hm", text: "Größe", tools }, { text: "Aside" }, { text: "42" });
  const answer = await ask(services, user, turn("a1"));
  assert.deepEqual(
    answer.content.map((block) => block.thinking ?? block.text ?? block.input),
    ["Hm", "Größe", tools[0].input],
  );
  const row = await user.row("messages", "a1");
  assert.deepEqual(
    [row.content, row.model, row.input_tokens, row.output_tokens, row.prev_message_id],
    ["Größe", answer.model, 10, 5, "q"],
  );
  assert.deepEqual([row.metadata.thinkingContent, row.tool_calls], ["Hm", null]);

  await ask(services, user, { ...turn("aside"), "x-purpose": "subagent" });
  assert.equal(await user.row("messages", "aside"), null);
  await ask(services, user, { ...turn("a2"), "x-prev-assistant-message-id": "a1" });
  await user.post("/api/update-message-content", { message_id: "a2", content: "Saved" });
  const last = await user.row("messages", "a2");
  assert.deepEqual([last.content, last.prev_message_id], ["Saved", "a1"]);
  const usage = await ok(user.db.from("usage_logs").select("total_tokens"));
  assert.deepEqual(usage, Array(3).fill({ total_tokens: 15 }));
});

test("a text that the application gives an answer while it is relayed is the one stored", async () => {
  const user = await signIn(services);
  await model.script({ text: "Half", pace_ms: 300 });
  const asked = ask(services, user, turn("live"));
  await eventually(async () => (await model.requests()).length === 1);
  const given = await user.post("/api/update-message-content", {
    message_id: "live",
    content: "Half [cut off]",
  });
  assert.equal(given.status, 200);
  await asked;
  assert.equal((await user.row("messages", "live")).content, "Half [cut off]");
  const other = await signIn(services);
  const unknown = await other.post("/api/update-message-content", {
    message_id: "live",
    content: "",
  });
  assert.equal(unknown.status, 404);
});

test("a message that was run is never queued again, whenever its save arrives", async () => {
  const user = await signIn(services);
  await model.script({ text: "Yes", repeat: true });
  await saveUserMessage(user, "early", "c");
  await saveUserMessage(user, "interjected", "c", { metadata: { interjection: true } });
  await saveUserMessage(user, "waiting", "c");
  await ask(services, user, turn("a1", "early"));
  await saveUserMessage(user, "early", "c");
  await ask(services, user, turn("a2", "late"));
  await saveUserMessage(user, "late", "c");

  const rows = await ok(user.db.from("messages").select().order("created_at"));
  assert.deepEqual(
    rows.map((row) => `${row.id} ${row.status}`),
    ["early done", "interjected done", "waiting queued", "a1 done", "late done", "a2 done"],
  );
});

test("the request is put into the form that the API accepts", async () => {
  const user = await signIn(services);
  await model.script({ text: "Yes", repeat: true });
  const call = (id) => ({ type: "tool_use", id, name: "calc", input: {} });
  const result = (id, content) => ({ type: "tool_result", tool_use_id: id, content });
  const thinking = { type: "enabled", budget_tokens: 2048 };
  const unsigned = { type: "thinking", thinking: "Hm", signature: "" };
  const messages = [
    { role: "user", content: "Hello" },
    { role: "assistant", content: [] },
    { role: "assistant", content: [unsigned, text(" "), { ...call("1"), thought_signature: "s" }, call("2")] },
    { role: "user", content: [text("Also this")] },
    { role: "user", content: [result("1", "42"), result("2", [text("")])] },
  ];
  const own = { mode: "auto", tool_names: [], system_static: "A", system_dynamic: "B", tools: [] };
  const body = { ...own, messages, thinking, max_tokens: 4000 };
  const reply = await user.post("/api/chat", body, { "x-tier": "heavy" });
  assert.equal(reply.headers.get("x-resolved-tier"), "heavy");
  await user.post("/api/chat", { ...CHAT, thinking, max_tokens: 1000, model: "light" });

  const [first, second] = await model.requests();
  assert.deepEqual([first.headers["x-api-key"], first.headers.authorization], [KEY, undefined]);
  assert.deepEqual(first.body, {
    model: "large",
    stream: true,
    max_tokens: 4000,
    system: "A\n\nB",
    thinking,
    messages: [
      { role: "user", content: [text("Hello")] },
      { role: "assistant", content: [call("1"), call("2")] },
      { role: "user", content: [result("1", "42"), result("2", "(no output)"), text("Also this")] },
    ],
  });
  assert.deepEqual([second.body.model, second.body.thinking], ["usual", undefined]);
});

test("long texts reach the model exactly as they were sent", async () => {
  const user = await signIn(services);
  await model.script({ text: "Yes", repeat: true });
  const long = (text) => text.repeat(Math.ceil(300 / text.length));
  const quoted = long('Größe "a" \\ \n\t/ ');
  const blank = `${long(" \n")}\u3000`;
  const escaped = long("x😀");
  const name = long("k");
  const tools = [{ name: "t", input_schema: { type: "object", properties: { [name]: { description: quoted } } } }];
  const messages = [
    { role: "user", content: [text(quoted), text(blank), text(escaped)] },
    { role: "assistant", content: [{ type: "tool_use", id: "1", name: "t", input: { [name]: quoted } }] },
    { role: "user", content: [{ type: "tool_result", tool_use_id: "1", content: quoted }] },
  ];
  const body = { messages, tools, system_static: quoted, system_dynamic: "B", max_tokens: 100 };
  // Escaped surrogates and NULs are left to the parser, which checks them.
  const raw = JSON.stringify(body).replaceAll("😀", "\\ud83d\\ude00");
  const post = (text) =>
    fetch(`${services.url}/api/chat`, {
      method: "POST",
      headers: { authorization: `Bearer ${user.token}` },
      body: text,
    });
  for (const text of [raw, raw.replace('"B"', '"\\u0000B"')]) await (await post(text)).text();
  assert.equal((await post(raw.replace(quoted.slice(0, 5), "\\ud800"))).status, 400);

  const sent = (await model.requests()).map((request) => request.body);
  const expected = {
    model: "usual",
    stream: true,
    max_tokens: 100,
    system: `${quoted}\n\nB`,
    tools,
    messages: [
      { role: "user", content: [text(quoted), text(escaped)] },
      messages[1],
      messages[2],
    ],
  };
  assert.deepEqual(sent[0], expected);
  assert.deepEqual(sent[1], { ...expected, system: `${quoted}\n\n\u0000B` });
  assert.equal(sent.length, 2);
});

test("failures are passed on without the key, each as a sentence that says what to check, and a broken stream stays broken", async () => {
  const user = await signIn(services);
  const error = { type: "error", error: { type: "bad", message: `Bad key\n  ${KEY}` } };
  const cause = (status) => `(${status}: Bad key [key])`;
  const overloaded = (status) => `The model's server is overloaded or failing ${cause(status)}: try again later.`;
  for (const [status, sentence, passed = status] of [
    [400, "The model's server answered 400: Bad key [key]"],
    [401, `The model's server refused the key ${cause(401)}: check VELMAR_MODEL_KEY.`],
    [402, "The model's server answered 402: Bad key [key]"],
    [404, `The model's server does not know the model "usual" ${cause(404)}: check VELMAR_MODEL, ` +
      "and that VELMAR_MODEL_URL is the server's base address."],
    [429, overloaded(429)],
    [500, overloaded(500)],
    [529, overloaded(529), 503],
  ]) {
    await model.script({ status, body: error, headers: { "retry-after": "7" } });
    const reply = await user.post("/api/chat", CHAT);
    assert.deepEqual([reply.status, reply.headers.get("retry-after")], [passed, "7"]);
    assert.equal(await reply.text(), sentence);
  }
  // The address is named without the password that it may carry.
  const away = await signIn(await startServices({ VELMAR_MODEL_URL: "http://ada:s3cret@127.0.0.1:9", VELMAR_MODEL: "m" }));
  const reply = await away.post("/api/chat", CHAT);
  assert.equal(reply.status, 502);
  assert.match(await reply.text(), /^The model's server cannot be reached at http:\/\/127\.0\.0\.1:9 \([^\n]+\): check that it runs, and that VELMAR_MODEL_URL is its address\.$/);
  // A server that fails in the middle of its answer is told of in the same words.
  await model.script({ body: `event: error\ndata:${JSON.stringify(error)}\r\n\r\n` });
  await assert.rejects(ask(services, user), (failure) =>
    failure.message.includes("The model's server is overloaded or failing (bad: Bad key [key]): try again later."));

  await model.script({ body: 'data: {"type":"message_start"}\n\n', repeat: true });
  await assert.rejects(user.post("/api/chat", CHAT).then((reply) => reply.text()));
  assert.equal((await user.post("/api/summarize", CHAT)).status, 502);
});

test("a local server's refusal of a request too long for its context becomes one sentence", async () => {
  const user = await signIn(services);
  for (const [needed, room, raised] of [[6249, 4096, 16384], [20000, 16384, 20000]]) {
    const error = { code: 400, message: "request exceeds the available context size",
      type: "exceed_context_size_error", n_prompt_tokens: needed, n_ctx: room };
    await model.script({ status: 400, body: { error } });
    const reply = await user.post("/api/chat", CHAT);
    assert.deepEqual([reply.status, await reply.text()], [400,
      `The model's server has room for ${room} tokens, but this request needs ${needed}: ` +
      `its context must be raised, to at least ${raised} tokens.`]);
  }
});

test("keep-alives of the model's server, and its silence, reach the client as pings", { timeout: 30_000 }, async () => {
  const ping = 'event: ping\ndata: {"type":"ping"}\n\n';
  let answer;
  const url = await serve((_, response) => {
    response.writeHead(200, { "content-type": "text/event-stream" });
    response.write(":\n\n:\n\n");
    answer = response;
  });
  const user = await signIn(await startServices({ VELMAR_MODEL_URL: url, VELMAR_MODEL: "m" }));
  const reader = (await user.post("/api/chat", CHAT)).body.pipeThrough(new TextDecoderStream()).getReader();
  let received = "";
  const until = async (wanted) => {
    while (!received.includes(wanted)) received += (await reader.read()).value;
  };
  await until(ping + ping);
  const silent = Date.now();
  received = "";
  await until(ping);
  assert.ok(Date.now() - silent >= 14_000, `a ping after ${Date.now() - silent} ms of silence`);

  const stop = { type: "message_delta", delta: { stop_reason: "end_turn" }, usage: {} };
  answer.end(`data: ${JSON.stringify(stop)}\n\n`);
  await until("message_delta");
});

test("twenty open streams block no table, and a client that leaves ends its own", async () => {
  const events = new EventEmitter();
  let silent = false;
  const url = await serve((_, response) => {
    response.on("close", () => events.emit("closed"));
    events.emit("asked");
    const event = { type: "content_block_delta", delta: { type: "text_delta", text: "Half" } };
    if (!silent) response.write(`data: ${JSON.stringify(event)}\n\n`);
  });
  const user = await signIn(await startServices({ VELMAR_MODEL_URL: url, VELMAR_MODEL: "m" }));
  const open = async (_, index) => {
    const reader = (await user.post("/api/chat", CHAT, turn(`a${index}`))).body.getReader();
    await reader.read();
    return reader;
  };
  const readers = await Promise.all(Array.from({ length: 20 }, open));
  assert.deepEqual(await ok(user.db.from("messages").select()), []);

  await Promise.all([once(events, "closed"), readers[3].cancel()]);
  assert.equal((await eventually(() => user.row("messages", "a3"))).content, "Half");

  silent = true;
  const leaving = new AbortController();
  const waiting = user.post("/api/chat", CHAT, {}, leaving.signal);
  await once(events, "asked");
  leaving.abort();
  await Promise.all([once(events, "closed"), assert.rejects(waiting)]);
});

test("each text endpoint shows the model its input and answers under its key", async () => {
  const user = await signIn(services);
  const result = { type: "tool_result", content: [text("needle")] };
  const messages = [{ role: "user", content: [result] }];
  const cases = [
    ["summarize", { messages }, "summary"],
    ["compact-context", { messages, task: "t" }, "summary"],
    ["session-recap", { messages }, "recap"],
    ["search-context", { messages, query: "q" }, "fragments"],
    ["plan-response", { todo_summary: "needle" }, "text"],
    ["task-focus", { task: "t", context: "needle" }, "text"],
    ["research-summarize", { text: "t", queries: ["needle"] }, "summary"],
    ["audit-summarize", { entries: "needle" }, "summary"],
    ["pdf-summarize", { text: "needle" }, "summary"],
  ];
  const post = async (name, body) => (await user.post(`/api/${name}`, body)).json();
  await model.script({ when: "needle", text: "Written\n", repeat: true });
  for (const [name, body, key] of cases) {
    assert.deepEqual(await post(name, body), { [key]: "Written" }, name);
  }
  assert.equal((await ok(user.db.from("usage_logs").select())).length, cases.length);

  await model.script({ text: '```json\n{"task":"Sum","tools_used":["calc"]}\n```' }, { text: "No" });
  const context = { turn_context: "User: Sum", turn_id: 3 };
  assert.deepEqual((await post("turn-summary", context)).summary, {
    turn_id: 3,
    task: "Sum",
    status: "completed",
    topic: "",
    output_files: [],
    tools_used: ["calc"],
    key_data: null,
  });
  assert.ok((await post("turn-summary", context)).error);

  const images = [2, 5].map((page) => ({ page, base64: `PNG${page}` }));
  await model.script({ when: "PNG5", text: "Five" }, { when: "PNG2", text: "Two", repeat: true });
  assert.deepEqual((await post("pdf-ocr", { images })).pages, [
    { page: 2, text: "Two" },
    { page: 5, text: "Five" },
  ]);
  assert.ok((await post("pdf-ocr", { images })).error);
});

test("the search server's results become findings and sources", async () => {
  let asked;
  const url = await serve((request, response) => {
    asked = Object.fromEntries(new URL(request.url, "http://host").searchParams);
    const results = ["a", "b"].map((title) => ({ title, url: `http://${title}`, content: "Fact" }));
    response.end(JSON.stringify({ results }));
  });
  const user = await signIn(await startServices({ VELMAR_SEARCH_URL: url }));
  const search = { query: "R&D ü", site: "x.test", date_range: "week", num_results: 1 };
  assert.deepEqual(await (await user.post("/api/search", search)).json(), {
    text: "1. a (http://a)\nFact",
    sources: [{ title: "a", url: "http://a" }],
  });
  assert.deepEqual(asked, { format: "json", q: "R&D ü site:x.test", time_range: "week" });
});

test("what is not set up says so, and nothing passes for a model's work", async () => {
  const bare = await startServices();
  const user = await signIn(bare);
  const notice = await ask(bare, user, turn("a"));
  assert.match(notice.content[0].text, /^No model is set.*VELMAR_MODEL_URL/);
  assert.equal((await user.post("/api/chat", CHAT, { "x-purpose": "doc-subagent" })).status, 501);
  assert.equal((await user.post("/api/summarize", CHAT)).status, 501);
  assert.deepEqual(await ok(user.db.from("usage_logs").select()), []);

  const post = async (path) => (await user.post(path, { query: "q" })).json();
  assert.match((await post("/api/search")).error.message, /VELMAR_SEARCH_URL/);
  const route = await post("/api/route");
  assert.deepEqual([route.model, route.context_mode], ["medium", "full"]);
  assert.deepEqual(await post("/api/push-notify"), { sent: false });
  assert.equal((await fetch(`${bare.url}/updates/latest.json`)).status, 204);
});
