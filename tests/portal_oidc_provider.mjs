// A standard OpenID provider (npm oidc-provider) serving the account host's sign-in routes on
// loopback over TLS, for the account-service client's tests. Requests under /api/mobile/ are
// passed on to the test's fake account service, so one host serves both, as in production.
//
//   node portal_oidc_provider.mjs --issuer https://account.suite.test --cert leaf.pem
//        --key leaf.key --ca ca.pem --api-port 41234 [--no-rotation]
//
// Prints "listening <port> <control port>" once both servers listen, and "revoke <status>" after
// each answer of the revocation route. The control server
// (plain HTTP on 127.0.0.1) moves the provider's clock: GET /advance?seconds=N answers 204.
import { generateKeyPairSync, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { parseArgs } from 'node:util';

import Provider, { errors } from 'oidc-provider';

const { values: args } = parseArgs({
  options: {
    issuer: { type: 'string' },
    cert: { type: 'string' },
    key: { type: 'string' },
    ca: { type: 'string' },
    'api-port': { type: 'string' },
    'no-rotation': { type: 'boolean', default: false },
  },
});

// The provider reads the time through Date.now (token lifetimes, expiries); the control server
// shifts it so that a test can let a code expire without waiting.
let offsetMs = 0;
const realNow = Date.now.bind(Date);
Date.now = () => realNow() + offsetMs;

const issuer = args.issuer;
const resource = `${issuer}/mobile`;
const { host: issuerHost } = new URL(issuer);
const ca = readFileSync(args.ca);
const rotate = !args['no-rotation'];

const signingKey = generateKeyPairSync('rsa', { modulusLength: 2048 }).privateKey.export({ format: 'jwk' });

const provider = new Provider(issuer, {
  clients: [{
    client_id: 'morvelin-mobile',
    application_type: 'native',
    token_endpoint_auth_method: 'none',
    grant_types: ['authorization_code', 'refresh_token'],
    response_types: ['code'],
    // A native client's loopback redirect matches on any port.
    redirect_uris: ['http://127.0.0.1/mobile/callback'],
  }],
  routes: {
    authorization: '/api/auth/oauth2/authorize',
    token: '/api/auth/oauth2/token',
    revocation: '/api/auth/oauth2/revoke',
  },
  scopes: ['openid', 'offline_access', 'morvelin:mobile'],
  claims: { openid: ['sub'], profile: ['name'], email: ['email'] },
  pkce: { required: () => true, methods: ['S256'] },
  features: {
    devInteractions: { enabled: true },
    revocation: { enabled: true },
    resourceIndicators: {
      enabled: true,
      defaultResource: () => resource,
      useGrantedResource: () => true,
      getResourceServerInfo: (ctx, indicator) => {
        if (indicator !== resource) throw new errors.InvalidTarget();
        return { scope: 'morvelin:mobile', audience: resource, accessTokenTTL: 600, accessTokenFormat: 'jwt' };
      },
    },
  },
  // A public native client gets a refresh token without asking for consent to offline access,
  // and it outlives the browser session.
  issueRefreshToken: (ctx, client) => client.grantTypeAllowed('refresh_token'),
  expiresWithSession: () => false,
  rotateRefreshToken: rotate,
  ttl: { AuthorizationCode: 60, AccessToken: 600, IdToken: 600, RefreshToken: 86400 },
  jwks: { keys: [{ ...signingKey, kid: 'test-key', use: 'sig', alg: 'RS256' }] },
  cookies: { keys: [randomBytes(32).toString('base64url')] },
  findAccount: (ctx, sub) => ({ accountId: sub, claims: () => ({ sub, name: 'Ana Lima', email: 'ana@example.test' }) }),
});
provider.proxy = false;

// Without rotation the provider would send the same refresh token back; a provider that does not
// rotate may as well leave it out (RFC 6749 section 6), and this one does.
if (!rotate) {
  provider.use(async (ctx, next) => {
    await next();
    if (ctx.path === '/api/auth/oauth2/token' && ctx.body && typeof ctx.body === 'object'
        && ctx.oidc?.params?.grant_type === 'refresh_token') {
      delete ctx.body.refresh_token;
    }
  });
}

const callback = provider.callback();

// One request of the fake account service's API, passed on over TLS under the account host.
function forward(req, res) {
  const upstream = https.request({
    host: '127.0.0.1',
    port: Number(args['api-port']),
    servername: issuerHost,
    ca,
    method: req.method,
    path: req.url,
    headers: { ...req.headers, host: issuerHost },
  }, (reply) => {
    res.writeHead(reply.statusCode, reply.headers);
    reply.pipe(res);
  });
  upstream.on('error', () => { res.writeHead(502); res.end(); });
  req.pipe(upstream);
}

const server = https.createServer({
  cert: readFileSync(args.cert),
  key: readFileSync(args.key),
}, (req, res) => {
  if (req.url.startsWith('/api/mobile/')) return forward(req, res);
  if (req.url === '/api/auth/oauth2/revoke') {
    res.on('finish', () => process.stdout.write(`revoke ${res.statusCode}\n`));
  }
  return callback(req, res);
});

const control = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  const advance = url.pathname === '/advance';
  if (advance) offsetMs += Number(url.searchParams.get('seconds')) * 1000;
  res.writeHead(advance ? 204 : 404, { connection: 'close' });
  res.end();
});

const listening = (s) => new Promise((resolve) => { s.listen(0, '127.0.0.1', resolve); });
await Promise.all([listening(server), listening(control)]);
process.stdout.write(`listening ${server.address().port} ${control.address().port}\n`);
