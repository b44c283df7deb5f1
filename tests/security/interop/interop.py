#!/usr/bin/python3
"""Independent counterpart (python3-cryptography) for the security interop tests.

    interop.py make FILE    write fresh records made here (committed as fixtures.json)
    interop.py check FILE   verify records made elsewhere; exit status 0 when all pass

Both commands use one layout; binary values are standard Base64. The RSA key is
test key 0 of tests/common/test_keys.inc.
"""

import base64
import json
import math
import os
import re
import sys
from pathlib import Path

from cryptography.hazmat.primitives import hashes, padding, serialization
from cryptography.hazmat.primitives.asymmetric import padding as asym_padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

KEYS_FILE = Path(__file__).resolve().parents[2] / "common" / "test_keys.inc"
CHUNK_PLAIN = 8192
CHUNK_RECORD = 8220


def b64(data):
    return base64.b64encode(data).decode("ascii")


def unb64(text):
    return base64.b64decode(text, validate=True)


def test_key(index):
    entries = re.findall(r'\{(\d+),\s*"([^"]+)",\s*"([^"]+)"\}', KEYS_FILE.read_text())
    return serialization.load_der_private_key(unb64(entries[index][1]), password=None)


def oaep():
    return asym_padding.OAEP(mgf=asym_padding.MGF1(hashes.SHA256()), algorithm=hashes.SHA256(), label=None)


def key_at_rest(plaintext, key_string):
    key = key_string[:16].ljust(16, b"\0")
    padder = padding.PKCS7(128).padder()
    padded = padder.update(plaintext) + padder.finalize()
    enc = Cipher(algorithms.AES(key), modes.CBC(bytes(16))).encryptor()
    return b64(enc.update(padded) + enc.finalize())


def make(path):
    text_fields = []
    for key_len, plain in [(32, "hello".encode()), (32, "Привет, мир! ✓".encode()), (16, b"\x00"),
                           (24, bytes(range(256)) * 4)]:
        key = os.urandom(key_len)
        iv = os.urandom(12)
        field = b64(iv + AESGCM(key).encrypt(iv, plain, None))
        text_fields.append({"key": b64(key), "plaintext": b64(plain), "field": field})

    chunk_key = os.urandom(32)
    chunk_plain = os.urandom(CHUNK_PLAIN)
    iv = os.urandom(12)
    record = iv + AESGCM(chunk_key).encrypt(iv, chunk_plain, None)

    priv = test_key(0)
    aes_key = os.urandom(32)
    wrapped = b64(priv.public_key().encrypt(aes_key, oaep()))

    key_text = {
        "keyIndex": 0,
        "private": b64(priv.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                                          serialization.NoEncryption())),
        "public": b64(priv.public_key().public_bytes(serialization.Encoding.DER,
                                                     serialization.PublicFormat.SubjectPublicKeyInfo)),
    }

    rest = []
    for key_string, plain in [(b"abc", b"x"), (b"abc" + bytes(13), b"fifteen bytes!!"),
                              (b"0123456789abcdef", b"sixteen bytes..."),
                              (b"0123456789abcdefIGNORED", b"seventeen bytes.."),
                              (b"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855server-key",
                               key_text["private"].encode())]:
        rest.append({"keyString": b64(key_string), "plaintext": b64(plain), "text": key_at_rest(plain, key_string)})

    doc = {
        "textFields": text_fields,
        "fileChunk": {"key": b64(chunk_key), "plaintext": b64(chunk_plain), "record": b64(record)},
        "wrappedKey": {"keyIndex": 0, "aesKey": b64(aes_key), "wrapped": wrapped},
        "keyText": key_text,
        "keyAtRest": rest,
    }
    Path(path).write_text(json.dumps(doc, indent=1) + "\n")


def check(path):
    doc = json.loads(Path(path).read_text())
    failures = []
    checks = 0

    def expect(ok, what):
        nonlocal checks
        checks += 1
        if not ok:
            failures.append(what)

    for i, f in enumerate(doc["textFields"]):
        key, plain, field = unb64(f["key"]), unb64(f["plaintext"]), f["field"]
        expect(len(field) == 4 * math.ceil((28 + len(plain)) / 3), f"text field {i}: length {len(field)}")
        raw = unb64(field)
        try:
            expect(AESGCM(key).decrypt(raw[:12], raw[12:], None) == plain, f"text field {i}: wrong plaintext")
        except Exception as e:  # noqa: BLE001 - any failure is a finding
            expect(False, f"text field {i}: {e!r}")

    c = doc["fileChunk"]
    record = unb64(c["record"])
    expect(len(record) == CHUNK_RECORD, f"file chunk: {len(record)} bytes")
    try:
        plain = AESGCM(unb64(c["key"])).decrypt(record[:12], record[12:], None)
        expect(plain == unb64(c["plaintext"]), "file chunk: wrong plaintext")
    except Exception as e:  # noqa: BLE001
        expect(False, f"file chunk: {e!r}")

    w = doc["wrappedKey"]
    priv = test_key(w["keyIndex"])
    try:
        expect(priv.decrypt(unb64(w["wrapped"]), oaep()) == unb64(w["aesKey"]), "wrapped key: wrong key")
    except Exception as e:  # noqa: BLE001
        expect(False, f"wrapped key: {e!r}")

    k = doc["keyText"]
    want = test_key(k["keyIndex"])
    try:
        got = serialization.load_der_private_key(unb64(k["private"]), password=None)
        expect(got.private_numbers() == want.private_numbers(), "private key text: other key")
        expect(unb64(k["private"]) == want.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                                                        serialization.NoEncryption()), "private key text: not PKCS #8")
        pub = serialization.load_der_public_key(unb64(k["public"]))
        expect(pub.public_numbers() == want.public_key().public_numbers(), "public key text: other key")
        expect(unb64(k["public"]) == want.public_key().public_bytes(
            serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo), "public key text: not X.509")
    except Exception as e:  # noqa: BLE001
        expect(False, f"key text: {e!r}")

    for i, r in enumerate(doc["keyAtRest"]):
        expect(key_at_rest(unb64(r["plaintext"]), unb64(r["keyString"])) == r["text"], f"key-at-rest {i}: differs")

    for f in failures:
        print("FAIL:", f)
    print(f"{checks - len(failures)} of {checks} checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("make", "check"):
        sys.exit(__doc__)
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        sys.exit(check(sys.argv[2]))
