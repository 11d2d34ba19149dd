"""Serves signed whitelist documents and static files from a folder over local HTTP.

Usage: whitelist_server.py [--silent] KEY.pem DOCUMENT.json [STATIC_DIR [PORT]]

DOCUMENT.json holds the payload; "$ORIGIN" in it becomes this server's origin with its dots
escaped. The signed document is served at /portmere.jws. The port (the system's choice
unless given) is printed on the first line of standard output, then "GET <path>" for each
request. With --silent every request is read and never answered: a server that hangs.
"""
import http.server
import json
import sys
import time

import jwt


def main():
    args = sys.argv[1:]
    silent = "--silent" in args
    if silent:
        args.remove("--silent")
    key_path, document_path = args[0], args[1]
    static_dir = args[2] if len(args) > 2 and args[2] else None
    port = int(args[3]) if len(args) > 3 else 0
    with open(key_path, "rb") as f:
        key = f.read()
    with open(document_path) as f:
        template = f.read()

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=static_dir or ".", **kwargs)

        def do_GET(self):
            print("GET %s" % self.path, flush=True)
            if silent:
                time.sleep(3600)
            elif self.path == "/portmere.jws":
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
    server.daemon_threads = True
    print(server.server_port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
