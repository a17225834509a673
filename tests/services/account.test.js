import assert from "node:assert/strict";
import { test } from "node:test";
import { authClient, dataClient, ok, saveUserMessage, signIn, startServices } from "./support.js";

const services = await startServices();
const ids = async (query) => (await ok(query)).map((row) => row.id);
const now = () => new Date().toISOString();

test("an account is made only on request, and a session lasts until sign-out", async () => {
  const { auth } = authClient(services);
  const email = "ada@example.test";
  const ask = () => auth.signInWithOtp({ email, options: { shouldCreateUser: false } });
  const unknown = (await ask()).error;
  assert.equal(unknown.status, 422);
  assert.match(unknown.message, /Signups not allowed/);

  const user = await signIn(services, "Ada@Example.test");
  assert.equal((await user.row("profiles", user.id)).email, email);
  assert.equal((await signIn(services, email)).id, user.id);
  await ok(ask());
  await services.nextLine();
  assert.equal((await auth.verifyOtp({ email, token: "wrong", type: "email" })).error.status, 403);

  const refresh = () => authClient(services).auth.refreshSession(user.session);
  for (const { session } of await Promise.all([1, 2, 3].map(() => ok(refresh())))) {
    const db = dataClient(services, session.access_token);
    assert.deepEqual(await ids(db.from("profiles").select()), [user.id]);
  }

  await ok(user.client.auth.signOut());
  assert.equal((await refresh()).error.status, 400);
  assert.equal((await user.db.from("profiles").select()).error.code, "PGRST301");
});

test("a caller who floods codes and accounts locks no owner out", async () => {
  const local = await startServices();
  const { auth } = authClient(local);
  const email = "owner@example.test";
  const other = (await signIn(local)).email;
  await signIn(local, email);
  const ask = (address, create_user = false) =>
    fetch(`${local.url}/auth/v1/otp`, {
      method: "POST",
      body: JSON.stringify({ email: address, create_user }),
    });
  // Past the services' connection limit, a waiting flood request may be cut off: status 0.
  const flood = async (addresses, create) =>
    Promise.all(
      addresses.map((address) =>
        ask(address, create).then(
          (reply) => reply.status,
          () => 0,
        ),
      ),
    );
  const sent = async (count) => {
    const codes = [];
    for (let line = 0; line < count; ++line)
      codes.push((await local.nextLine()).match(/^Sign-in code for (\S+): (\d{6})$/).slice(1));
    return codes;
  };
  const verify = (token, address = email) =>
    auth.verifyOtp({ email: address, token, type: "email" });
  const owners = () => auth.signInWithOtp({ email, options: { shouldCreateUser: false } });

  // Asked for before the flood, the owner's code stays valid; a few more codes are sent, no more.
  await ok(owners());
  const [[, first]] = await sent(1);
  assert.deepEqual(new Set(await flood(Array(50).fill(email))), new Set([200]));
  assert.deepEqual((await sent(4)).map(([address]) => address), Array(4).fill(email));
  await ok(verify(first));

  // Asked for after it, the request succeeds and the latest code sent serves.
  await flood(Array(50).fill(email));
  const latest = (await sent(5)).at(-1)[1];
  await ok(owners());
  await ok(verify(latest));

  // Accounts come in a burst; known addresses still get their codes.
  const strangers = Array.from({ length: 300 }, (_, n) => `stranger${n}@example.test`);
  const statuses = await flood(strangers, true);
  const made = statuses.filter((status) => status === 200).length;
  assert.ok(made > 0 && made <= 30, `${made} accounts`);
  assert.equal(
    made + statuses.filter((status) => status === 429 || status === 0).length,
    strangers.length,
  );
  await sent(made);
  await ok(owners());
  assert.equal((await sent(1))[0][0], email);

  // Guessing pauses the address, and says for how long.
  await ask(other);
  await sent(1);
  for (let guess = 0; guess < 6; ++guess)
    assert.equal((await verify("wrong", other)).error.status, 403);
  const paused = await fetch(`${local.url}/auth/v1/verify`, {
    method: "POST",
    body: JSON.stringify({ email: other, token: "wrong", type: "email" }),
  });
  assert.deepEqual([paused.status, paused.headers.get("retry-after")], [429, "30"]);
});

test("conversations are inserted, ensured, changed, filtered and paged", async () => {
  const user = await signIn(services);
  const table = () => user.db.from("conversations");
  const insert = (id) =>
    table().insert({ id, user_id: user.id, title: id, read_only: true, model: null });
  const first = await ok(insert("a").select().single());
  assert.deepEqual([first.read_only, first.is_archived, first.message_count], [true, false, 0]);
  assert.equal((await insert("a")).error.code, "23505");
  for (const id of ["b", "c"]) await ok(insert(id));

  await ok(table().update({ is_archived: true, agent_lock_id: null }).eq("id", "b"));
  await ok(table().upsert({ id: "a", user_id: user.id, project_id: "p" }, { onConflict: "id" }));
  const ensured = await user.row("conversations", "a");
  assert.deepEqual(ensured, { ...first, project_id: "p", updated_at: ensured.updated_at });

  const latest = () => table().select("*").order("updated_at", { ascending: false });
  assert.deepEqual(await ids(latest()), ["a", "b", "c"]);
  assert.deepEqual(await ids(latest().eq("is_archived", false)), ["a", "c"]);
  assert.deepEqual(await ids(latest().eq("project_id", "p")), ["a"]);
  assert.deepEqual(await ids(latest().range(1, 1)), ["b"]);
  assert.equal((await table().select().eq("id", "z").single()).error.code, "PGRST116");
});

test("messages keep their order and their conversation's figures", async () => {
  const user = await signIn(services);
  const table = () => user.db.from("messages");
  await saveUserMessage(user, "early", "c");
  await ok(user.db.from("conversations").insert({ id: "c", title: "Lease" }));
  assert.equal((await user.row("conversations", "c")).message_count, 1);
  const row = (id) => ({ id, conversation_id: "c", role: "user", content: id, status: "done" });
  await ok(table().insert(["m1", "m2", "m3"].map(row)));
  await saveUserMessage(user, "a,(b)", "c", { metadata: { clientContext: "mobile_remote" } });
  await saveUserMessage(user, "orphan", "gone");

  const page = () =>
    table().select("*").eq("conversation_id", "c").order("created_at", { ascending: false });
  const before = new Date((await user.row("messages", "m3")).created_at).toISOString();
  assert.deepEqual(await ids(page().lt("created_at", before).limit(2)), ["m2", "m1"]);
  assert.deepEqual(await ids(page().gte("created_at", before).lte("created_at", before)), ["m3"]);

  const queued = await ok(
    table()
      .select("*, conversations!inner(title)")
      .match({ user_id: user.id, role: "user", status: "queued" })
      .order("created_at", { ascending: true })
      .limit(50),
  );
  assert.deepEqual(
    queued.map((message) => [message.id, message.conversations.title, message.metadata]),
    [
      ["early", "Lease", null],
      ["a,(b)", "Lease", { clientContext: "mobile_remote" }],
    ],
  );

  const change = (id, fields) => ok(table().update(fields).eq("id", id).select("id, metadata"));
  const metadata = { files: [{ fileName: "Größe.docx" }] };
  assert.deepEqual(await change("m1", { metadata, tool_calls: [{ id: "t" }], liked: true }), [
    { id: "m1", metadata },
  ]);
  assert.deepEqual(await change("none", { liked: null }), []);
  await ok(user.db.from("message_feedback").insert({ feedback_text: "No", tools_used: ["calc"] }));

  await ok(table().delete().in("id", ["a,(b)", "m2"]).eq("status", "queued"));
  const conversation = await user.row("conversations", "c");
  assert.deepEqual(
    [conversation.message_count, conversation.last_message_preview, conversation.last_message_at],
    [4, "m3", before],
  );
});

test("a deleted folder leaves no reference behind", async () => {
  const { db, row } = await signIn(services);
  const created_at = "2024-03-05T10:00:00.250Z";
  const folder = await ok(
    db.from("projects").insert({ id: "p", settings: { a: 1 }, created_at }).select().single(),
  );
  assert.deepEqual([folder.color, folder.settings, folder.created_at], ["gray", { a: 1 }, created_at]);
  await ok(db.from("projects").insert({ id: "child", parent_id: "p", last_accessed_at: now() }));
  await ok(db.from("conversations").insert({ id: "c", project_id: "p" }));
  const { id } = await ok(db.from("workflows").insert({ project_id: "p" }).select().single());
  await ok(db.from("workflows").update({ run_count: 1, last_run_at: now() }).eq("id", id));

  await ok(db.from("projects").delete().eq("id", "p"));
  assert.equal((await row("projects", "child")).parent_id, null);
  assert.equal((await row("conversations", "c")).project_id, null);
  const workflow = await row("workflows", id);
  assert.deepEqual([workflow.project_id, workflow.run_count], [null, 1]);
});

test("the user's memory replaces itself and no project's", async () => {
  const user = await signIn(services);
  const table = () => user.db.from("memory_files");
  for (const workspace_path of ["/a", "/b"]) {
    await ok(table().insert({ scope: "project", workspace_path, content: workspace_path }));
  }
  for (const content of ["old", "new"]) {
    const row = { user_id: user.id, scope: "user", workspace_path: null, updated_at: now() };
    await ok(table().upsert({ ...row, content }, { onConflict: "user_id" }));
  }
  const rows = await ok(table().select("content").order("content"));
  assert.deepEqual(rows, [{ content: "/a" }, { content: "/b" }, { content: "new" }]);
});

test("profiles, queued tasks and agent commands", async () => {
  const { db, id, email } = await signIn(services);
  await ok(db.from("profiles").update({ display_name: "Ada", settings: { a: 1 } }).eq("id", id));
  await ok(db.from("profiles").upsert({ id, email }, { onConflict: "id" }));
  assert.deepEqual(await ok(db.from("profiles").select("display_name, settings").single()), {
    display_name: "Ada",
    settings: { a: 1 },
  });

  const tasks = Object.entries({ a: 2, b: 10, c: 2 }).map(([id, priority]) => ({ id, priority }));
  await ok(db.from("task_queue").insert(tasks));
  const pending = (table) => db.from(table).select().eq("status", "pending");
  const ordered = pending("task_queue").order("priority", { ascending: false }).order("created_at");
  assert.deepEqual(await ids(ordered), ["b", "a", "c"]);

  await ok(db.from("agent_commands").insert([{ id: "x" }, { id: "y" }]));
  const acknowledged = { status: "acknowledged", acknowledged_at: now() };
  await ok(db.from("agent_commands").update(acknowledged).eq("id", "x"));
  assert.deepEqual(await ids(pending("agent_commands")), ["y"]);
});

test("a file is fetched by its signed address, exported, and deleted with the account", async () => {
  const user = await signIn(services);
  const bytes = Buffer.from([0, 255, 10]);
  const file = { filename: "../Größe #1?.pdf", mimeType: "application/pdf" };
  const upload = await user.post("/api/files/upload", { ...file, data: bytes.toString("base64") });
  const { storagePath } = await upload.json();
  const sign = async (seconds) =>
    (await ok(user.db.storage.from("files").createSignedUrl(storagePath, seconds))).signedUrl;
  const url = await sign(3600);
  const download = await fetch(url);
  assert.equal(download.headers.get("content-type"), file.mimeType);
  assert.deepEqual(Buffer.from(await download.arrayBuffer()), bytes);
  assert.equal((await fetch(await sign(0))).status, 401);
  assert.equal((await fetch(url.replace(".pdf", ".doc"))).status, 401);

  await saveUserMessage(user, "m", "c");
  const data = await ok(user.client.functions.invoke("export-data"));
  assert.deepEqual([data.messages[0].id, data.files[0].storage_path], ["m", storagePath]);

  await ok(user.client.functions.invoke("delete-account"));
  assert.equal((await fetch(url)).status, 404);
  assert.equal((await user.db.from("messages").select()).status, 401);
  assert.notEqual((await signIn(services, user.email)).id, user.id);
});
