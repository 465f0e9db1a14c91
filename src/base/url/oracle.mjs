// Reference answers for the URL layer's oracle test, from Node's own WHATWG URL.
// Usage: node oracle.mjs IN.json OUT.json
//   IN:  { urls: [[input, base|null]], setters: [[href, name, value]],
//          forms: [[[name, value]...]], queries: [text] }
//   OUT: the same lists, each entry the answer (null where the URL does not parse).
import { readFileSync, writeFileSync } from "node:fs";

const request = JSON.parse(readFileSync(process.argv[2], "utf8"));

function parts(u) {
  return {
    href: u.href, protocol: u.protocol, username: u.username, password: u.password,
    host: u.host, hostname: u.hostname, port: u.port, pathname: u.pathname,
    search: u.search, hash: u.hash, origin: u.origin,
  };
}

function parse(input, base) {
  try {
    return parts(base === null ? new URL(input) : new URL(input, base));
  } catch {
    return null;
  }
}

function set(href, name, value) {
  const u = new URL(href);
  if (name === "append") u.searchParams.append(value[0], value[1]);
  else if (name === "params") u.search = new URLSearchParams(value).toString();
  else u[name] = value;
  return u.href;
}

writeFileSync(process.argv[3], JSON.stringify({
  urls: request.urls.map(([input, base]) => parse(input, base)),
  setters: request.setters.map(([href, name, value]) => set(href, name, value)),
  forms: request.forms.map((pairs) => new URLSearchParams(pairs).toString()),
  queries: request.queries.map((q) => [...new URLSearchParams(q)]),
}));
