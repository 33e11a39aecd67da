"""A loopback HTTPS release server for the updater's tests, and the test PKI and packages.

    python3 release_server.py pki FOLDER [--name test] [--host 127.0.0.1 ...]
    python3 release_server.py serve --root DIR --cert server.pem --key server.key [--port-file F]

serves DIR on 127.0.0.1 at a free port (written to the port file, else printed) with a few
extra paths that the tests need:

    /<file>                     the file, with Content-Length
    /chunked/<file>             the file with chunked encoding and no length
    /slow/<file>                the file with its length, sent in 64 KiB pieces 50 ms apart
    /redirect/<n>?to=<url>      302 to <url>
    /status/<code>              an empty answer with that status

Everything that the tests make (authority, server certificate, minisign keys, packages) is
made at test time with openssl, minisign and tarfile; nothing secret is kept.
"""

from __future__ import annotations

import argparse
import base64
import http.server
import io
import json
import os
import ssl
import subprocess
import tarfile
import threading
import time
import urllib.parse
from pathlib import Path


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root: Path = Path(".")
    log: list = []

    def log_message(self, fmt, *args):  # noqa: D401 - quiet server
        pass

    def _file(self, name: str) -> bytes | None:
        path = (self.root / name).resolve()
        if self.root.resolve() not in path.parents or not path.is_file():
            return None
        return path.read_bytes()

    def _send(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):  # noqa: N802 - http.server's name
        url = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(url.path).lstrip("/")
        type(self).log.append(self.path)
        if path.startswith("redirect/"):
            to = urllib.parse.parse_qs(url.query).get("to", [""])[0]
            self._send(302, b"", [("Location", to)])
            return
        if path.startswith("status/"):
            self._send(int(path.split("/", 1)[1]))
            return
        mode = "plain"
        for prefix in ("chunked/", "slow/"):
            if path.startswith(prefix):
                mode, path = prefix[:-1], path[len(prefix):]
        body = self._file(path)
        if body is None:
            self._send(404, b"not found")
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if mode == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(body), 65536):
                piece = body[i:i + 65536]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
            return
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if mode == "slow":
            for i in range(0, len(body), 65536):
                self.wfile.write(body[i:i + 65536])
                self.wfile.flush()
                time.sleep(0.05)
        else:
            self.wfile.write(body)


def serve(root: Path, cert: Path, key: Path):
    """Starts the server on a thread; answers (server, port, request log)."""
    handler = type("Handler", (_Handler,), {"root": Path(root), "log": []})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(str(cert), str(key))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.daemon_threads = True
    server.handle_error = lambda request, address: None  # clients that hang up on purpose
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, server.server_address[1], handler.log


def _run(argv, cwd=None):
    subprocess.run([str(a) for a in argv], cwd=cwd, check=True, capture_output=True)


def make_pki(folder: Path, name="test", hosts=None) -> dict:
    """A test authority and a server certificate that it signed, for 127.0.0.1 and localhost
    unless `hosts` names others."""
    folder.mkdir(parents=True, exist_ok=True)
    ca_key, ca_cert = folder / f"{name}-ca.key", folder / f"{name}-ca.pem"
    key, csr, cert = folder / f"{name}-server.key", folder / f"{name}-server.csr", folder / f"{name}-server.pem"
    ext = folder / f"{name}-server.ext"
    _run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_cert,
          "-days", "2", "-subj", f"/CN=Nimra {name} test authority",
          "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    _run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"])
    names = ",".join(f"IP:{h}" if h.replace(".", "").isdigit() else f"DNS:{h}" for h in hosts or ["127.0.0.1", "localhost"])
    ext.write_text(f"basicConstraints=CA:FALSE\nsubjectAltName={names}\nextendedKeyUsage=serverAuth\n")
    _run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
          "-out", cert, "-days", "2", "-extfile", ext])
    return {"ca": ca_cert, "cert": cert, "key": key}


def make_minisign_key(folder: Path, name="release") -> dict:
    """A throwaway minisign key pair; `setting` is the public key as the shell's settings hold it."""
    folder.mkdir(parents=True, exist_ok=True)
    pub, sec = folder / f"{name}.pub", folder / f"{name}.key"
    _run(["minisign", "-G", "-W", "-f", "-p", pub, "-s", sec])
    return {"pub": pub, "sec": sec, "setting": base64.b64encode(pub.read_bytes()).decode()}


def sign(key: dict, file: Path, legacy=False, trusted_comment=None) -> str:
    """Signs `file` with minisign; answers the signature file's text."""
    argv = ["minisign", "-S", "-s", key["sec"], "-m", file, "-x", f"{file}.minisig"]
    if legacy:
        argv.append("-l")
    if trusted_comment is not None:
        argv += ["-t", trusted_comment]
    _run(argv)
    return Path(f"{file}.minisig").read_text()


def make_package(path: Path, files: dict) -> Path:
    """A .tar.gz of {name: (bytes, mode)} at the archive's root."""
    with tarfile.open(path, "w:gz") as tar:
        for name, (data, mode) in files.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = mode
            info.mtime = int(time.time())
            tar.addfile(info, io.BytesIO(data))
    return path


def manifest(version: str, url: str, signature_text: str | None, notes="", pub_date="2025-03-01T12:00:00Z",
             target="linux-x86_64") -> str:
    entry = {"url": url}
    if signature_text is not None:
        entry["signature"] = base64.b64encode(signature_text.encode()).decode()
    return json.dumps({"version": version, "notes": notes, "pub_date": pub_date, "platforms": {target: entry}})


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="what", required=True)
    pki = sub.add_parser("pki", help="make a test authority and a server certificate")
    pki.add_argument("folder")
    pki.add_argument("--name", default="test")
    pki.add_argument("--host", action="append", help="names the certificate is for (default 127.0.0.1, localhost)")
    run = sub.add_parser("serve", help="serve a folder over https")
    run.add_argument("--root", required=True)
    run.add_argument("--cert", required=True)
    run.add_argument("--key", required=True)
    run.add_argument("--port-file")
    args = parser.parse_args()
    if args.what == "pki":
        make_pki(Path(args.folder), args.name, args.host)
        return
    server, port, _ = serve(Path(args.root), Path(args.cert), Path(args.key))
    if args.port_file:
        tmp = args.port_file + ".tmp"
        Path(tmp).write_text(str(port))
        os.replace(tmp, args.port_file)
    else:
        print(port, flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    server.shutdown()


if __name__ == "__main__":
    main()
