#!/usr/bin/python3
"""Test peer for the HTTP client. Prints its port on the first line of stdout, then serves.

  http_peer.py serve DIR [CERT KEY]      files of DIR over HTTP, or HTTPS with CERT and KEY
  http_peer.py raw FILE [RECORD]         answers every request with the bytes of FILE in one
                                         write and closes; RECORD receives the last request
  http_peer.py reset FILE                sends FILE, then resets the connection
  http_peer.py silent                    accepts and never answers
  http_peer.py endless                   a 200 response whose body never ends
"""
import fcntl
import functools
import http.server
import socket
import ssl
import struct
import sys
import termios
import threading
import time


def listen():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    return server


def announce(port):
    sys.stdout.write("%d\n" % port)
    sys.stdout.flush()


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def serve_files(directory, cert=None, key=None):
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    handler = functools.partial(Quiet, directory=directory)
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
    announce(httpd.server_address[1])
    httpd.serve_forever()


def wait_delivered(conn, seconds=10):
    """Waits until the other end has acknowledged every byte sent on conn."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        unacknowledged = fcntl.ioctl(conn.fileno(), termios.TIOCOUTQ, struct.pack("i", 0))
        if struct.unpack("i", unacknowledged)[0] == 0:
            return
        time.sleep(0.01)


def each_connection(server, handle):
    while True:
        conn, _ = server.accept()
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


def main():
    mode = sys.argv[1]
    if mode == "serve":
        return serve_files(*sys.argv[2:])
    server = listen()
    announce(server.getsockname()[1])
    held = []

    def raw(conn):
        request = read_request(conn)
        if len(sys.argv) > 3:
            with open(sys.argv[3], "wb") as out:
                out.write(request)
        with open(sys.argv[2], "rb") as f:
            conn.sendall(f.read())
        if mode == "reset":
            wait_delivered(conn)  # a reset drops what was not yet sent
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()

    def silent(conn):
        held.append(conn)

    def endless(conn):
        read_request(conn)
        try:
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n")
            while True:
                conn.sendall(b"x" * 65536)
        except OSError:
            conn.close()

    handlers = {"raw": raw, "reset": raw, "silent": silent, "endless": endless}
    each_connection(server, handlers[mode])


if __name__ == "__main__":
    main()
