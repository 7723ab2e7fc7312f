#!/usr/bin/env python3
"""Stand-in for the culture and SKU look-up service, on 127.0.0.1 only.

  server.py --port-file FILE --log FILE --script FILE

Every request is appended to the log as one JSON line (method, target, headers, and
"epochMs", the time it arrived in milliseconds since the Unix epoch). The
answers come from the script, a JSON list of {"status": N, "body": "..."} or
{"close": true} (connection closed without an answer) or {"hang": true} (no answer at all
while the server runs), taken in order; the last one is
repeated once the list is used up.
"""
import argparse
import http.server
import json
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--script", required=True)
    args = parser.parse_args()
    with open(args.script, encoding="utf-8") as f:
        answers = json.load(f)
    lock = threading.Lock()
    state = {"next": 0}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def do_GET(self):
            arrived = int(time.time() * 1000)
            with lock:
                with open(args.log, "a", encoding="utf-8") as log:
                    log.write(json.dumps({"method": self.command, "target": self.path,
                                          "headers": dict(self.headers.items()),
                                          "epochMs": arrived}) + "\n")
                answer = answers[min(state["next"], len(answers) - 1)]
                state["next"] += 1
            if answer.get("hang"):
                time.sleep(3600)
                return
            if answer.get("close"):
                self.close_connection = True
                return
            body = answer.get("body", "").encode("utf-8")
            self.send_response(answer.get("status", 200))
            self.send_header("Content-Type", "application/json; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    import os
    os.replace(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
