"""Serves signed whitelist documents and static files from a folder over local HTTP.

Usage: whitelist_server.py KEY.pem DOCUMENT.json [STATIC_DIR [PORT]]

DOCUMENT.json holds the payload; "$ORIGIN" in it becomes this server's origin with its dots
escaped. The signed document is served at /portmere.jws. The port (the system's choice
unless given) is printed on the first line of standard output.
"""
import http.server
import json
import sys

import jwt


def main():
    key_path, document_path = sys.argv[1], sys.argv[2]
    static_dir = sys.argv[3] if len(sys.argv) > 3 else None
    port = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    with open(key_path, "rb") as f:
        key = f.read()
    with open(document_path) as f:
        template = f.read()

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=static_dir or ".", **kwargs)

        def do_GET(self):
            if self.path == "/portmere.jws":
                origin = "http://127\\\\.0\\\\.0\\\\.1:%d" % self.server.server_port
                payload = json.loads(template.replace("$ORIGIN", origin))
                body = jwt.encode(payload, key, algorithm="RS256").encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/jose")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            elif static_dir:
                super().do_GET()
            else:
                self.send_error(404)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    print(server.server_port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
