// The encoder's tokenizer against the JavaScript one that reads the same tokenizer.json.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";

import { Tokenizer } from "@huggingface/tokenizers";

const bin = process.env.VELMAR_BIN_DIR;
const model = mkdtempSync(join(tmpdir(), "model-"));
after(() => rmSync(model, { recursive: true, force: true }));
execFileSync("/usr/bin/python3", [join(import.meta.dirname, "model.py"), "small", model]);

function ours(text, kind) {
  const printed = execFileSync(join(bin, "embed-text"), [model, kind, text], { encoding: "utf8" });
  return JSON.parse(printed).ids;
}

const texts = {
  English: "The tenant pays rent, every month.",
  Russian: "Договор аренды помещения",
  Chinese: "租赁合同付款期限未知",
  Arabic: "عقد الإيجار والدفع",
  // Not a joined sequence such as 👨‍👩‍👧: in place of the character map, the package has a fixed list,
  // which turns the joiner into a blank. The map itself is checked against SentencePiece.
  emoji: "rent 😀😀 👍🏽 🎉deposit",
  "combining marks": "cafe\u0301 café a\u0308\u0323",
  "full-width forms": "ｒｅｎｔ　２０２４ ﬁ",
  "runs of blanks": "the   tenant \t pays\u00a0\u00a0rent  ",
  "special tokens in the text": "rent <s> and </s>",
  empty: "",
};

test("gives the same ids as the JavaScript tokenizer", () => {
  const peer = new Tokenizer(JSON.parse(readFileSync(join(model, "tokenizer.json"), "utf8")), {});
  for (const [name, text] of Object.entries(texts)) {
    for (const kind of ["query", "passage"]) {
      assert.deepEqual(ours(text, kind), peer.encode(`${kind}: ${text}`).ids, `${name}, ${kind}`);
    }
  }
});

// The forms in which published models of this family write their tokenizer.json.
const metaspace = { type: "Metaspace", replacement: "\u2581" };
const forms = {
  "white space split, then the older prefix flag": {
    pre_tokenizer: { type: "Sequence", pretokenizers: [{ type: "WhitespaceSplit" },
      { ...metaspace, add_prefix_space: true }] },
  },
  "white space split, then the newer scheme": {
    pre_tokenizer: { type: "Sequence", pretokenizers: [{ type: "WhitespaceSplit" },
      { ...metaspace, prepend_scheme: "always", split: true }] },
  },
  "a sequence of one, with the newer scheme": {
    pre_tokenizer: { type: "Sequence", pretokenizers: [
      { ...metaspace, prepend_scheme: "always", split: true }] },
  },
  "no mark before the text": { pre_tokenizer: { ...metaspace, prepend_scheme: "never" } },
  "the older post-processor": {
    post_processor: { type: "RobertaProcessing", sep: ["</s>", 2], cls: ["<s>", 0],
      trim_offsets: true, add_prefix_space: true },
  },
};

test("reads the other forms of the published models as the JavaScript tokenizer does", () => {
  const base = JSON.parse(readFileSync(join(model, "tokenizer.json"), "utf8"));
  for (const [name, changes] of Object.entries(forms)) {
    const folder = mkdtempSync(join(tmpdir(), "form-"));
    try {
      cpSync(model, folder, { recursive: true });
      const described = { ...base, ...changes };
      writeFileSync(join(folder, "tokenizer.json"), JSON.stringify(described));
      const peer = new Tokenizer(described, {});
      for (const text of [texts.English, texts["runs of blanks"], texts["full-width forms"],
        " \u3000lead\u2003and\u2028trail\t", texts.empty]) {
        const printed = execFileSync(join(bin, "embed-text"), [folder, "passage", text],
          { encoding: "utf8" });
        assert.deepEqual(JSON.parse(printed).ids, peer.encode(`passage: ${text}`).ids,
          `${name}: ${JSON.stringify(text)}`);
      }
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  }
});

test("names the component it cannot read and the model's folder", () => {
  const cases = [
    [(described) => {
      described.pre_tokenizer = { type: "Sequence", pretokenizers: [metaspace,
        { type: "WhitespaceSplit" }] };
    }, /Failed to load tokenizer: unsupported pre-tokenizer 'WhitespaceSplit'/],
    [(described) => {
      described.model = { type: "BPE", vocab: {}, merges: [] };
    }, /Failed to load tokenizer: unsupported model 'BPE'/],
  ];
  for (const [change, expected] of cases) {
    const folder = mkdtempSync(join(tmpdir(), "form-"));
    try {
      cpSync(model, folder, { recursive: true });
      const described = JSON.parse(readFileSync(join(model, "tokenizer.json"), "utf8"));
      change(described);
      writeFileSync(join(folder, "tokenizer.json"), JSON.stringify(described));
      assert.throws(() => execFileSync(join(bin, "embed-text"), [folder, "passage", "rent"],
        { stdio: "pipe" }), (failure) => {
        const said = failure.stderr.toString();
        assert.match(said, expected);
        assert.ok(said.includes(folder), said);
        return true;
      });
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  }
});
