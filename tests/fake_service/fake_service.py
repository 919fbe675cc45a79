#!/usr/bin/env python3
"""A scripted HTTPS stand-in for the online service, for tests only. It listens on 127.0.0.1 only.

Start: prints one JSON line {"port": P, "cert": PATH} once it listens. Its certificate (EC P-256, SAN
IP 127.0.0.1, valid one day) is made at start in a fresh folder, removed again at exit.

Control, under /_fake/:
  POST /_fake/script  {"path": "/api/...", "method": "GET"|"POST"|"*", "answers": [answer, ...]}
        answers are served in order; the last one stays. An answer holds any of:
          status (200), json (a value, written compactly), body (text), body_b64, fill {"byte": b,
          "size": n, "stall_after": k} (n bytes of b, streamed; with stall_after, the stream holds
          after k bytes until /_fake/release, for two minutes at most), headers {}, delay (seconds
          before answering),
          redirect (a Location; status 302 unless given), sign (true: sign with the secret or
          "sig_key" hex), encrypt_data (true: "data" becomes its cipher text), drop (close without
          answering).
  POST /_fake/config  {"secret": hex, "key_id": n|null, "served_time": n}: what envelope verdicts expect.
  GET  /_fake/log     every request since the last reset, oldest first, with its envelope verdict.
  POST /_fake/release lets every held stream go on (and later ones not hold).
  POST /_fake/reset   forgets scripts and log; streams hold again.
Unscripted paths answer 404 with {"code": 404}. "/api/server/_stm" answers {"server_time": served_time}
unless scripted.
"""
import base64
import datetime
import hashlib
import hmac
import http.server
import ipaddress
import json
import os
import re
import shutil
import socketserver
import ssl
import sys
import tempfile
import threading
import time

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.x509.oid import NameOID

LOCK = threading.Lock()
STATE = {"scripts": {}, "log": [], "config": {"secret": None, "key_id": None, "served_time": None}}
RELEASE = threading.Event()


def compact(v):
    return json.dumps(v, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def make_certificate(folder):
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "korvane test service")])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
            .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(minutes=5))
            .not_valid_after(now + datetime.timedelta(days=1))
            .add_extension(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
                           critical=False)
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .sign(key, hashes.SHA256()))
    cert_path = os.path.join(folder, "cert.pem")
    key_path = os.path.join(folder, "key.pem")
    with open(cert_path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(key_path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    return cert_path, key_path


def cipher_text(secret, plain):
    nonce = os.urandom(12)
    return base64.b64encode(nonce + AESGCM(secret).encrypt(nonce, plain, None)).decode()


def verdict(headers, raw, config):
    """What the fake can tell of an enveloped request: every check by name, and the decrypted body."""
    try:
        env = json.loads(raw.decode("utf-8"))
    except Exception:
        return None
    if not isinstance(env, dict) or "signature_method" not in env:
        return None
    out = {"compact_sorted": raw.decode("utf-8") == compact(env)}
    secret = bytes.fromhex(config["secret"]) if config.get("secret") else None
    out["nonce_pattern"] = bool(re.fullmatch(r"nonce_[0-9a-f]{16}", str(env.get("nonce"))))
    out["request_id_pattern"] = bool(re.fullmatch(r"req_[0-9a-f]{16}", str(env.get("request_id"))))
    out["request_id_header"] = headers.get("X-Request-ID") == env.get("request_id")
    key_id = config.get("key_id")
    if key_id is None:
        out["key_id"] = "key_id" not in env and headers.get("X-Encrypt-Key-ID") is None
    else:
        out["key_id"] = env.get("key_id") == key_id and headers.get("X-Encrypt-Key-ID") == str(key_id)
    out["method"] = env.get("signature_method") == "HMAC-SHA256"
    if config.get("served_time") is not None:
        out["timestamp"] = env.get("timestamp") == config["served_time"]
    if secret is not None:
        parts = [str(env.get("data")), str(env.get("timestamp")), str(env.get("nonce")), str(env.get("request_id"))]
        if "key_id" in env:
            parts.append(str(env["key_id"]))
        mac = hmac.new(secret, "|".join(parts).encode(), hashlib.sha256).hexdigest()
        out["signature"] = env.get("signature") == mac
        try:
            blob = base64.b64decode(env["data"], validate=True)
            plain = AESGCM(secret).decrypt(blob[:12], blob[12:], None).decode("utf-8")
            out["body"] = plain
            out["body_compact_sorted"] = plain == compact(json.loads(plain))
        except Exception as e:
            out["decrypt_error"] = repr(e)
    out["ok"] = all(v for k, v in out.items() if isinstance(v, bool))
    return out


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def send(self, status, body, headers=None):
        self.send_response(status)
        headers = dict(headers or {})
        headers.setdefault("Content-Type", "application/json")
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def control(self, raw):
        path = self.path.split("?")[0]
        with LOCK:
            if path == "/_fake/script":
                s = json.loads(raw)
                STATE["scripts"][(s.get("method", "*"), s["path"])] = list(s["answers"])
            elif path == "/_fake/config":
                STATE["config"].update(json.loads(raw))
            elif path == "/_fake/release":
                RELEASE.set()
            elif path == "/_fake/reset":
                RELEASE.clear()
                STATE["scripts"].clear()
                STATE["log"].clear()
                STATE["config"] = {"secret": None, "key_id": None, "served_time": None}
            elif path == "/_fake/log":
                return self.send(200, json.dumps(STATE["log"], ensure_ascii=False).encode())
            else:
                return self.send(404, b"{}")
        self.send(200, b"{}")

    def next_answer(self, method, path):
        with LOCK:
            for key in ((method, path), ("*", path)):
                queue = STATE["scripts"].get(key)
                if queue:
                    return queue.pop(0) if len(queue) > 1 else queue[0]
        return None

    def handle_any(self, method):
        raw = self.read_body()
        if self.path.startswith("/_fake/"):
            return self.control(raw)
        path = self.path.split("?")[0]
        with LOCK:
            config = dict(STATE["config"])
        entry = {"method": method, "path": self.path, "headers": dict(self.headers.items()),
                 "body_b64": base64.b64encode(raw).decode(), "time": time.time()}
        try:
            entry["body"] = raw.decode("utf-8")
        except UnicodeDecodeError:
            pass
        if method == "POST":
            entry["verdict"] = verdict(self.headers, raw, config)
        with LOCK:
            STATE["log"].append(entry)
        answer = self.next_answer(method, path)
        if answer is None:
            if path == "/api/server/_stm":
                t = config["served_time"] if config["served_time"] is not None else int(time.time())
                return self.send(200, compact({"server_time": t}).encode())
            return self.send(404, b'{"code":404}')
        if answer.get("delay"):
            time.sleep(answer["delay"])
        if answer.get("drop"):
            self.close_connection = True
            return
        headers = dict(answer.get("headers", {}))
        if "redirect" in answer:
            headers["Location"] = answer["redirect"]
            return self.send(answer.get("status", 302), b"", headers)
        status = answer.get("status", 200)
        if "fill" in answer:
            size = answer["fill"]["size"]
            chunk = bytes([answer["fill"]["byte"]]) * 65536
            self.send_response(status)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            left = size
            hold_at = size - answer["fill"]["stall_after"] if "stall_after" in answer["fill"] else -1
            try:
                while left > 0:
                    if left == hold_at:
                        RELEASE.wait(120)
                    n = min(left, len(chunk), left - hold_at if left > hold_at >= 0 else len(chunk))
                    self.wfile.write(chunk[:n])
                    left -= n
            except OSError:  # the client went away (a broken pipe, a reset, a TLS end)
                pass
            return
        if "json" in answer:
            value = answer["json"]
            if isinstance(value, dict) and (answer.get("encrypt_data") or answer.get("sign")):
                value = dict(value)
                secret = bytes.fromhex(answer.get("secret") or config["secret"])
                if answer.get("encrypt_data"):
                    value["data"] = cipher_text(secret, compact(value.get("data")).encode())
                if answer.get("sign"):
                    key = bytes.fromhex(answer["sig_key"]) if answer.get("sig_key") else secret
                    parts = [value["data"] if isinstance(value.get("data"), str) else "",
                             str(value["timestamp"]) if isinstance(value.get("timestamp"), int) else "0"]
                    if isinstance(value.get("request_id"), str) and value["request_id"]:
                        parts.append(value["request_id"])
                    if answer.get("sign_key_id") and "key_id" in value:
                        parts.append(compact(value["key_id"]))
                    value["signature"] = hmac.new(key, "|".join(parts).encode(), hashlib.sha256).hexdigest()
            body = compact(value).encode()
        elif "body_b64" in answer:
            body = base64.b64decode(answer["body_b64"])
        else:
            body = answer.get("body", "").encode()
        self.send(status, body, headers)

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    folder = tempfile.mkdtemp(prefix="korvane-fake-service-")
    try:
        cert, key = make_certificate(folder)
        server = Server(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        print(json.dumps({"port": server.server_address[1], "cert": cert}), flush=True)
        # Stops when the test that started it goes away (its end of stdin closes) or on a signal.
        threading.Thread(target=lambda: (sys.stdin.read(), server.shutdown()), daemon=True).start()
        server.serve_forever()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    import signal
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))
    main()
