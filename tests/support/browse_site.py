#!/usr/bin/env python3
"""The stock-photo sites, served on this machine for the browse tests.

A proxy on 127.0.0.1 that the hidden pages' browser context is pointed at: every
"CONNECT <host>:443" is answered by this program itself, which speaks TLS with the test
certificate and serves the pages of tests/fixtures/browse_site/ as if they were the sites.
Nothing leaves the machine, and nothing of the machine (hosts file, trust store) changes.

  browse_site.py --cert C --key K   prints "PORT <n>" once it listens, then serves until
                                    it is killed.
"""
import argparse
import pathlib
import socket
import ssl
import threading
import urllib.parse

ROOT = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "browse_site"
# A 1 x 1 transparent PNG for every photo.
PIXEL = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c6360000002000100e221bc330000000049454e44ae426082")


def answer(status, body, content_type="text/html; charset=utf-8", extra=()):
    head = [f"HTTP/1.1 {status}", f"Content-Type: {content_type}", f"Content-Length: {len(body)}",
            "Connection: close", *extra]
    return ("\r\n".join(head) + "\r\n\r\n").encode() + body


def page_for(host, path):
    """The answer for one GET of the site."""
    parsed = urllib.parse.urlsplit(path)
    name = parsed.path
    if host.startswith("images."):
        return answer("200 OK", PIXEL, "image/png")
    if name == "/redirect":
        return answer("302 Found", b"", extra=("Location: /title.html",))
    if name == "/download":
        return answer("200 OK", b"\0" * 64, "application/octet-stream",
                      extra=('Content-Disposition: attachment; filename="x.bin"',))
    # Search pages of the three sites all show the tiles page.
    if name.startswith(("/s/photos/", "/search/", "/images/search/")):
        name = "/search.html"
    file = (ROOT / name.lstrip("/")).resolve()
    if ROOT not in file.parents or not file.is_file():
        return answer("404 Not Found", b"<title>Not found</title>not found")
    return answer("200 OK", file.read_bytes())


def read_head(stream):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = stream.recv(4096)
        if not chunk:
            return None
        data += chunk
        if len(data) > 65536:
            return None
    return data.split(b"\r\n\r\n", 1)[0].decode("latin-1")


def serve_tunnel(client, host, context):
    with context.wrap_socket(client, server_side=True) as tls:
        head = read_head(tls)
        if head is None:
            return
        method, path, _ = head.split("\r\n", 1)[0].split(" ", 2)
        reply = page_for(host, path) if method == "GET" else answer("405 Method Not Allowed", b"")
        tls.sendall(reply)


def serve(client, context):
    try:
        client.settimeout(30)
        head = read_head(client)
        if head is None:
            return
        request_line = head.split("\r\n", 1)[0]
        method, target, _ = request_line.split(" ", 2)
        if method != "CONNECT":
            # Plain http never reaches the sites.
            client.sendall(answer("403 Forbidden", b""))
            return
        client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        serve_tunnel(client, target.rsplit(":", 1)[0].lower(), context)
    except (OSError, ssl.SSLError, ValueError):
        pass
    finally:
        client.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    options = parser.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print(f"PORT {listener.getsockname()[1]}", flush=True)

    def accept_forever():
        while True:
            client, _ = listener.accept()
            threading.Thread(target=serve, args=(client, context), daemon=True).start()

    accept_forever()


if __name__ == "__main__":
    main()
