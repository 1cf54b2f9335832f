#!/usr/bin/env python3
"""The stock-photo sites, served on this machine for the browse tests.

A proxy on 127.0.0.1 that the hidden pages' browser context is pointed at: every
"CONNECT <host>:443" is answered by this program itself, which speaks TLS with the test
certificate and serves the pages of tests/fixtures/browse_site/ as if they were the sites.
Nothing leaves the machine, and nothing of the machine (hosts file, trust store) changes.

  browse_site.py --cert C --key K [--log F]   prints "PORT <n>" once it listens, then
                                    serves until it is killed; with --log, each host that a
                                    client asks to be connected to is written to F, a line each.

The image hosts answer every photo with a pixel, and a few addresses of their own for the
engine's photo fetch: /red.png (16 x 16 red), /slow.png (stops after its first bytes),
/huge.png (a PNG that never ends, without a length), /endless-head.png and /dribbled-head.png
(a head of header lines that never ends, sent fast or slowly), /huge-declared.png (a length of 100
MiB), /not-image (a page), /away (a redirect off the photo hosts), /plain (a redirect to
http), /hop (a redirect to /red.png on another image host) and /loop (a redirect to itself).
"""
import argparse
import pathlib
import socket
import ssl
import struct
import threading
import time
import urllib.parse
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "browse_site"
# A 1 x 1 transparent PNG for every photo.
PIXEL = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c6360000002000100e221bc330000000049454e44ae426082")


IMAGE_HOSTS = ("images.unsplash.com", "images.pexels.com", "cdn.pixabay.com")


def solid_png(width, height, rgb):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


RED = solid_png(16, 16, (255, 0, 0))


def answer(status, body, content_type="text/html; charset=utf-8", extra=()):
    head = [f"HTTP/1.1 {status}", f"Content-Type: {content_type}", f"Content-Length: {len(body)}",
            "Connection: close", *extra]
    return ("\r\n".join(head) + "\r\n\r\n").encode() + body


def send_photo(tls, name):
    """The image hosts' own addresses that are not one answer sent whole; False for others."""
    if name == "/slow.png":
        head = answer("200 OK", RED, "image/png")
        tls.sendall(head[:len(head) - len(RED) + 8])
        time.sleep(120)
    elif name in ("/endless-head.png", "/dribbled-head.png"):
        # A head that never ends: header lines as fast as they go, or one every half second.
        tls.sendall(b"HTTP/1.1 200 OK\r\n")
        line = b"X-Filler: " + b"x" * 8000 + b"\r\n"
        started = time.monotonic()
        while time.monotonic() - started < 120:
            tls.sendall(line if name == "/endless-head.png" else b"X-Filler: x\r\n")
            if name == "/dribbled-head.png":
                time.sleep(0.5)
    elif name in ("/huge.png", "/huge-declared.png"):
        length = "Content-Length: 104857600\r\n" if name == "/huge-declared.png" else ""
        tls.sendall(f"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n{length}Connection: close\r\n\r\n".encode())
        tls.sendall(RED[:16])
        block = b"\0" * 65536
        for _ in range(1024):  # 64 MiB, unless the client stops reading first
            tls.sendall(block)
    else:
        return False
    return True


def photo_for(host, name):
    if name == "/red.png":
        return answer("200 OK", RED, "image/png")
    if name == "/not-image":
        return answer("200 OK", b"<title>Photo</title>not a photo")
    redirects = {"/away": "https://example.com/red.png", "/plain": f"http://{host}/red.png",
                 "/hop": "https://images.pexels.com/red.png", "/loop": "/loop"}
    if name in redirects:
        return answer("302 Found", b"", extra=(f"Location: {redirects[name]}",))
    return answer("200 OK", PIXEL, "image/png")


def page_for(host, path):
    """The answer for one GET of the site."""
    parsed = urllib.parse.urlsplit(path)
    name = parsed.path
    if host.startswith("images.") or host in IMAGE_HOSTS:
        return photo_for(host, name)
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
        if method == "GET" and host in IMAGE_HOSTS and send_photo(tls, urllib.parse.urlsplit(path).path):
            return
        reply = page_for(host, path) if method == "GET" else answer("405 Method Not Allowed", b"")
        tls.sendall(reply)


LOG_LOCK = threading.Lock()


def serve(client, context, log):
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
        if log:
            with LOG_LOCK, open(log, "a", encoding="utf-8") as out:
                out.write(target.rsplit(":", 1)[0].lower() + "\n")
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
    parser.add_argument("--log")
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
            threading.Thread(target=serve, args=(client, context, options.log), daemon=True).start()

    accept_forever()


if __name__ == "__main__":
    main()
