#!/usr/bin/env python3
"""A stand-in model service for an AI app's agent loop, speaking the small part of the
OpenAI Responses API (POST .../responses, streamed as server-sent events) that a coding agent
needs to call one tool and finish.

The first turn asks for a call of TOOL (an MCP server's tool as the app names it, "mcp__<server>"
then "." and the tool's name) with ARGUMENTS (JSON); the turn that brings that call's output
answers with a message that quotes it, and ends.
Every request body goes to LOG, one JSON object per line, so a test can see what the app sent.

Usage: model_standin.py LOG TOOL ARGUMENTS
Prints "listening <port>" once it serves on 127.0.0.1.
"""
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOG, TOOL, ARGUMENTS = sys.argv[1], sys.argv[2], sys.argv[3]


def sse(event, data):
    return f"event: {event}\ndata: {json.dumps(data)}\n\n".encode()


def find_tool(body):
    """The function call item's name and namespace for TOOL, or None when it is not offered."""
    space, _, name = TOOL.partition(".")
    for tool in body.get("tools") or []:
        # An app groups each MCP server's tools in a namespace; flat names join both parts.
        if tool.get("type") == "namespace" and tool.get("name") == space:
            if any(inner.get("name") == name for inner in tool.get("tools") or []):
                return name, space
        elif tool.get("name") == space + "__" + name:
            return tool["name"], None
    return None


def call_output(body):
    for item in body.get("input") or []:
        if isinstance(item, dict) and item.get("type") == "function_call_output":
            return item.get("output")
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        # Model lists and the like: none here.
        self.send_response(404)
        self.send_header("content-length", "0")
        self.end_headers()

    def do_POST(self):
        length = int(self.headers.get("content-length") or 0)
        raw = self.rfile.read(length)
        try:
            body = json.loads(raw or b"{}")
        except ValueError:
            body = {"unreadable": raw.decode("utf-8", "replace")}
        with open(LOG, "a") as log:
            log.write(json.dumps({"path": self.path, "body": body}) + "\n")
        if not self.path.endswith("/responses"):
            return self.do_GET()

        n = sum(1 for _ in open(LOG))
        response_id = f"resp_{n}"
        output = call_output(body)
        events = [sse("response.created", {"type": "response.created", "response": {"id": response_id}})]
        if output is None:
            found = find_tool(body)
            if not found:
                item = {"type": "message", "role": "assistant", "id": f"msg_{n}",
                        "content": [{"type": "output_text", "text": "no tool " + TOOL}]}
            else:
                name, space = found
                item = {"type": "function_call", "id": f"fc_{n}", "call_id": f"call_{n}",
                        "name": name, "arguments": ARGUMENTS}
                if space:
                    item["namespace"] = space
        else:
            text = output if isinstance(output, str) else json.dumps(output)
            item = {"type": "message", "role": "assistant", "id": f"msg_{n}",
                    "content": [{"type": "output_text", "text": "done: " + text}]}
        events.append(sse("response.output_item.done", {"type": "response.output_item.done", "item": item}))
        events.append(sse("response.completed", {
            "type": "response.completed",
            "response": {"id": response_id, "usage": {
                "input_tokens": 1, "input_tokens_details": None, "output_tokens": 1,
                "output_tokens_details": None, "total_tokens": 2}}}))
        payload = b"".join(events)
        self.send_response(200)
        self.send_header("content-type", "text/event-stream")
        self.send_header("content-length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(f"listening {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
