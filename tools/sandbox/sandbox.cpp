// sandbox: the suite's services on loopback, for running the application on a machine that has
// none of them. It is made of the fakes that the tests use, each behind its real host names:
//
//   sandbox --dir build/sandbox/state [--release VERSION [--release-bundle FOLDER]]
//
// The directory keeps the sandbox's certificate authority and its release signing key (both made
// on the first start, reused after) and, while the sandbox runs, the files that a sandbox build of the application reads at its
// start (config/sandbox.h): "hosts" (one "host port" a line), "proxy" (the CONNECT proxy's
// address for the web views) and "leaf-<port>.pem" (each server's certificate). The line
// "sandbox ready" on standard output says that every file is in place. SIGINT or SIGTERM ends it;
// the hosts file goes with it, and "requests.log" keeps the requests it received.
//
// The update host answers that there is no release (204), unless --release names a version: then
// its manifest announces that version, with an archive signed by the sandbox's key (release.h)
// that holds the files of FOLDER or, by default, an executable that only names its version.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/crypto/pkce.h"
#include "base/json/json.h"
#include "base/url/form.h"
#include "config/config.h"
#include "release.h"
#include "suite/registry.h"
#include "support/connect_proxy.h"
#include "support/fake_account.h"
#include "support/fake_lorvek.h"
#include "support/fake_storage.h"
#include "support/http_server.h"
#include "support/test_ca.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::HttpServer;
using test_support::Reply;
using test_support::ServerRequest;

constexpr std::string_view kUserName = "Ana Lima";
constexpr std::string_view kUserEmail = "ana@example.test";

std::string host_of(std::string_view origin) {
  auto rest = origin.substr(origin.find("://") + 3);
  return std::string(rest.substr(0, rest.find(':')));
}

// Replaces the characters that have a meaning in HTML, both kinds of quotes included, so the
// result fits in element text and in a quoted attribute. Apply it once: a second pass would turn
// "&lt;" into "&amp;lt;".
std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Wraps a body in the common HTML frame. The title is escaped here, twice used and once given, but
// the body goes in as it is, since it holds markup: callers must escape every variable text that
// they put in it.
Reply page(std::string_view title, std::string_view body) {
  std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + escape(title) +
                     "</title><style>body{font-family:sans-serif;max-width:46rem;margin:3rem auto;"
                     "padding:0 1rem}button{font-size:1rem;padding:.5rem 1.5rem}"
                     "td,th{padding:.3rem .6rem;text-align:left}</style></head><body><h1>" +
                     escape(title) + "</h1>" + std::string(body) + "</body></html>";
  return Reply::text(200, std::move(html), "text/html; charset=utf-8");
}

// A page with one button that posts back to `action` (the same address: the query rides along).
Reply approval_page(std::string_view title, std::string_view text, std::string_view action,
                    std::string_view button) {
  // The action holds a query, so it is escaped like any text: "?a=1&b=2" is written
  // "?a=1&amp;b=2", and the browser turns it back before it posts.
  return page(title, "<p>" + escape(text) + "</p><form method=\"post\" action=\"" + escape(action) +
                         "\"><button id=\"approve\" type=\"submit\">" + escape(button) +
                         "</button></form>");
}

// Gives the first value when a name is repeated, and an empty string when it is absent, so a
// caller can't tell a missing parameter from an empty one.
std::string lookup(const base::url::FormPairs& pairs, std::string_view name) {
  for (const auto& [k, v] : pairs)
    if (k == name) return v;
  return {};
}

// The body is a JSON object with one member, such as {"error":"invalid_token"}.
Reply error_reply(std::uint16_t status, std::string_view error) {
  return Reply::json(status, Json{{"error", error}}.dump());
}

// Writes beside the target, then renames over it. Both names are in the same folder, so a reader
// that polls for the file finds the old one, none, or the full text, but not half of it. Throws
// when the text can't be written.
void write_file(const fs::path& path, const std::string& text, fs::perms perms) {
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    // Set while the file is still empty, so that a private key is not readable by others for a
    // moment under the default mode.
    fs::permissions(tmp, perms);
    out << text;
    // The stream buffers, so a full disk may show up only at the flush. Throwing here leaves the
    // target untouched, because the rename is not reached.
    if (!out.flush()) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, path);
}

// A file that can't be opened gives an empty string, not an error; the caller has to notice that
// the content is of no use.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The authority kept in `dir`, or a new one written there.
std::unique_ptr<test_support::TestCa> load_or_make_ca(const fs::path& dir) {
  const fs::path cert = dir / "ca.pem", key = dir / "ca.key";
  // Both files are needed. If one is missing, or from_pem gives null for their content, control
  // falls through and a new pair replaces what is there.
  if (fs::exists(cert) && fs::exists(key))
    if (auto ca = test_support::TestCa::from_pem(read_file(cert), read_file(key))) return ca;
  auto ca = std::make_unique<test_support::TestCa>("Sandbox CA", 365);
  // The key is written before the certificate. A first start cut short between the two leaves a
  // key alone, which the test above rejects, so the next start makes a whole pair.
  write_file(key, ca->key_pem(), fs::perms::owner_read | fs::perms::owner_write);
  write_file(
      cert, ca->cert_pem(),
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  return ca;
}

// The profile: two organisations, every product granted in the first, the recorder left out of
// the second.
Json profile(const std::string& subject) {
  // Both start as explicit arrays, so that they are written as [] and not as null if nothing is
  // added.
  Json first = Json::array(), second = Json::array();
  for (const auto& p : suite::registry::PRODUCTS) {
    // The account service is itself in the product list, but it is not something an organisation
    // is granted, so neither list names it.
    if (p.id == suite::registry::account().id) continue;
    first.push_back({{"slug", p.id}, {"access", "granted"}});
    if (p.id != suite::registry::recorder().id)
      second.push_back({{"slug", p.id}, {"access", "granted"}});
  }
  return {{"user", {{"name", kUserName}, {"email", kUserEmail}, {"sub", subject}}},
          {"organizations",
           Json::array(
               {{{"id", "org-1"}, {"name", "Atelier Nord"}, {"audience", "team"}, {"apps", first}},
                {{"id", "org-2"}, {"name", "Studio Sud"}, {"audience", "team"}, {"apps", second}}})}};
}

// The texts of the home data in the language that the application asks for: French for "fr",
// English for any other language and when it names none.
struct HomeTexts {
  std::string_view drafts, draft_detail, agreement, awaiting_signature, call_published, region,
      general_meeting, council_room, suggestion, suggestion_prompt, up_to_date, storage_used, to_sign,
      reminder, reminder_prompt, minutes_shared, team_meeting;
};

// The values are matched to the fields of HomeTexts by position. A field added in the middle must
// get its text at the same place in both languages; one forgotten at the end compiles and is an
// empty text.
constexpr HomeTexts kFrench{"brouillons",
                            "dont 1 à relire",
                            "Convention de partenariat",
                            "En attente d'une signature",
                            "Appel à projets publié",
                            "Région",
                            "Assemblée générale",
                            "Salle du conseil",
                            "Préparer la lettre de janvier",
                            "Prépare la lettre d'information de janvier",
                            "À jour",
                            "2 Go sur 50 Go",
                            "Un document attend votre signature",
                            "Préparer une relance",
                            "Relance les signataires de la convention",
                            "Compte rendu partagé",
                            "Réunion d'équipe demain"};

constexpr HomeTexts kEnglish{"drafts",
                             "1 to review",
                             "Partnership agreement",
                             "Waiting for one signature",
                             "Call for projects published",
                             "Region",
                             "General meeting",
                             "Council room",
                             "Draft the January newsletter",
                             "Draft the January newsletter",
                             "Up to date",
                             "2 GB of 50 GB",
                             "A document is waiting for your signature",
                             "Draft a reminder",
                             "Remind the signatories of the agreement",
                             "Minutes shared",
                             "Team meeting tomorrow"};

// The match is exact: "lang=fr" gives French, while "lang=fr-FR" gives English. The result refers
// to a constant that lives as long as the program, so a handler may keep the reference.
const HomeTexts& home_texts(const std::string& query) {
  return base::url::form_lookup(query, "lang").value_or("") == "fr" ? kFrench : kEnglish;
}

// The home of either organisation: the product families, four widgets of the first ones, a
// suggestion, two status pills and one item that asks for the user's attention.
Json summary(const HomeTexts& t) {
  // The four widget ids tie the parts together: catalog, available, layout and widgets each name
  // the same ones, so a new widget must be added to all four. Json::array is spelled out for lists
  // of objects because the JSON library guesses between array and object from the shape of nested
  // braces.
  Json home = {
      {"families",
       {{"content", {"sign", "press", "watch", "events", "site"}},
        {"utility", {"contacts", "notes", "forms", "drive"}}}},
      {"catalog", Json::array({{{"id", "relances"}, {"product", "sign"}, {"installed", true}},
                               {{"id", "publications"}, {"product", "press"}, {"installed", true}},
                               {{"id", "alertes"}, {"product", "watch"}, {"installed", true}},
                               {{"id", "evenement"}, {"product", "events"}, {"installed", true}}})},
      {"available", {"relances", "publications", "alertes", "evenement"}},
      {"layout", Json::array({{{"id", "publications"}, {"format", "tuile"}},
                              {{"id", "relances"}, {"format", "lignes"}},
                              {{"id", "alertes"}, {"format", "lignes"}},
                              {{"id", "evenement"}, {"format", "lignes"}}})},
      {"widgets",
       Json::array({{{"id", "publications"},
                     {"product", "press"},
                     {"state", "ok"},
                     {"headline",
                      {{"value", "2"}, {"label", t.drafts}, {"detail", t.draft_detail}, {"tone", "ok"}}},
                     {"items", Json::array()}},
                    {{"id", "relances"},
                     {"product", "sign"},
                     {"state", "ok"},
                     {"headline", {{"value", 1}, {"tone", "warning"}}},
                     {"items", Json::array({{{"title", t.agreement},
                                             {"subtitle", t.awaiting_signature},
                                             {"at", "2026-12-22T10:00:00Z"}}})}},
                    {{"id", "alertes"},
                     {"product", "watch"},
                     {"state", "ok"},
                     {"items", Json::array({{{"title", t.call_published},
                                             {"subtitle", t.region},
                                             {"at", "2026-12-21T08:15:00Z"}}})}},
                    {{"id", "evenement"},
                     {"product", "events"},
                     {"state", "ok"},
                     {"items", Json::array({{{"title", t.general_meeting},
                                             {"subtitle", t.council_room},
                                             {"at", "2027-01-14T18:00:00Z"}}})}}})},
      {"suggestions", Json::array({{{"product", "press"},
                                    {"label", t.suggestion},
                                    {"action", {{"prompt", t.suggestion_prompt}}}}})},
      {"status", Json::array({{{"group", "notes"},
                               {"product", "notes"},
                               {"label", "Calepin"},
                               {"state", "ok"},
                               {"detail", t.up_to_date}},
                              {{"group", "drive"},
                               {"product", "drive"},
                               {"label", "Coffre"},
                               {"state", "ok"},
                               {"detail", t.storage_used}}})}};
  Json attention = Json::array({{{"app", "sign"},
                                 {"category", "deadline"},
                                 {"title", t.to_sign},
                                 {"action", {{"label", t.reminder}, {"prompt", t.reminder_prompt}}}}});
  return {{"home", home}, {"attention", attention}};
}

// Owns the fake servers and the proxy, and adds the routes that turn them into a usable suite. The
// constructor sets up every route and the proxy's table; publish() then tells the application
// where the servers are, and withdraw() takes that back. Handlers run on server threads, so the
// state they change here is kept under a mutex. hosts() is the single table from which the proxy,
// the published files and the log are made.
class Sandbox {
 public:
  // The recorder starts with no accepted token; allow_token adds them as sign-ins succeed. The
  // proxy starts with an empty table, because the ports are known only once the servers exist, and
  // it is filled at the end of the body.
  Sandbox(const fs::path& dir, std::optional<sandbox::Release> release)
      : dir_(dir),
        release_(std::move(release)),
        account_(host_of(config::ACCOUNT_BASE)),
        lorvek_(std::set<std::string>{}),
        recorder_hosts_(account_, lorvek_.server()),
        products_(account_, product_hosts()),
        storage_(host_of(config::STORAGE_BASE)),
        proxy_(std::map<std::string, std::uint16_t>{}) {
    serve_account();
    serve_lorvek();
    serve_products();
    serve_storage();
    // Several names can lead to one server, so the same port may be routed more than once, under
    // different hosts.
    for (const auto& [host, server] : hosts()) proxy_.route(host, server->port());
  }

  // The files that the application reads, then the ready line.
  void publish() {
    withdraw();  // what a sandbox that was killed left behind
    std::string lines;
    // One line for each name, for example "a.test 41001". The certificate file is named after the
    // port, so a server with three names has its file written three times with its own
    // certificate, and ends with one file.
    for (const auto& [host, server] : hosts()) {
      lines += host + " " + std::to_string(server->port()) + "\n";
      write_file(dir_ / ("leaf-" + std::to_string(server->port()) + ".pem"), server->certificate_pem(),
                 fs::perms::owner_read | fs::perms::owner_write);
    }
    write_file(dir_ / "proxy", proxy_.url() + "\n", fs::perms::owner_read | fs::perms::owner_write);
    // Written after the certificates and the proxy address: whoever finds this file finds the
    // others too. Keep it last, or an application started at that moment could read hosts whose
    // certificates are not there yet.
    write_file(dir_ / "hosts", lines, fs::perms::owner_read | fs::perms::owner_write);
    std::cout << "sandbox ready: " << (dir_ / "hosts").string() << "\n"
              << "  account service  " << config::ACCOUNT_BASE << "\n"
              << "  recordings       " << config::LORVEK_BASE << "/sandbox/recordings\n"
              << "  storage          " << config::STORAGE_BASE << "\n"
              << "  proxy            " << proxy_.url() << "\n"
              << std::flush;
  }

  // Every request received, server by server ("METHOD host path"), for a look after the run.
  void write_log() {
    std::string text;
    std::set<const HttpServer*> done;
    for (const auto& [host, server] : hosts()) {
      // The table lists a server once for each of its names. Without this test its requests would
      // be repeated in the log as many times.
      if (!done.insert(server).second) continue;
      for (const auto& r : server->requests())
        text += r.method + " " + std::string(r.header("Host").value_or("")) + " " + r.path + "\n";
    }
    write_file(dir_ / "requests.log", text, fs::perms::owner_read | fs::perms::owner_write);
  }

  // Removes what publish() wrote and leaves the authority, the release key and the log. It runs at
  // both ends of a run, so absent files are normal and the error codes are ignored.
  void withdraw() {
    std::error_code ec;
    // The hosts file goes first, the reverse of publish(), so that it does not stay behind
    // pointing at certificates already removed.
    fs::remove(dir_ / "hosts", ec);
    fs::remove(dir_ / "proxy", ec);
    for (const auto& entry : fs::directory_iterator(dir_, ec))
      if (entry.path().filename().string().starts_with("leaf-")) fs::remove(entry.path(), ec);
  }

 private:
  // Every host name the sandbox answers, with its server.
  std::map<std::string, HttpServer*> hosts() {
    std::map<std::string, HttpServer*> out;
    // The product hosts go in first and the services with their own servers after them. An
    // assignment replaces an earlier one, so a name found in both goes to the dedicated server.
    for (const auto& name : product_hosts()) out[name] = &products_.server();
    const auto add = [&](const suite::registry::Product& p, HttpServer* server) {
      out[std::string(p.host)] = server;
      for (auto alias : p.aliases) out[std::string(alias)] = server;
    };
    add(suite::registry::account(), &account_.server());
    add(suite::registry::recorder(), &lorvek_.server());
    add(suite::registry::storage(), &storage_.server());
    // The configuration's addresses are added besides the registry's names: if the two differ,
    // both are answered, and if they are equal the entry is just set again.
    out[host_of(config::ACCOUNT_BASE)] = &account_.server();
    out[host_of(config::LORVEK_BASE)] = &lorvek_.server();
    out[host_of(config::STORAGE_BASE)] = &storage_.server();
    return out;
  }

  // The hosts of the product server: every product but the three services with servers of
  // their own, and the update host.
  static std::vector<std::string> product_hosts() {
    // This set has to be complete before the loop over the products below, which tests each host
    // and alias against it. For instance, a product alias equal to the storage host is left to the
    // storage server.
    std::set<std::string> own = {host_of(config::ACCOUNT_BASE), host_of(config::LORVEK_BASE),
                                 host_of(config::STORAGE_BASE)};
    std::set<std::string> names;
    for (const auto* p :
         {&suite::registry::account(), &suite::registry::recorder(), &suite::registry::storage()}) {
      own.emplace(p->host);
      for (auto a : p->aliases) own.emplace(a);
    }
    for (const auto& p : suite::registry::PRODUCTS) {
      if (!own.contains(std::string(p.host))) names.emplace(p.host);
      for (auto a : p.aliases)
        if (!own.contains(std::string(a))) names.emplace(a);
    }
    // The update host is not a product, so it is added by hand; serve_products answers the
    // manifest there. The set drops duplicates and makes the order of the result stable.
    names.insert(host_of(config::UPDATE_HOST));
    return {names.begin(), names.end()};
  }

  // Compares the whole header with the token that the account service holds now. The test for an
  // empty token matters before any sign-in: without it, a bare "Bearer " would match.
  bool bearer_ok(const ServerRequest& r) {
    const std::string token = account_.access_token();
    return !token.empty() && r.header("Authorization") == "Bearer " + token;
  }

  void serve_account() {
    HttpServer& s = account_.server();
    const std::string path = "/api/auth/oauth2/authorize";
    // The path is captured by value, because the local variable is gone when a request comes in.
    // The GET only shows the button; nothing is granted until the form posts to the same address.
    s.route("GET", path, [path](const ServerRequest& r) {
      return approval_page("Sandbox sign-in",
                           "Signing in as " + std::string(kUserName) + " <" + std::string(kUserEmail) +
                               ">. No password: this is the sandbox.",
                           path + "?" + r.query, "Sign in");
    });
    // Rebuilds the full authorization address from the query that the form carried along, lets the
    // fake account approve it, and sends the browser to the address it returns.
    s.route("POST", path, [this, path](const ServerRequest& r) {
      return Reply::redirect(302, account_.approve(account_.origin() + path + "?" + r.query));
    });
    s.route("GET", "/api/mobile/v1/me", [this](const ServerRequest& r) {
      if (!bearer_ok(r)) return error_reply(401, "invalid_token");
      return Reply::json(200, profile(account_.subject).dump());
    });
    s.route("GET", "/api/mobile/v1/notifications", [this](const ServerRequest& r) {
      if (!bearer_ok(r)) return error_reply(401, "invalid_token");
      // The organisation asked for is copied into both items, so they belong to whichever one the
      // application shows; without the parameter it is an empty string. The dates are fixed, so
      // each run gives the same list.
      const std::string org = base::url::form_lookup(r.query, "organization_id").value_or("");
      const HomeTexts& t = home_texts(r.query);
      Json items = Json::array({{{"organization_id", org},
                                 {"app", "notes"},
                                 {"title", t.minutes_shared},
                                 {"created_at", "2026-12-26T09:30:00Z"}},
                                {{"organization_id", org},
                                 {"app", "contacts"},
                                 {"title", t.team_meeting},
                                 {"created_at", "2026-12-25T16:00:00Z"}}});
      return Reply::json(200, Json{{"items", items}}.dump());
    });
    s.route("GET", "/api/mobile/v1/organization/summary", [this](const ServerRequest& r) {
      if (!bearer_ok(r)) return error_reply(401, "invalid_token");
      return Reply::json(200, summary(home_texts(r.query)).dump());
    });
    // Checks the shape of the body and answers with an empty object, but keeps nothing: the next
    // summary has the built-in layout again. A body without "layout", or one that is not an
    // object, gets 400.
    s.route("PUT", "/api/mobile/v1/home/widgets", [this](const ServerRequest& r) {
      if (!bearer_ok(r)) return error_reply(401, "invalid_token");
      auto body = base::json::parse_strict(r.body);
      if (!body || !body->is_object() || !body->contains("layout"))
        return error_reply(400, "invalid_request");
      return Reply::json(200, "{}");
    });
    // Each product's hand-over on its own host.
    account_.web_session_url = [](const std::string& app) {
      // An id that the registry does not know falls back to the host of the first product, so the
      // address always has a host.
      const auto* p = suite::registry::find(app);
      return "https://" + std::string(p ? p->host : suite::registry::PRODUCTS.front().host) +
             "/api/mobile/v1/web-session";
    };
  }

  // Reached from two sides, the hand-over callback and the code exchange. The lock covers
  // set_tokens as well, because the whole set is passed: otherwise an older, smaller set could
  // arrive after a newer one and drop a token.
  void allow_token(const std::string& token) {
    std::lock_guard lock(mutex_);
    tokens_.insert(token);
    lorvek_.set_tokens(tokens_);
  }

  void serve_lorvek() {
    HttpServer& s = lorvek_.server();
    // Connects the two ways in: a token that the hand-over reports here becomes valid at the
    // recorder, just like one from the recorder's own sign-in.
    recorder_hosts_.on_app_token = [this](const std::string& t) { allow_token(t); };
    recorder_hosts_.cookies = products_cookies();
    const std::string start = "/api/auth/mobile/oauth-start";
    s.route("GET", start, [start](const ServerRequest& r) {
      const std::string device = base::url::form_lookup(r.query, "deviceName").value_or("");
      return approval_page(
          "Lorvek sandbox sign-in",
          "Connect \"" + device + "\" to the recorder account of " + std::string(kUserName) + ".",
          start + "?" + r.query, "Connect");
    });
    // Approval in the recorder's own sign-in: makes a random code, remembers the PKCE challenge
    // under it, and sends the browser back to the application with the code and its unchanged
    // state.
    s.route("POST", start, [this](const ServerRequest& r) {
      auto query = base::url::form_parse(r.query);
      const std::string redirect = lookup(query, "redirect_uri");
      if (!redirect.starts_with("http://127.0.0.1:") || lookup(query, "code_challenge_method") != "S256")
        return error_reply(400, "invalid_request");
      const std::string code = "lc-" + base::crypto::random_token(32);
      {
        std::lock_guard lock(mutex_);
        codes_[code] = lookup(query, "code_challenge");
      }
      // The redirect address is expected to have no query of its own, as "?" is added here. The
      // values are encoded, so a state with "&" or "=" in it comes back whole.
      return Reply::redirect(
          302, redirect + "?" +
                   base::url::form_urlencode({{"code", code}, {"state", lookup(query, "state")}}));
    });
    // Trades a code and its verifier for a recorder token. A body that is not an object or lacks a
    // field gets invalid_request; an unknown code, a used one or a wrong verifier gets
    // invalid_grant.
    s.route("POST", "/api/auth/mobile/exchange", [this](const ServerRequest& r) {
      auto body = base::json::parse_strict(r.body);
      if (!body || !body->is_object()) return error_reply(400, "invalid_request");
      auto code = base::json::get_string(*body, "code");
      auto verifier = base::json::get_string(*body, "code_verifier");
      if (!code || !verifier) return error_reply(400, "invalid_request");
      {
        std::lock_guard lock(mutex_);
        auto it = codes_.find(*code);
        if (it == codes_.end()) return error_reply(400, "invalid_grant");
        // A copy, because the erase on the next line destroys the stored string.
        const std::string challenge = it->second;
        // The code is spent before the verifier is checked, so it works once at most, and a wrong
        // verifier uses it up too.
        codes_.erase(it);
        if (base::crypto::challenge_for(*verifier) != challenge)
          return error_reply(400, "invalid_grant");
      }
      const std::string token = "lvk_" + base::crypto::random_token(32);
      // Called after the block above has released the mutex: allow_token takes the same one, which
      // is not recursive, so calling it inside the block would deadlock.
      allow_token(token);
      return Reply::json(200, Json{{"token", token},
                                   {"user", {{"name", kUserName}, {"email", kUserEmail}}},
                                   {"organization", {{"name", "Atelier Nord"}}}}
                                  .dump());
    });
    // The recorder's own product page, shown in its view (the rest of the host is the upload API).
    s.route("GET", "/", [](const ServerRequest& r) { return product_page(r); });
    s.route("GET", "/sandbox/recordings", [this](const ServerRequest&) { return recordings_page(); });
    s.route("GET", "/sandbox/recordings/*/*", [this](const ServerRequest& r) { return segment(r); });
  }

  // Lists the recordings that the fake recorder holds, with a player for each segment. The page is
  // built anew for each request, so a reload shows the progress of an upload.
  Reply recordings_page() {
    const auto uploads = lorvek_.uploads();
    std::string body;
    if (uploads.empty()) body = "<p id=\"empty\">No recording received yet.</p>";
    for (const auto& [id, up] : uploads) {
      body += "<section class=\"recording\" data-id=\"" + escape(id) + "\"><h2>" + escape(id) +
              "</h2><p>Status: <span class=\"status\">" + escape(up.status) + "</span>, " +
              std::to_string(up.segments.size()) + " segment(s) received";
      // Whole seconds, rounded down: 90500 ms is shown as "90 s". The duration appears only once
      // the recording is finalized.
      if (up.finalized) body += ", " + std::to_string(up.duration_ms / 1000) + " s";
      body += "</p><ol>";
      for (const auto& [index, bytes] : up.segments) {
        // The id is encoded for the address here, and the address is escaped for the attribute
        // below. These are two separate steps, and segment() undoes the first.
        const std::string src = "/sandbox/recordings/" + base::url::form_urlencode_component(id) + "/" +
                                std::to_string(index) + ".m4a";
        body += "<li>" + std::to_string(bytes.size()) +
                " bytes <audio controls preload=\"none\" src=\"" + escape(src) + "\"></audio></li>";
      }
      body += "</ol></section>";
    }
    return page("Recordings received", body);
  }

  // Serves one segment. For "/sandbox/recordings/a%20b/0.m4a" the rest is "a%20b/0.m4a", the id
  // decodes to "a b" and the index is 0.
  Reply segment(const ServerRequest& r) {
    const std::string rest = r.path.substr(std::string_view("/sandbox/recordings/").size());
    const auto slash = rest.find('/');
    // Putting "id=" in front lets the form parser do the decoding, the inverse of the encoding
    // that recordings_page() applied. An encoded "&" in the id does not split it.
    const auto parts = base::url::form_parse("id=" + rest.substr(0, slash));
    const std::string id = parts.empty() ? "" : parts.front().second;
    const std::string file = rest.substr(slash + 1);
    if (!file.ends_with(".m4a")) return Reply(404);
    std::uint32_t index = 0;
    try {
      // The four characters removed are ".m4a", which the test above guarantees are there. A name
      // without a number, such as ".m4a" alone, or one too large makes stoul throw, and the answer
      // is 404.
      index = static_cast<std::uint32_t>(std::stoul(file.substr(0, file.size() - 4)));
    } catch (...) {
      return Reply(404);
    }
    auto up = lorvek_.upload(id);
    if (!up || !up->segments.contains(index)) return Reply(404);
    return Reply::text(200, up->segments.at(index), "audio/mp4");
  }

  // A session cookie on each product's hand-over, under the product's own cookie name.
  static std::function<std::vector<std::string>(const std::string&)> products_cookies() {
    // Looks at the main host only, so an alias gets no cookie, and neither does a product without
    // a cookie name. The value is random at each call; product_page looks for the name alone.
    return [](const std::string& host) -> std::vector<std::string> {
      for (const auto& p : suite::registry::PRODUCTS)
        if (p.host == host && !p.session_cookie_name.empty())
          return {std::string(p.session_cookie_name) + "=" + base::crypto::random_token(24) +
                  "; Secure; HttpOnly; Path=/"};
      return {};
    };
  }

  void serve_products() {
    HttpServer& s = products_.server();
    products_.cookies = products_cookies();
    // The update host is served by the product server, so its routes are added here. Manifest and
    // archive come from the same release, which keeps the path that the manifest announces in step
    // with the one served.
    if (release_) {
      s.route("GET", config::UPDATE_MANIFEST_PATH, Reply::json(200, release_->manifest));
      s.route("GET", release_->archive_path, Reply::text(200, release_->archive, "application/gzip"));
    } else {
      s.route("GET", config::UPDATE_MANIFEST_PATH, Reply(204));
    }
    // Takes what no route above matches, so one handler is enough for the pages of all the product
    // hosts.
    s.fallback([](const ServerRequest& r) { return product_page(r); });
  }

  // A product's page: its host and path, and whether the handed-over session came with it.
  static Reply product_page(const ServerRequest& r) {
    const std::string host(r.header("Host").value_or(""));
    const suite::registry::Product* product = nullptr;
    for (const auto& p : suite::registry::PRODUCTS) {
      // A main host wins over an alias: it replaces a match found earlier, while an alias counts
      // only when nothing has matched yet.
      if (p.host == host) product = &p;
      for (auto a : p.aliases)
        if (a == host && !product) product = &p;
    }
    // A host outside the registry has no page, and neither has any method but GET.
    if (!product || r.method != "GET") return Reply(404);
    const std::string cookie(r.header("Cookie").value_or(""));
    // Looks for "name=" in the header and does not compare the value, since the page only reports
    // that a session cookie came along. A product without a cookie name always shows no session.
    const bool session = !product->session_cookie_name.empty() &&
                         cookie.find(std::string(product->session_cookie_name) + "=") !=
                             std::string::npos;
    return page("Sandbox " + std::string(product->id),
                "<p>Host <code>" + escape(host) + "</code>, page <code>" + escape(r.path) +
                    "</code>.</p><p id=\"session\">" +
                    (session ? "Signed in through the hand-over." : "No session.") + "</p>");
  }

  void serve_storage() {
    HttpServer& s = storage_.server();
    // The flow's address is in the path, so the form posts to that same path, and the handler
    // below finds the flow by it.
    s.route("GET", "/login/v2/flow/*", [](const ServerRequest& r) {
      return approval_page(
          "Sandbox storage",
          "Grant the desktop application access to the files of " + std::string(kUserName) + ".", r.path,
          "Grant access");
    });
    s.route("POST", "/login/v2/flow/*", [this](const ServerRequest& r) {
      // The fake storage is given the full address of the flow, rebuilt from its origin and the
      // path. When it does not approve, the browser gets 404 instead of the confirmation.
      if (!storage_.approve(storage_.origin() + r.path, "ana")) return Reply(404);
      return page("Sandbox storage", "<p id=\"granted\">Access granted: you may close this window.</p>");
    });
  }

  fs::path dir_;
  std::optional<sandbox::Release> release_;
  // Members are built in the order in which they are declared, whatever the initialiser list says.
  // recorder_hosts_ and products_ are given account_, and recorder_hosts_ also the recorder's
  // server, so those two must stay above them.
  test_support::FakeAccountService account_;
  test_support::FakeLorvek lorvek_;
  test_support::FakeProductHosts recorder_hosts_;
  test_support::FakeProductHosts products_;
  test_support::FakeStorage storage_;
  test_support::ConnectProxy proxy_;
  // Guards tokens_ and codes_, which handlers on different server threads change.
  std::mutex mutex_;
  std::set<std::string> tokens_;
  std::map<std::string, std::string> codes_;  // recorder sign-in code → challenge
};

// Exit status 2 stands for a wrong command line, 1 for a failure while starting or running, and 0
// for a normal stop.
int usage() {
  std::cerr << "usage: sandbox --dir DIR [--release VERSION [--release-bundle FOLDER]]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir;
  std::optional<std::string> version;
  std::optional<fs::path> bundle;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // An option that comes last without its value fails the count test and ends in usage(). When
    // an option is repeated, the last value is kept.
    if (arg == "--dir" && i + 1 < argc)
      dir = argv[++i];
    else if (arg == "--release" && i + 1 < argc)
      version = argv[++i];
    else if (arg == "--release-bundle" && i + 1 < argc)
      bundle = fs::path(argv[++i]);
    else
      return usage();
  }
  // A bundle without a version is refused, because it would be silently ignored: a release is made
  // only when a version is given.
  if (dir.empty() || (bundle && !version)) return usage();

  // The signals are taken by sigwait below, on this thread; every server thread inherits the mask.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Closing the terminal sends this one, and it then ends the run in the same orderly way as the
  // other two.
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // A browser may close a connection while a server is still writing. The write then fails with an
  // error instead of ending the whole process.
  signal(SIGPIPE, SIG_IGN);

  try {
    fs::create_directories(dir);
    auto ca = load_or_make_ca(dir);
    // Only a pointer is handed over and ca remains the owner. It is declared before the sandbox,
    // so it is destroyed after the servers; it is also set before they are built.
    test_support::TestCa::set_shared(ca.get());
    // Must come before make_release, which signs with this key.
    sandbox::ensure_release_key(dir);
    std::optional<sandbox::Release> release;
    if (version) release = sandbox::make_release(dir, *version, bundle);
    Sandbox sandbox(dir, std::move(release));
    sandbox.publish();
    int received = 0;
    // Blocks here for the whole run, while the server threads do the work. The signals were
    // blocked earlier, so one that arrives during the start stays pending and is taken at once.
    sigwait(&stop, &received);
    // The files go before the log is written, so that a failure in writing the log does not leave
    // a hosts file for servers that are gone.
    sandbox.withdraw();
    sandbox.write_log();
  } catch (const std::exception& e) {
    // A start that fails midway can leave certificate files behind, but no hosts file unless that
    // last write had succeeded; the next start clears them in publish().
    std::cerr << "sandbox: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
