// The encoder's tokenizer against the JavaScript one that reads the same tokenizer.json.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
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
