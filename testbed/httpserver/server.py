#!/usr/bin/env python3
"""Test back end for the HTTP clients: a loopback HTTP/1.1 server with scripted answers.

Started on a free port of 127.0.0.1 (by run-with-server, or by an end-to-end test), which it
writes to the port file. Every request outside /_control/ is recorded (method, path with its
query, headers in order, body, client port, "epochMs": the time it arrived in milliseconds
since the Unix epoch) and answered from the script of its path (the last scripted answer
repeats), else with 200 "ok".

Control (JSON bodies):
  POST /_control/script  {"path": "/x", "responses": [answer, ...]}
  POST /_control/config  {"secret": "...", "appkey": "..."}   for the verification token
  POST /_control/reset   forget records and scripts; ends every stalled answer
  GET  /_control/requests  the records
  POST /_control/stop    end the server (and every stalled answer)
An answer: {"status": 200, "headers": [["Name", "value"], ...], "body": "text",
  "body_b64": "...", "chunked": false, "gzip": false (only when the request accepts gzip),
  "gzip_always": false, "no_length": false,
  "declared_length": n (announce more than is sent, then close), "delay": seconds,
  "close": true (close without an answer),
  "hang": true (the request is read and recorded, then nothing is sent: a back end that
    stalls before its headers),
  "stall_after_headers": true (the status line and the headers are sent, the Content-Length
    naming the body, then nothing: a back end that stalls after its headers)}
A stalled answer ("hang", "stall_after_headers") holds its connection open, sending
nothing, until the server is reset or stopped; then the connection is closed without
another byte.
Answers with status 1xx, 204 or 304, and answers to HEAD, are sent without their body,
as HTTP requires.
"""
import argparse
import base64
import datetime
import gzip
import hashlib
import http.server
import json
import os
import socketserver
import sys
import threading
import time

LOCK = threading.Lock()
# "release" is set, and replaced by a new event, at every reset; set for good at stop.
STATE = {"records": [], "scripts": {}, "config": {}, "release": threading.Event()}
SERVER = []


def release_stalled():
    """Ends every stalled answer so far (called with LOCK held)."""
    STATE["release"].set()
    STATE["release"] = threading.Event()


def stop_server():
    with LOCK:
        STATE["release"].set()
    SERVER[0].shutdown()


def expected_token(headers, method, body_text):
    """Recomputes the verification token from the request's own header values."""
    cfg = STATE["config"]
    secret = cfg.get("secret")
    if secret is None:
        return None
    names = {k.lower(): v for k, v in headers}
    try:
        date_part, time_part, ampm = names["requestdate"].split(" ")
        month, day, year = (int(x) for x in date_part.split("/"))
        hms, ms = time_part.split(".")
        hour, minute, second = (int(x) for x in hms.split(":"))
    except (KeyError, ValueError):
        return None
    if ampm == "PM":
        hour += 12
    time_text = "%04d/%02d/%02d %02d:%02d:%02d.%03d" % (year, month, day, hour, minute, second, int(ms))
    appkey = cfg.get("appkey", names.get("appkey", ""))
    text = (names.get("machinename", "") + time_text + names.get("ipaddress", "") + appkey + secret +
            method + body_text + "1")
    return base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode("ascii")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def _body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().strip().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline()
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or 0)
        return self.rfile.read(length) if length else b""

    def _json(self, status, value):
        data = json.dumps(value).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def _control(self, body):
        path = self.path.split("?")[0]
        with LOCK:
            if path == "/_control/requests":
                return self._json(200, STATE["records"])
            payload = json.loads(body.decode("utf-8") or "{}")
            if path == "/_control/script":
                STATE["scripts"][payload["path"]] = {"responses": payload["responses"], "next": 0}
            elif path == "/_control/config":
                STATE["config"].update(payload)
            elif path == "/_control/reset":
                STATE["records"].clear()
                STATE["scripts"].clear()
                release_stalled()
            elif path == "/_control/stop":
                threading.Thread(target=stop_server, daemon=True).start()
            else:
                return self._json(404, {"error": "unknown control"})
        return self._json(200, {"ok": True})

    def _stall(self, release):
        """Sends nothing more until the server is reset or stopped, then closes."""
        release.wait()
        self.close_connection = True

    def _answer_for(self, path):
        script = STATE["scripts"].get(path)
        if not script:
            return {"status": 200, "body": "ok"}
        responses = script["responses"]
        answer = responses[min(script["next"], len(responses) - 1)]
        script["next"] += 1
        return answer

    def _handle(self):
        arrived = int(time.time() * 1000)
        body = self._body()
        if self.path.startswith("/_control/"):
            return self._control(body)
        headers = list(self.headers.items())
        path = self.path.split("?")[0]
        try:
            body_text = body.decode("utf-8")
        except UnicodeDecodeError:
            body_text = ""
        with LOCK:
            record = {
                "index": len(STATE["records"]),
                "method": self.command,
                "path": self.path,
                "headers": headers,
                "body": body_text,
                "body_b64": base64.b64encode(body).decode("ascii"),
                "client_port": self.client_address[1],
                "token_expected": expected_token(headers, self.command, body_text),
                "epochMs": arrived,
            }
            STATE["records"].append(record)
            answer = dict(self._answer_for(path))
            release = STATE["release"]
        if answer.get("hang"):
            return self._stall(release)
        if answer.get("delay"):
            time.sleep(float(answer["delay"]))
        if answer.get("close"):
            self.close_connection = True
            return
        if "body_b64" in answer:
            data = base64.b64decode(answer["body_b64"])
        else:
            data = answer.get("body", "").encode("utf-8")
        status = int(answer.get("status", 200))
        self.send_response(status)
        for name, value in answer.get("headers", []):
            self.send_header(name, value)
        asked = "gzip" in self.headers.get("Accept-Encoding", "")
        if answer.get("gzip_always") or (answer.get("gzip") and asked):
            data = gzip.compress(data)
            self.send_header("Content-Encoding", "gzip")
        if status < 200 or status in (204, 304) or self.command == "HEAD":
            # These answers never carry a body: a client reads none, so bytes sent after
            # the headers would stay on the kept-alive connection and be taken for the
            # start of the next answer on it.
            if self.command == "HEAD":
                self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            return
        if answer.get("chunked"):
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for start in range(0, len(data), 7):
                part = data[start:start + 7]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            self.wfile.write(b"0\r\n\r\n")
            return
        if answer.get("no_length"):
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True
            return
        declared = answer.get("declared_length")
        self.send_header("Content-Length", str(declared if declared is not None else len(data)))
        self.end_headers()
        if answer.get("stall_after_headers"):
            return self._stall(release)
        self.wfile.write(data)
        if declared is not None and declared != len(data):
            self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = _handle


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that went away before its answer was read (a host ended while it waited)
        # is no fault of the server's: no traceback for it.
        if isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            return
        super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--lifetime", type=float, default=900.0)
    # Started detached (a Windows program under Wine starts it so): no launcher to outlive,
    # the server ends at /_control/stop or at the end of its lifetime.
    parser.add_argument("--detached", action="store_true")
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    SERVER.append(server)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, args.port_file)
    parent = os.getppid()
    deadline = time.time() + args.lifetime

    def watchdog():
        # Stops by itself when the launcher is gone or the lifetime is over.
        while time.time() < deadline and (args.detached or os.getppid() == parent):
            time.sleep(0.5)
        stop_server()

    threading.Thread(target=watchdog, daemon=True).start()
    server.serve_forever(poll_interval=0.2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
