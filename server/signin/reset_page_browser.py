#!/usr/bin/python3
"""Drives Debian's headless Chromium through the reset page: opens the link, types the new
password twice, submits the form with Enter and prints the HTML of the page that follows.
Page scripts are switched off, so this also shows the page needs no JavaScript. The DevTools
protocol runs over a pipe (--remote-debugging-pipe), so no port is opened.

usage: reset_page_browser.py URL NEW_PASSWORD PROFILE_DIR
"""
import json
import os
import subprocess
import sys
import time


class Browser:
    def __init__(self, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        args = ["/usr/bin/chromium", "--headless=new", "--disable-gpu",
                "--user-data-dir=" + profile, "--remote-debugging-pipe",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--no-first-run", "--no-default-browser-check",
                "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        # Chromium reads commands on fd 3 and writes answers on fd 4.
        def remap():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)
        self.proc = subprocess.Popen(args, pass_fds=(3, 4), preexec_fn=remap,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def close(self):
        try:
            self.send("Browser.close")
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()

    def read_message(self, deadline):
        while b"\0" not in self.buffer:
            if time.time() > deadline:
                raise TimeoutError("no answer from Chromium")
            chunk = os.read(self.from_browser, 65536)
            if not chunk:
                raise EOFError("Chromium went away")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def send(self, method, params=None, session=None, timeout=20):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.time() + timeout
        while True:
            answer = self.read_message(deadline)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(method + ": " + json.dumps(answer["error"]))
                return answer.get("result", {})
            self.events.append(answer)

    def wait_event(self, method, session, timeout=20):
        deadline = time.time() + timeout
        while True:
            for i, event in enumerate(self.events):
                if event.get("method") == method and event.get("sessionId") == session:
                    del self.events[i]
                    return event
            self.events.append(self.read_message(deadline))


def main():
    url, password, profile = sys.argv[1:4]
    browser = Browser(profile)
    try:
        target = browser.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.send("Target.attachToTarget",
                               {"targetId": target, "flatten": True})["sessionId"]
        browser.send("Page.enable", session=session)
        browser.send("Emulation.setScriptExecutionDisabled", {"value": True}, session=session)
        browser.send("Page.navigate", {"url": url}, session=session)
        browser.wait_event("Page.loadEventFired", session)

        def node(selector):
            root = browser.send("DOM.getDocument", session=session)["root"]["nodeId"]
            found = browser.send("DOM.querySelector", {"nodeId": root, "selector": selector},
                                 session=session)["nodeId"]
            if not found:
                raise RuntimeError("no " + selector + " on the page")
            return found

        for selector in ("#password", "#confirm"):
            browser.send("DOM.focus", {"nodeId": node(selector)}, session=session)
            browser.send("Input.insertText", {"text": password}, session=session)
        # Enter in the last field submits the form, as a person would.
        for kind in ("keyDown", "keyUp"):
            browser.send("Input.dispatchKeyEvent",
                         {"type": kind, "key": "Enter", "code": "Enter", "text": "\r",
                          "windowsVirtualKeyCode": 13, "nativeVirtualKeyCode": 13},
                         session=session)
        browser.wait_event("Page.loadEventFired", session)
        html = browser.send("DOM.getOuterHTML", {"nodeId": node("html")}, session=session)
        print(html["outerHTML"])
    finally:
        browser.close()


if __name__ == "__main__":
    main()
