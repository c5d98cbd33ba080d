#!/usr/bin/env python3
"""Serves a page on 127.0.0.1 with the headers that shared memory needs, opens it in headless
chromium, and checks the text that a user sees in it (innerText): the <pre> of the chunks, which
must hold exactly the expected lines, and the status line, once the page's program has ended.

    web_page.py CHROMIUM PAGE_DIR EXPECTED_FILE WORK_DIR

The program runs after the page has loaded (its module fetched and compiled, its threads'
workers started), after the moment that --dump-dom shows, so the page is read through
chromium's DevTools protocol on a pipe (--remote-debugging-pipe: commands on its descriptor 3,
answers on 4, each a JSON text ended by a NUL), asked every 0.2 s for at most 60 s.
"""
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    # A page whose threads share memory must be cross-origin isolated.
    def end_headers(self):
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, *args):
        pass


class DevTools:
    def __init__(self, to_browser, from_browser):
        self.to_browser = to_browser
        self.from_browser = from_browser
        self.buffer = b""
        self.next_id = 0

    def call(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session is not None:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self.buffer:
                data = os.read(self.from_browser, 1 << 16)
                if not data:
                    raise RuntimeError("chromium closed its pipe")
                self.buffer += data
            text, self.buffer = self.buffer.split(b"\0", 1)
            answer = json.loads(text)
            if answer.get("id") == self.next_id:  # events and other answers pass
                if "error" in answer:
                    raise RuntimeError("%s: %s" % (method, answer["error"]))
                return answer["result"]


# What the user sees once the status line has changed from "Running…", else null.
SEEN = """(() => {
  const status = document.getElementById("status").innerText;
  return status.startsWith("Running") ? null
      : {chunks: document.getElementById("chunks").innerText, status: status,
         isolated: self.crossOriginIsolated};
})()"""


def main():
    chromium, page_dir, expected_file, work = sys.argv[1:5]
    with open(expected_file, encoding="utf-8") as f:
        expected = f.read()
    os.makedirs(work, exist_ok=True)
    commands_read, commands_write = os.pipe()
    answers_read, answers_write = os.pipe()
    seen = None
    with tempfile.TemporaryDirectory(dir=work) as profile:
        command = [chromium]
        # Its sandbox needs user namespaces that root is refused; only then without it.
        if os.geteuid() == 0:
            command.append("--no-sandbox")
        command += ["--disable-gpu", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync", "--no-first-run",
                    "--user-data-dir=" + profile, "--remote-debugging-pipe", "about:blank"]
        log = open(os.path.join(work, "chromium.log"), "w")
        browser = subprocess.Popen(
            command, stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=(3, 4),
            preexec_fn=lambda: (os.dup2(commands_read, 3), os.dup2(answers_write, 4)))
        os.close(commands_read)
        os.close(answers_write)
        # The server's thread starts after chromium has: a child is not forked from a process
        # with threads (preexec_fn).
        handler = lambda *a, **k: Handler(*a, directory=page_dir, **k)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        url = "http://127.0.0.1:%d/index.html" % server.server_address[1]
        try:
            tools = DevTools(commands_write, answers_read)
            target = tools.call("Target.createTarget", url=url)["targetId"]
            session = tools.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
            deadline = time.monotonic() + 60
            while seen is None and time.monotonic() < deadline:
                time.sleep(0.2)
                result = tools.call("Runtime.evaluate", session, expression=SEEN,
                                    returnByValue=True)
                seen = result["result"].get("value")
            tools.call("Browser.close")
            browser.wait(timeout=30)
        finally:
            if browser.poll() is None:
                browser.kill()
                browser.wait()
            server.shutdown()
    if seen is None:
        print("%s: the program did not end within 60 s" % url, file=sys.stderr)
        return 1
    print("%s shows:\n%s\n%s" % (url, seen["chunks"], seen["status"]))
    # innerText of a <pre> keeps its text; the last line's end may be left out.
    if not seen["isolated"]:
        print("the page was not cross-origin isolated: its headers did not reach it", file=sys.stderr)
        return 1
    if seen["chunks"].rstrip("\n") != expected.rstrip("\n"):
        print("the page's chunks are not the lines of %s:\n%s" % (expected_file, expected),
              file=sys.stderr)
        return 1
    if seen["status"] != "Ended with status 0.":
        print("the page's status line is not \"Ended with status 0.\"", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
