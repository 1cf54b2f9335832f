// An HTTP front on 127.0.0.1 for MCP clients that speak streamable HTTP without our token,
// such as the MCP conformance suite. Two modes:
//
//   node mcp_http_adapter.mjs engine <engine port>
//     Forwards every request to the engine with `Authorization: Bearer $VOREL_MCP_TOKEN`
//     put in its place, and nothing else changed but the port in a Host or Origin that names
//     this adapter: method, path, other Hosts and Origins, session and protocol headers,
//     status and body pass both ways, and event streams flow as they come.
//
//   node mcp_http_adapter.mjs bridge <vorel executable> [<argument>...]
//     Serves /mcp itself in front of `vorel [<argument>...] mcp-stdio` children (VOREL_HOME
//     comes from this process's environment): each initialize without a session starts a child of its own
//     with a new Mcp-Session-Id; every POST body goes to that child's standard input as one
//     line; the line it writes with the same id is the HTTP answer; a POST without requests
//     gets 202; lines that are not answers (server notifications and requests) go to the
//     session's GET event stream, or wait for one. DELETE closes the child's input.
//
// Prints `LISTENING <port>` once it listens. Ends when its standard input ends, after the
// bridge children have had their input closed and have exited.
import http from 'node:http';
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';

const MAX_BODY = 16 * 1024 * 1024;
const MAX_LINE = 64 * 1024 * 1024;   // a rendered picture comes back base64 in one line
const MAX_SESSIONS = 100;
const MAX_WAITING_MESSAGES = 256;    // server messages kept for a stream not yet opened
const ANSWER_TIMEOUT_MS = 60_000;
const EXIT_GRACE_MS = 10_000;

const [mode, target, ...target_args] = process.argv.slice(2);
if (!['engine', 'bridge'].includes(mode) || !target) {
  process.stderr.write('usage: mcp_http_adapter.mjs engine <port> | bridge <vorel executable> [<argument>...]\n');
  process.exit(2);
}

const log = (text) => process.stderr.write(`mcp_http_adapter: ${text}\n`);

// ---- engine mode ------------------------------------------------------------------------

// Hop-by-hop headers belong to each connection, not to the message; Authorization is ours.
const HOP_BY_HOP = new Set(['connection', 'keep-alive', 'proxy-connection', 'transfer-encoding', 'upgrade', 'te',
  'trailer']);

function passed_headers(raw, drop) {
  const out = [];
  for (let i = 0; i + 1 < raw.length; i += 2) {
    const name = raw[i].toLowerCase();
    if (HOP_BY_HOP.has(name) || drop.has(name)) continue;
    out.push(raw[i], raw[i + 1]);
  }
  return out;
}

// The engine answers only at its own address, port included (its guard against DNS
// rebinding). A Host or Origin that names this adapter's port is the same address one hop
// earlier, so it gets the engine's port; every other name reaches the engine as it came,
// for the engine to judge.
function at_engine(value, own_port, engine_port) {
  const suffix = `:${own_port}`;
  return value.endsWith(suffix) ? `${value.slice(0, -suffix.length)}:${engine_port}` : value;
}

function engine_front(port, token) {
  return (req, res) => {
    const headers = passed_headers(req.rawHeaders, new Set(['authorization']));
    const own_port = req.socket.localPort;
    for (let i = 0; i < headers.length; i += 2)
      if (['host', 'origin'].includes(headers[i].toLowerCase())) headers[i + 1] = at_engine(headers[i + 1], own_port, port);
    headers.push('Authorization', `Bearer ${token}`);
    const upstream = http.request({
      host: '127.0.0.1', port, method: req.method, path: req.url, headers, setHost: false, agent: false,
    });
    upstream.on('response', (answer) => {
      res.writeHead(answer.statusCode, answer.statusMessage, passed_headers(answer.rawHeaders, new Set()));
      res.flushHeaders();   // an event stream's headers go out before its first event
      answer.pipe(res);
      answer.on('error', () => res.destroy());
    });
    upstream.on('error', (e) => {
      if (res.headersSent) return res.destroy();
      res.writeHead(502, { 'Content-Type': 'text/plain; charset=utf-8' });
      res.end(`the engine cannot be reached: ${e.message}\n`);
    });
    // A client that goes away takes its request with it, above all an open GET stream.
    res.on('close', () => upstream.destroy());
    req.pipe(upstream);
  };
}

// ---- bridge mode ------------------------------------------------------------------------

const sessions = new Map();   // Mcp-Session-Id -> Session
const children = new Set();   // every child not yet exited, sessions ended or not

function rpc_error(id, code, message) {
  return JSON.stringify({ jsonrpc: '2.0', id, error: { code, message } });
}

function answer_json(res, status, body, session_id) {
  const headers = { 'Content-Type': 'application/json' };
  if (session_id) headers['Mcp-Session-Id'] = session_id;
  res.writeHead(status, headers);
  res.end(body);
}

function answer_text(res, status, text, more = {}) {
  res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', ...more });
  res.end(`${text}\n`);
}

// 1 and "1" are different ids.
const id_key = (id) => JSON.stringify(id);

function is_request(m) {
  return m !== null && typeof m === 'object' && !Array.isArray(m) && typeof m.method === 'string' && 'id' in m;
}

// The ids of the requests in a message (one, or a batch); none for notifications, answers
// to the server and bodies that are not JSON.
function request_ids(message) {
  if (Array.isArray(message)) return message.filter(is_request).map((m) => m.id);
  return is_request(message) ? [message.id] : [];
}

function parse(bytes) {
  try {
    return JSON.parse(bytes.toString('utf8'));
  } catch {
    return undefined;
  }
}

class Session {
  constructor(id, vorel, args) {
    this.id = id;
    this.waiting = new Map();   // id key -> Waiter (a batch's waiter under each of its ids)
    this.stream = null;         // the open GET event stream
    this.held = [];             // server messages for a stream not yet open
    this.child = spawn(vorel, [...args, 'mcp-stdio'], { stdio: ['pipe', 'pipe', 'inherit'] });
    children.add(this.child);
    this.child.stdin.on('error', () => {});   // a child that has gone: its exit says so
    this.child.on('error', (e) => log(`session ${id}: cannot run the bridge: ${e.message}`));
    this.child.on('close', (code, signal) => this.exited(code, signal));
    this.#read_lines();
  }

  #read_lines() {
    let parts = [];
    let size = 0;
    this.child.stdout.on('data', (chunk) => {
      let start = 0;
      for (let nl = chunk.indexOf(10); nl >= 0; nl = chunk.indexOf(10, start)) {
        parts.push(chunk.subarray(start, nl));
        this.line(Buffer.concat(parts));
        parts = [];
        size = 0;
        start = nl + 1;
      }
      if (start < chunk.length) {
        parts.push(chunk.subarray(start));
        size += chunk.length - start;
        if (size > MAX_LINE) {
          log(`session ${this.id}: the bridge wrote a line of more than ${MAX_LINE} bytes; ending it`);
          parts = [];
          size = 0;
          this.child.kill('SIGKILL');
        }
      }
    });
  }

  // One line from the bridge: the answer someone waits for, or a message for the stream.
  line(bytes) {
    const message = parse(bytes);
    if (message === undefined) return log(`session ${this.id}: the bridge wrote a line that is not JSON`);
    const server_message = typeof message === 'object' && message !== null && !Array.isArray(message) &&
      typeof message.method === 'string';
    if (server_message) return this.to_stream(bytes);
    const answers = Array.isArray(message) ? message : [message];
    const waiter = answers.map((a) => a && this.waiting.get(id_key(a.id))).find((w) => w);
    if (!waiter) return log(`session ${this.id}: an answer that nobody waits for: ${bytes.toString('utf8', 0, 200)}`);
    this.settle(waiter, 200, bytes);
  }

  to_stream(bytes) {
    if (this.stream) return this.stream.write(`event: message\ndata: ${bytes.toString('utf8')}\n\n`);
    if (this.held.length >= MAX_WAITING_MESSAGES) this.held.shift();
    this.held.push(bytes);
  }

  open_stream(res) {
    res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache', 'Mcp-Session-Id': this.id });
    res.flushHeaders();
    this.stream = res;
    res.on('close', () => {
      if (this.stream === res) this.stream = null;
    });
    for (const bytes of this.held.splice(0)) this.to_stream(bytes);
  }

  // Sends one message to the bridge; `res` gets its answer, or 202 when it asks nothing.
  send(body, message, res) {
    const ids = request_ids(message);
    if (ids.some((id) => this.waiting.has(id_key(id))))
      return answer_json(res, 400, rpc_error(null, -32600, 'a request with this id still waits for its answer'), this.id);
    // JSON allows a line break only as whitespace between tokens, so a space in its place
    // keeps the message as it was and makes it one line.
    const line = Buffer.from(body);
    for (let i = 0; i < line.length; ++i) if (line[i] === 10 || line[i] === 13) line[i] = 32;
    this.child.stdin.write(Buffer.concat([line, Buffer.from('\n')]));
    if (ids.length === 0) return answer_text(res, 202, 'accepted', { 'Mcp-Session-Id': this.id });
    const waiter = { res, keys: ids.map(id_key), first_id: ids.length === 1 && !Array.isArray(message) ? ids[0] : null };
    waiter.timer = setTimeout(() => this.settle(waiter, 504, rpc_error(waiter.first_id, -32000,
      `the bridge gave no answer within ${ANSWER_TIMEOUT_MS / 1000} s`)), ANSWER_TIMEOUT_MS);
    for (const key of waiter.keys) this.waiting.set(key, waiter);
    res.on('close', () => this.forget(waiter));
  }

  settle(waiter, status, body) {
    this.forget(waiter);
    if (!waiter.res.writableEnded) answer_json(waiter.res, status, body, this.id);
  }

  forget(waiter) {
    clearTimeout(waiter.timer);
    for (const key of waiter.keys) if (this.waiting.get(key) === waiter) this.waiting.delete(key);
  }

  // The client is done with the session: the bridge finishes what it has and ends.
  end() {
    sessions.delete(this.id);
    this.child.stdin.end();
    if (this.stream) this.stream.end();
  }

  exited(code, signal) {
    children.delete(this.child);
    if (sessions.get(this.id) === this) {
      sessions.delete(this.id);
      log(`session ${this.id}: the bridge ended by itself (${signal ? `signal ${signal}` : `exit code ${code}`})`);
    }
    for (const waiter of new Set(this.waiting.values()))
      this.settle(waiter, 502, rpc_error(waiter.first_id, -32000, 'the bridge ended before it answered'));
    if (this.stream) this.stream.end();
  }
}

function read_body(req, res, then) {
  const parts = [];
  let size = 0;
  req.on('data', (chunk) => {
    size += chunk.length;
    if (size > MAX_BODY) {
      answer_text(res, 413, `a message may have at most ${MAX_BODY} bytes`, { Connection: 'close' });
      req.destroy();
    } else {
      parts.push(chunk);
    }
  });
  req.on('end', () => {
    if (size <= MAX_BODY) then(Buffer.concat(parts));
  });
}

function bridge_front(vorel, args) {
  return (req, res) => {
    const path = req.url.split('?')[0];
    if (path !== '/mcp') return answer_text(res, 404, 'not found');
    const session_id = req.headers['mcp-session-id'];
    const session = session_id === undefined ? undefined : sessions.get(session_id);
    const known = () => {
      if (session_id === undefined) answer_json(res, 400, rpc_error(null, -32000, 'Mcp-Session-Id is required'));
      else if (!session) answer_json(res, 404, rpc_error(null, -32001, 'no such session'));
      return session !== undefined;
    };
    if (req.method === 'POST') {
      return read_body(req, res, (body) => {
        const message = parse(body);
        const initialize = is_request(message) && message.method === 'initialize';
        if (initialize && session_id === undefined) {
          if (sessions.size >= MAX_SESSIONS)
            return answer_json(res, 503, rpc_error(message.id, -32000, `at most ${MAX_SESSIONS} sessions at once`));
          const fresh = new Session(randomUUID(), vorel, args);
          sessions.set(fresh.id, fresh);
          return fresh.send(body, message, res);
        }
        if (known()) session.send(body, message, res);
      });
    }
    if (req.method === 'GET') {
      if (!known()) return;
      if (!(req.headers.accept ?? '').includes('text/event-stream'))
        return answer_text(res, 406, 'a GET here opens an event stream: Accept must allow text/event-stream');
      if (session.stream) return answer_text(res, 409, 'this session already has an open event stream');
      return session.open_stream(res);
    }
    if (req.method === 'DELETE') {
      if (!known()) return;
      session.end();
      return answer_text(res, 200, 'session ended');
    }
    answer_text(res, 405, 'only GET, POST and DELETE are served here', { Allow: 'GET, POST, DELETE' });
  };
}

// ---- start and end ----------------------------------------------------------------------

const token = process.env.VOREL_MCP_TOKEN ?? '';
if (mode === 'engine' && !token) {
  process.stderr.write('mcp_http_adapter: VOREL_MCP_TOKEN is not set\n');
  process.exit(2);
}
const server = http.createServer(mode === 'engine' ? engine_front(Number(target), token) : bridge_front(target, target_args));
server.on('clientError', (_e, socket) => socket.destroy());
server.listen(0, '127.0.0.1', () => process.stdout.write(`LISTENING ${server.address().port}\n`));

function shut_down() {
  server.close();
  for (const session of [...sessions.values()]) session.end();
  server.closeAllConnections();
  const done = () => process.exit(0);
  if (children.size === 0) return done();
  const grace = setTimeout(() => {
    log(`${children.size} bridge(s) still running ${EXIT_GRACE_MS / 1000} s after their input ended; killing them`);
    for (const child of children) child.kill('SIGKILL');
    done();
  }, EXIT_GRACE_MS);
  for (const child of children)
    child.on('close', () => {
      if (children.size === 0) {
        clearTimeout(grace);
        done();
      }
    });
}
process.stdin.on('end', shut_down);
process.stdin.on('error', shut_down);
process.stdin.resume();
