"""The search index of 400 Word files on a published model, beside sentence-transformers encoding
the same files' texts on all cores, and the worst cosine between the two over those texts.

  published.py BUILD_DIR SOURCE_DIR   under a Python that has sentence-transformers
"""
import json
import os
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile
import time

import docx
import numpy as np

MODELS = [("multilingual-e5-small", "intfloat/multilingual-e5-small"),
          ("paraphrase-multilingual-MiniLM-L12-v2",
           "sentence-transformers/paraphrase-multilingual-MiniLM-L12-v2")]
SENTENCES = [
    "The tenant pays the rent on the first day of every month.",
    "Der Vermieter behält die Kaution bis zum Ende der Mietzeit.",
    "Le chiffre d'affaires du trimestre a augmenté de douze pour cent.",
    "Выручка компании за третий квартал выросла на двенадцать процентов.",
    "员工每年享有二十天带薪年假。",
    "Los gastos de viaje se reembolsan presentando los recibos originales.",
]
# A quick run (scripts/bench --quick) shows only that it runs to the end.
FILES = 20 if os.environ.get("VELMAR_BENCH_QUICK") else 400
LIMIT = 2


def fetch(build, source):
    for name, hub in MODELS:
        folder = build / "cache/models" / name
        env = dict(os.environ, VELMAR_SEARCH_MODEL_URL=f"https://huggingface.co/{hub}/resolve/main")
        done = subprocess.run([source / "scripts/fetch-model", folder], env=env,
                              stderr=subprocess.DEVNULL)
        if done.returncode == 0:
            return folder, hub
    return None, None


def write_files(workspace):
    """Each file has two paragraphs of two sentences each, in mixed languages."""
    pick = random.Random(1)
    texts = []
    for number in range(FILES):
        paragraphs = [" ".join(pick.choices(SENTENCES, k=2)) + f" Ref {number}-{part}."
                      for part in range(2)]
        document = docx.Document()
        document.add_heading(f"Contract {number}", 1)
        for paragraph in paragraphs:
            document.add_paragraph(paragraph)
        folder = workspace / f"folder{number % 20}"
        folder.mkdir(exist_ok=True)
        document.save(folder / f"contract{number}.docx")
        texts += [f"Contract {number}\n" + "\n".join(paragraphs), *paragraphs]
    return texts


def index_ms(build, model, workspace, home):
    """From the request to open the index to its status "ready"."""
    app = home / "app"
    (app / "bin").mkdir(parents=True)
    shutil.copy(build / "bin/velmar-drive", app / "bin")
    (app / "resources/models").mkdir(parents=True)
    (app / "resources/models/multilingual-e5-small").symlink_to(model)
    driver = subprocess.Popen([app / "bin/velmar-drive"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                              env=dict(os.environ, HOME=str(home)))
    start = time.perf_counter()
    driver.stdin.write(json.dumps({"id": 1, "command": "init_search_index",
                                   "args": {"workspace": str(workspace)}}) + "\n")
    driver.stdin.flush()
    for line in driver.stdout:
        message = json.loads(line)
        if message.get("event") == "search-index-status" and "ready" in json.dumps(message):
            elapsed = (time.perf_counter() - start) * 1000
            break
    else:
        raise SystemExit("the index was never ready")
    driver.stdin.close()
    driver.wait()
    return elapsed


def ours(build, model, texts):
    vectors = []
    for text in texts[:30]:
        printed = subprocess.run([build / "bin/embed-text", model, "passage", text],
                                 capture_output=True, text=True, check=True).stdout
        vectors.append(json.loads(printed)["vector"])
    return np.array(vectors)


def main(build, source):
    build, source = pathlib.Path(build).resolve(), pathlib.Path(source).resolve()
    model, hub = fetch(build, source)
    if model is None:
        print("search, index on published weights: no model could be fetched; not measured")
        return
    # On a busy machine, threads that spin while they wait take the cores from those at work.
    os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")
    from sentence_transformers import SentenceTransformer

    with tempfile.TemporaryDirectory() as temp:
        workspace, home = pathlib.Path(temp) / "workspace", pathlib.Path(temp) / "home"
        workspace.mkdir()
        home.mkdir()
        texts = write_files(workspace)
        built = index_ms(build, model, workspace, home)
        print(f"index built in {built:.0f} ms", flush=True)

    peer = SentenceTransformer(hub, device="cpu")
    peer.max_seq_length = 512
    passages = [f"passage: {text}" for text in texts]
    peer.encode(passages[:32])
    start = time.perf_counter()
    theirs = peer.encode(passages, batch_size=32, normalize_embeddings=True)
    encoded = (time.perf_counter() - start) * 1000

    mine = ours(build, model, texts)
    worst = float(np.min(np.sum(mine * theirs[:len(mine)], axis=1)))
    ratio = built / encoded
    verdict = "met" if ratio <= LIMIT else "MISS"
    print(f"{verdict} search, index of {FILES} Word files ({len(texts)} texts), {model.name}: "
          f"{built:.0f} ms; sentence-transformers encode {encoded:.0f} ms; ratio {ratio:.3f} "
          f"(target: at most {LIMIT:.3f})")
    print(f"search, worst cosine against sentence-transformers, {model.name}: {worst:.7f} "
          f"over {len(mine)} texts")


main(*sys.argv[1:])
