#!/usr/bin/python3
"""Builds the tokenizer asset (format CARTOK01) from a Hugging Face tokenizer.json
describing a BPE model with byte fallback, such as Gemma 3's.

    build_tokenizer.py TOKENIZER_JSON OUTPUT

Layout, every integer unsigned 32-bit little-endian:
    "CARTOK01", T tokens, M merges, L blob bytes, the blob, padding to 4,
    T + 1 token offsets into the blob, T ids in byte-wise order of their bytes,
    then M left ids, M right ids and M ranks, the merges sorted by (left, right).

Only the standard library is used, so the build needs nothing beyond python3.
"""
import json
import os
import struct
import sys


def fail(message):
    print("build_tokenizer: " + message, file=sys.stderr)
    sys.exit(1)


def main():
    if len(sys.argv) != 3:
        fail("usage: build_tokenizer.py TOKENIZER_JSON OUTPUT")
    source, output = sys.argv[1], sys.argv[2]
    with open(source, encoding="utf-8") as f:
        description = json.load(f)
    model = description.get("model", {})
    if model.get("type") != "BPE":
        fail("%s does not describe a BPE model" % source)

    vocab = model["vocab"]
    count = len(vocab)
    tokens = [None] * count
    for text, token_id in vocab.items():
        if not 0 <= token_id < count or tokens[token_id] is not None:
            fail("token ids are not 0 to %d without gaps (id %d)" % (count - 1, token_id))
        tokens[token_id] = text.encode("utf-8")
    # The encoder finds added tokens only through the vocabulary; one spelt
    # differently there would silently never be produced. Ids past the
    # vocabulary (Gemma's image placeholder) are not text and are left out.
    for added in description.get("added_tokens", []):
        if added["id"] < count and tokens[added["id"]] != added["content"].encode("utf-8"):
            fail("added token %r is not in the vocabulary under id %d" % (added["content"], added["id"]))

    by_bytes = {}
    for token_id, data in enumerate(tokens):
        if data in by_bytes:
            fail("tokens %d and %d have the same bytes" % (by_bytes[data], token_id))
        by_bytes[data] = token_id

    # A merge's rank is its place in the list; one whose parts or result is not
    # a token can never apply and is left out, and a repeated pair keeps its
    # first (best) rank.
    merges = {}
    for rank, merge in enumerate(model["merges"]):
        left, right = merge.split(" ", 1) if isinstance(merge, str) else merge
        left_id = vocab.get(left)
        right_id = vocab.get(right)
        if left_id is None or right_id is None or (left + right) not in vocab:
            continue
        merges.setdefault((left_id, right_id), rank)
    ordered = sorted(merges.items())

    blob = b"".join(tokens)
    offsets = [0]
    for data in tokens:
        offsets.append(offsets[-1] + len(data))
    sorted_index = sorted(range(count), key=lambda i: tokens[i])  # bytes compare as unsigned

    parts = [b"CARTOK01", struct.pack("<III", count, len(ordered), len(blob)), blob]
    parts.append(b"\0" * ((4 - len(blob) % 4) % 4))
    parts.append(struct.pack("<%dI" % len(offsets), *offsets))
    parts.append(struct.pack("<%dI" % count, *sorted_index))
    parts.append(struct.pack("<%dI" % len(ordered), *(pair[0] for pair, _ in ordered)))
    parts.append(struct.pack("<%dI" % len(ordered), *(pair[1] for pair, _ in ordered)))
    parts.append(struct.pack("<%dI" % len(ordered), *(rank for _, rank in ordered)))

    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    temporary = output + ".part"
    with open(temporary, "wb") as f:
        for part in parts:
            f.write(part)
    os.replace(temporary, output)
    print("build_tokenizer: %d tokens, %d merges -> %s" % (count, len(ordered), output))


if __name__ == "__main__":
    main()
