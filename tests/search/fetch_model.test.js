// scripts/fetch-model against a server on loopback that offers a small generated model.
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { promisify } from "node:util";

const source = join(import.meta.dirname, "../..");
const bin = process.env.VELMAR_BIN_DIR;
const temp = mkdtempSync(join(tmpdir(), "fetch-model-"));
const served = join(temp, "served");
const FILES = ["config.json", "tokenizer.json", "model.safetensors"];

/// What the server does with a file's request, by name: "serve", "missing" or "cut" (half, then
/// the connection ends).
const behaviour = {};
let server;
let address;

before(async () => {
  mkdirSync(join(temp, "home"));
  mkdirSync(served);
  execFileSync("/usr/bin/python3", [join(import.meta.dirname, "model.py"), "small", served]);
  execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
    "-keyout", join(temp, "key.pem"), "-out", join(temp, "cert.pem")], { stdio: "ignore" });
  server = createServer({ key: readFileSync(join(temp, "key.pem")),
    cert: readFileSync(join(temp, "cert.pem")) }, (request, response) => {
    const name = request.url.slice(1);
    const what = FILES.includes(name) ? behaviour[name] ?? "serve" : "missing";
    if (what === "missing") return response.writeHead(404).end();
    const body = readFileSync(join(served, name));
    response.writeHead(200, { "content-length": body.length });
    if (request.method === "HEAD") return response.end();
    if (what === "serve") return response.end(body);
    response.write(body.subarray(0, body.length / 2));
    setTimeout(() => request.socket.destroy(), 50);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  address = `https://127.0.0.1:${server.address().port}`;
});

after(() => {
  server?.close();
  rmSync(temp, { recursive: true, force: true });
});

async function fetchModel(folder) {
  const env = { PATH: process.env.PATH, HOME: join(temp, "home"), VELMAR_SEARCH_MODEL_URL: address,
    CURL_CA_BUNDLE: join(temp, "cert.pem") };
  try {
    await promisify(execFile)(join(source, "scripts/fetch-model"), [folder], { env });
    return { code: 0, errors: "" };
  } catch (failure) {
    return { code: failure.code, errors: failure.stderr };
  }
}

test("fetches the three files, which then load and embed", async () => {
  const folder = join(temp, "whole");
  assert.equal((await fetchModel(folder)).code, 0);
  assert.deepEqual(readdirSync(folder).sort(), [...FILES].sort());
  for (const name of FILES) {
    assert.ok(readFileSync(join(folder, name)).equals(readFileSync(join(served, name))), name);
  }
  const printed = execFileSync(join(bin, "embed-text"), [folder, "query", "rent"], { encoding: "utf8" });
  assert.equal(JSON.parse(printed).vector.length, 384);
});

test("says in one line that it failed, and leaves no weights that look whole", async () => {
  for (const [name, what] of [["tokenizer.json", "missing"], ["model.safetensors", "cut"]]) {
    const folder = join(temp, `${name}-${what}`);
    behaviour[name] = what;
    const failed = await fetchModel(folder);
    assert.equal(failed.code, 1, name);
    // Apart from the progress bars of the files before.
    const said = failed.errors.split(/[\r\n]+/).filter((line) => line && !/%$/.test(line.trim()));
    assert.match(said.at(-1), /^Could not fetch the search model/);
    if (what === "missing") assert.equal(said.length, 1, failed.errors);
    assert.ok(!existsSync(join(folder, "model.safetensors")), name);
    assert.deepEqual(readdirSync(folder).filter((file) => file.endsWith(".partial")), []);

    delete behaviour[name];
    assert.equal((await fetchModel(folder)).code, 0, name);
    assert.deepEqual(readdirSync(folder).sort(), [...FILES].sort());
  }
});
