"""Cipher texts, envelopes and signed answers of the online services, made with python3-cryptography's
AESGCM, hmac and json, for fixed keys and fixed random bytes.

Random bytes are consumed in order: 12 for the cipher nonce, then 8 (little-endian) for the envelope's
nonce number and 8 for its request id.
"""
import base64
import hashlib
import hmac
import json
import os

from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def compact(v):
    return json.dumps(v, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def cipher_text(key, nonce, plain):
    return base64.b64encode(nonce + AESGCM(key).encrypt(nonce, plain, None)).decode()


def envelope(secret, body, timestamp, rnd, key_id=None):
    data = cipher_text(secret, rnd[:12], compact(body).encode())
    nonce = "nonce_%016x" % int.from_bytes(rnd[12:20], "little")
    request_id = "req_%016x" % int.from_bytes(rnd[20:28], "little")
    env = {"data": data, "timestamp": timestamp, "nonce": nonce, "request_id": request_id,
           "signature_method": "HMAC-SHA256"}
    parts = [data, str(timestamp), nonce, request_id]
    if key_id is not None:
        env["key_id"] = key_id
        parts.append(str(key_id))
    env["signature"] = hmac.new(secret, "|".join(parts).encode(), hashlib.sha256).hexdigest()
    return compact(env)


# AES-256 test cases 13, 14 and 15 of the published GCM test vectors (no associated data).
gcm = [
    {"key": "00" * 32, "nonce": "00" * 12, "plain": ""},
    {"key": "00" * 32, "nonce": "00" * 12, "plain": "00" * 16},
    {"key": "feffe9928665731c6d6a8f9467308308" * 2, "nonce": "cafebabefacedbaddecaf888",
     "plain": "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
              "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255"},
]
for c in gcm:
    c["text"] = cipher_text(bytes.fromhex(c["key"]), bytes.fromhex(c["nonce"]), bytes.fromhex(c["plain"]))

secret = bytes(range(32))
rnd = bytes((7 * i + 3) % 256 for i in range(28))
body = {"current_version": "1.2.3", "application_id": 1002, "title": "反馈 \u00e9", "list": [1, 2.5, None]}
envelopes = [
    {"timestamp": 1700000000, "key_id": None, "text": envelope(secret, body, 1700000000, rnd)},
    {"timestamp": -5, "key_id": 7, "text": envelope(secret, body, -5, rnd, 7)},
]


def signed_answer(sig_key, answer, key_id_setting=None):
    parts = [answer["data"] if isinstance(answer.get("data"), str) else "",
             str(answer["timestamp"]) if isinstance(answer.get("timestamp"), int) else "0"]
    if isinstance(answer.get("request_id"), str) and answer["request_id"]:
        parts.append(answer["request_id"])
    if key_id_setting is not None and "key_id" in answer:
        parts.append(compact(answer["key_id"]))
    answer = dict(answer)
    answer["signature"] = hmac.new(sig_key, "|".join(parts).encode(), hashlib.sha256).hexdigest()
    return compact(answer)


sig_key = bytes(range(100, 132))
encrypted = cipher_text(secret, bytes(12), compact({"has_update": True, "latest_version": "2.0.0"}).encode())
answers = [
    {"name": "signed plain data", "key_id": None,
     "text": signed_answer(secret, {"code": 200, "message": "ok", "data": {"list": []}, "timestamp": 1700000000,
                                    "request_id": "req_1"})},
    {"name": "signed encrypted data", "key_id": None,
     "text": signed_answer(secret, {"code": 200, "message": "", "data": encrypted, "timestamp": 1700000000123,
                                    "request_id": "req_2"})},
    {"name": "empty request id signs data and timestamp", "key_id": None,
     "text": signed_answer(secret, {"code": 200, "data": encrypted, "timestamp": 5, "request_id": ""})},
    {"name": "key id part with the setting", "key_id": 9,
     "text": signed_answer(secret, {"code": 200, "data": None, "timestamp": 5, "key_id": "k9"}, 9)},
    {"name": "signature key setting", "key_id": None, "sig_key": sig_key.hex(),
     "text": signed_answer(sig_key, {"code": 401, "error_code": "X_SIGNATURE_MISSING", "timestamp": 3})},
]

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "fixtures", "online.json"), "w") as f:
    json.dump({"gcm": gcm, "secret": secret.hex(), "random": rnd.hex(), "body": body, "envelopes": envelopes,
               "encrypted_plain": {"has_update": True, "latest_version": "2.0.0"}, "answers": answers}, f,
              indent=1, ensure_ascii=False)
    f.write("\n")
