"""An embedding model with random weights, and an independent computation of its results.

  model.py small|published FOLDER   writes a model of a small or of the published shape
  model.py ids FOLDER TEXT...       prints SentencePiece's ids of each text, as JSON
  model.py vectors FOLDER IDS...    prints the vector of each JSON list of ids, as JSON
"""
import base64
import io
import json
import pathlib
import random
import struct
import sys

import numpy as np
import sentencepiece
from scipy.special import erf, softmax
from sentencepiece import sentencepiece_model_pb2

HIDDEN, HEADS, EPSILON = 384, 12, 1e-12
SHAPES = {"small": (2, 128, 400), "published": (12, 1536, 250037)}
WORDS = """query: passage: the tenant pays rent of every month and the landlord keeps a deposit café
invoice quarterly revenue 2024 договор аренды помещения оплата 合同 租赁 付款 期限 عقد الإيجار الدفع""".split()


def train():
    words = random.Random(1)
    lines = (" ".join(words.choices(WORDS, k=9)) for _ in range(500))
    model = io.BytesIO()
    sentencepiece.SentencePieceTrainer.train(
        sentence_iterator=lines, model_writer=model, vocab_size=200, hard_vocab_limit=False,
        bos_id=0, pad_id=1, eos_id=2, unk_id=3, minloglevel=2, num_threads=1)
    return model.getvalue()


def describe_tokenizer(trained, size):
    proto = sentencepiece_model_pb2.ModelProto.FromString(trained)
    vocab = [[piece.piece, piece.score] for piece in proto.pieces]
    vocab += [[f"▁filler{i}", -12.3456789012345] for i in range(len(vocab), size)]
    special = lambda name: {"SpecialToken": {"id": name, "type_id": 0}}
    metaspace = {"type": "Metaspace", "replacement": "▁", "add_prefix_space": True}
    return {
        "added_tokens": [{"id": i, "content": vocab[i][0], "special": True, "normalized": False}
                         for i in range(4)],
        "normalizer": {"type": "Sequence", "normalizers": [
            {"type": "Precompiled", "precompiled_charsmap":
             base64.b64encode(proto.normalizer_spec.precompiled_charsmap).decode()},
            {"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "}]},
        "pre_tokenizer": metaspace,
        "decoder": metaspace,
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [special("<s>"), {"Sequence": {"id": "A", "type_id": 0}}, special("</s>")],
            "special_tokens": {"<s>": {"ids": [0]}, "</s>": {"ids": [2]}}},
        "model": {"type": "Unigram", "unk_id": 3, "vocab": vocab},
    }


def random_weights(layers, wide, tokens):
    generator = np.random.default_rng(1)
    noise = lambda *shape: generator.standard_normal(shape, np.float32) * np.float32(0.05)
    weights = {f"embeddings.{name}_embeddings.weight": noise(rows, HIDDEN)
               for name, rows in [("word", tokens), ("position", 512), ("token_type", 2)]}
    shapes = {"embeddings.LayerNorm": [HIDDEN]}
    for layer in range(layers):
        for name, shape in {
            "attention.self.query": [HIDDEN, HIDDEN], "attention.self.key": [HIDDEN, HIDDEN],
            "attention.self.value": [HIDDEN, HIDDEN], "attention.output.dense": [HIDDEN, HIDDEN],
            "attention.output.LayerNorm": [HIDDEN], "intermediate.dense": [wide, HIDDEN],
            "output.dense": [HIDDEN, wide], "output.LayerNorm": [HIDDEN],
        }.items():
            shapes[f"encoder.layer.{layer}.{name}"] = shape
    for name, shape in shapes.items():
        weights[name + ".weight"] = noise(*shape) + np.float32(len(shape) == 1)
        weights[name + ".bias"] = noise(shape[0])
    return weights


def write_weights(path, weights):
    header, offset = {}, 0
    for name, values in weights.items():
        header[name] = {"dtype": "F32", "shape": values.shape,
                        "data_offsets": [offset, offset + values.nbytes]}
        offset += values.nbytes
    text = json.dumps(header).encode()
    text += b" " * (-len(text) % 8)
    with open(path, "wb") as file:
        file.write(struct.pack("<Q", len(text)) + text)
        for values in weights.values():
            values.tofile(file)


def write_model(folder, layers, wide, tokens):
    trained = train()
    (folder / "sentencepiece.model").write_bytes(trained)
    tokenizer = json.dumps(describe_tokenizer(trained, tokens), indent=2, ensure_ascii=False)
    (folder / "tokenizer.json").write_text(tokenizer, encoding="utf-8")
    (folder / "config.json").write_text(json.dumps({
        "vocab_size": tokens, "hidden_size": HIDDEN, "num_hidden_layers": layers,
        "num_attention_heads": HEADS, "intermediate_size": wide, "hidden_act": "gelu",
        "max_position_embeddings": 512, "type_vocab_size": 2, "layer_norm_eps": EPSILON}))
    write_weights(folder / "model.safetensors", random_weights(layers, wide, tokens))


def embed(weights, layers, ids):
    def linear(x, name):
        return x @ weights[name + ".weight"].T + weights[name + ".bias"]

    def norm(x, name):
        x = (x - x.mean(1, keepdims=True)) / np.sqrt(x.var(1, keepdims=True) + EPSILON)
        return x * weights[name + ".weight"] + weights[name + ".bias"]

    table = lambda name: weights[f"embeddings.{name}_embeddings.weight"].astype(np.float64)
    x = table("word")[ids] + table("position")[:len(ids)] + table("token_type")[0]
    x = norm(x, "embeddings.LayerNorm")
    for layer in range(layers):
        at = f"encoder.layer.{layer}."
        q, k, v = (linear(x, at + "attention.self." + name).reshape(len(ids), HEADS, -1).swapaxes(0, 1)
                   for name in ["query", "key", "value"])
        seen = softmax(q @ k.swapaxes(1, 2) / np.sqrt(HIDDEN / HEADS), axis=2) @ v
        x = x + linear(seen.swapaxes(0, 1).reshape(x.shape), at + "attention.output.dense")
        x = norm(x, at + "attention.output.LayerNorm")
        wide = linear(x, at + "intermediate.dense")
        x = x + linear(wide * (1 + erf(wide / np.sqrt(2))) / 2, at + "output.dense")
        x = norm(x, at + "output.LayerNorm")
    return (x.mean(0) / np.linalg.norm(x.mean(0))).tolist()


def main(command, folder, *arguments):
    folder = pathlib.Path(folder)
    if command == "ids":
        processor = sentencepiece.SentencePieceProcessor(str(folder / "sentencepiece.model"))
        print(json.dumps(processor.encode(list(arguments), add_bos=True, add_eos=True)))
    elif command == "vectors":
        weights = random_weights(*SHAPES["small"])
        print(json.dumps([embed(weights, SHAPES["small"][0], json.loads(ids)) for ids in arguments]))
    else:
        write_model(folder, *SHAPES[command])


main(*sys.argv[1:])
