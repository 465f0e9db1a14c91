// Plays the user's browser through the OpenID provider's own sign-in and consent pages: follows
// redirects with a cookie jar, fills and posts each page's form, and at last follows the
// provider's redirect to the loopback address.
//
//   node portal_oidc_browser.mjs --ca ca.pem --port 41234 [--state other] AUTHORIZE_URL
//
// The provider's host is reached on 127.0.0.1:--port over TLS. With --state, the state of the
// final redirect is replaced first (a redirect that is not the answer to this sign-in). Prints
// "callback <status>" after the loopback's answer and ends with 0; anything else ends with 1.
import { readFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { parseArgs } from 'node:util';

const { values: args, positionals } = parseArgs({
  options: { ca: { type: 'string' }, port: { type: 'string' }, state: { type: 'string' } },
  allowPositionals: true,
});
const ca = readFileSync(args.ca);
const providerHost = new URL(positionals[0]).hostname;

// Cookies of the provider's host, by name and path.
const jar = new Map();

function keep(setCookies) {
  for (const line of setCookies ?? []) {
    const [pair, ...attributes] = line.split(';').map((s) => s.trim());
    const eq = pair.indexOf('=');
    const name = pair.slice(0, eq);
    let path = '/';
    let gone = false;
    for (const a of attributes) {
      const [k, v = ''] = a.split('=');
      if (k.toLowerCase() === 'path') path = v;
      if (k.toLowerCase() === 'max-age' && Number(v) <= 0) gone = true;
      if (k.toLowerCase() === 'expires' && Date.parse(v) <= Date.now()) gone = true;
    }
    const key = `${name}\n${path}`;
    if (gone) jar.delete(key);
    else jar.set(key, { name, path, value: pair.slice(eq + 1) });
  }
}

function cookieHeader(pathname) {
  return [...jar.values()]
    .filter((c) => pathname === c.path || pathname.startsWith(c.path.endsWith('/') ? c.path : `${c.path}/`))
    .map((c) => `${c.name}=${c.value}`)
    .join('; ');
}

function fetchOnce(url, method = 'GET', body = undefined) {
  const toProvider = url.hostname === providerHost;
  const headers = { host: url.host };
  if (toProvider) {
    const cookies = cookieHeader(url.pathname);
    if (cookies) headers.cookie = cookies;
  }
  if (body !== undefined) {
    headers['content-type'] = 'application/x-www-form-urlencoded';
    headers['content-length'] = Buffer.byteLength(body);
  }
  const options = { method, path: url.pathname + url.search, headers };
  const request = toProvider
    ? https.request({ ...options, host: '127.0.0.1', port: Number(args.port), servername: providerHost, ca })
    : http.request({ ...options, host: url.hostname, port: url.port });
  return new Promise((resolve, reject) => {
    request.on('error', reject);
    request.on('response', (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { text += chunk; });
      res.on('end', () => {
        if (toProvider) keep(res.headers['set-cookie']);
        resolve({ status: res.statusCode, location: res.headers.location, text });
      });
    });
    request.end(body);
  });
}

const unescape = (s) => s.replace(/&amp;/g, '&').replace(/&quot;/g, '"').replace(/&#39;/g, "'")
  .replace(/&lt;/g, '<').replace(/&gt;/g, '>');

// The page's form as a user would send it: its hidden fields, a login and a password.
function formOf(page, base) {
  const form = /<form[^>]*action="([^"]*)"[^>]*>([\s\S]*?)<\/form>/.exec(page);
  if (!form) return undefined;
  const fields = new URLSearchParams();
  for (const input of form[2].matchAll(/<input([^>]*)>/g)) {
    const name = /name="([^"]*)"/.exec(input[1])?.[1];
    const value = /value="([^"]*)"/.exec(input[1])?.[1] ?? '';
    if (name === 'login') fields.set(name, 'user-1');
    else if (name === 'password') fields.set(name, 'any password');
    else if (name) fields.set(name, unescape(value));
  }
  return { action: new URL(unescape(form[1]), base), body: fields.toString() };
}

let url = new URL(positionals[0]);
let method = 'GET';
let body;
for (let step = 0; step < 20; step += 1) {
  if (url.hostname !== providerHost) {
    if (args.state !== undefined) url.searchParams.set('state', args.state);
    const answer = await fetchOnce(url);
    process.stdout.write(`callback ${answer.status}\n`);
    process.exit(0);
  }
  const answer = await fetchOnce(url, method, body);
  if (answer.status >= 300 && answer.status < 400 && answer.location) {
    url = new URL(answer.location, url);
    method = 'GET';
    body = undefined;
    continue;
  }
  const form = answer.status === 200 ? formOf(answer.text, url) : undefined;
  if (!form) {
    process.stderr.write(`${method} ${url.pathname}: ${answer.status}\n${answer.text}\n`);
    process.exit(1);
  }
  url = form.action;
  method = 'POST';
  body = form.body;
}
process.stderr.write('too many steps\n');
process.exit(1);
