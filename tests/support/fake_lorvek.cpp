/*
 * Answers a client's upload requests from an in-memory map and records each departure from the
 * expected protocol. Requests that match no route reach `handle()` through the server's fallback;
 * it checks headers and token, works out the operation, asks the chooser for a fault and then
 * calls create, status, put or finalize. `mutex_` is held for the whole of `handle()`, so requests
 * take effect one at a time and the helpers it calls must not lock again. An upload has to be
 * created before the other operations, or `hold()` and `set_status()`, can find it.
 */
#include "support/fake_lorvek.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/crypto/sha256.h"
#include "base/uuid/uuid.h"
#include "config/config.h"
#include "upload/client.h"

namespace test_support {

namespace {

using nlohmann::json;

constexpr std::string_view kUploads = "/api/mobile/v1/recordings/uploads";

Reply error(std::uint16_t status, std::string_view code) {
  return Reply::json(status, json{{"error", code}}.dump());
}

// "/api/mobile/v1/recordings/uploads/<id>[/<rest>...]" split after the prefix.
std::vector<std::string> parts_after_uploads(const std::string& path) {
  // Empty pieces are skipped, so "<prefix>/u1/segments/3" gives {"u1", "segments", "3"} and a
  // trailing slash adds nothing. A path outside the prefix gives an empty list, which `handle()`
  // can match only as a create.
  std::vector<std::string> parts;
  if (!path.starts_with(kUploads)) return parts;
  std::string rest = path.substr(kUploads.size());
  std::size_t at = 0;
  while (at < rest.size()) {
    if (rest[at] == '/') {
      ++at;
      continue;
    }
    auto next = rest.find('/', at);
    parts.push_back(rest.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next;
  }
  return parts;
}

}  // namespace

FakeLorvek::FakeLorvek(std::set<std::string> tokens)
    : server_(ServerOptions{.names = {kHost}, .threads = 4}), tokens_(std::move(tokens)) {
  // Installs `handle()` as the fallback; without this call the server would answer 404 to
  // everything.
  clear_overrides();
}

void FakeLorvek::clear_overrides() {
  // `clear_routes()` removes the fallback as well, so it has to be installed again afterwards.
  // Routes are tried before the fallback, which is how a test's route overrides the fake's own
  // answer.
  server_.clear_routes();
  server_.fallback([this](const ServerRequest& r) { return handle(r); });
}

FakeLorvek::~FakeLorvek() = default;

base::url::Url FakeLorvek::base() const { return base::url::Url::parse(server_.origin()).value(); }

base::http::ClientOptions FakeLorvek::client_options(std::chrono::milliseconds total_timeout) const {
  auto options = upload::http_client_options();
  server_.configure(options);
  options.total_timeout = total_timeout;
  // Keeps the connect limit within the total: with a total of 200 ms, connecting may take at most
  // 200 ms too.
  options.connect_timeout = std::min(options.connect_timeout, total_timeout);
  return options;
}

void FakeLorvek::set_tokens(std::set<std::string> tokens) {
  std::lock_guard lock(mutex_);
  tokens_ = std::move(tokens);
}

void FakeLorvek::set_faults(std::function<Fault(const ServerRequest&)> chooser) {
  // The chooser runs inside `handle()` with `mutex_` held, so it must not call the accessors of
  // this class that lock, such as `uploads()`; that would deadlock.
  std::lock_guard lock(mutex_);
  chooser_ = std::move(chooser);
}

void FakeLorvek::set_retry_after(std::string value) {
  std::lock_guard lock(mutex_);
  retry_after_ = std::move(value);
}

std::optional<ServerUpload> FakeLorvek::upload(const std::string& client_upload_id) const {
  std::lock_guard lock(mutex_);
  auto it = uploads_.find(client_upload_id);
  if (it == uploads_.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, ServerUpload> FakeLorvek::uploads() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can inspect it while later requests go on changing the map.
  return uploads_;
}

void FakeLorvek::set_status(const std::string& client_upload_id, std::string status) {
  std::lock_guard lock(mutex_);
  // `at()` throws `std::out_of_range` for an upload that was not created. "finalized" and
  // "expired" change what put and finalize answer (409 and 410).
  uploads_.at(client_upload_id).status = std::move(status);
}

void FakeLorvek::hold(const std::string& client_upload_id, std::uint32_t index, std::string bytes) {
  std::lock_guard lock(mutex_);
  // Replaces whatever the index held and skips the checks of `put()`; `stored` stays as it was, so
  // it still counts only segments that arrived by request.
  uploads_.at(client_upload_id).segments[index] = std::move(bytes);
}

std::vector<std::string> FakeLorvek::violations() const {
  std::lock_guard lock(mutex_);
  return violations_;
}

std::map<Fault, int> FakeLorvek::faults_injected() const {
  std::lock_guard lock(mutex_);
  return injected_;
}

// The map is keyed by the client's id while request paths carry the server's, hence the scan. The
// pointer leads into `uploads_`, so use it only while `mutex_` is held.
ServerUpload* FakeLorvek::by_upload_id(const std::string& upload_id) {
  for (auto& [id, up] : uploads_)
    if (up.upload_id == upload_id) return &up;
  return nullptr;
}

std::string FakeLorvek::received_json(const ServerUpload& up) const {
  // Listed in ascending index order, as the map iterates. Hashes are computed from the bytes held
  // now, so segments placed by `hold()` are reported just like uploaded ones.
  json list = json::array();
  for (const auto& [index, bytes] : up.segments)
    list.push_back(
        json{{"index", index}, {"sha256", base::crypto::sha256_hex(bytes)}, {"bytes", bytes.size()}});
  return list.dump();
}

Reply FakeLorvek::handle(const ServerRequest& request) {
  std::lock_guard lock(mutex_);
  const auto what = fmt::format("{} {}", request.method, request.path);
  // The target of `Fault::Redirect`. A request arriving here shows that the client followed the
  // redirect, so it is recorded before any other check.
  if (request.path == "/followed") {
    violations_.push_back("a redirect was followed: " + what);
    return Reply(200);
  }
  const std::string identity(config::lorvek_client());
  // Header and query mistakes are only recorded and leave the answer unchanged. They come before
  // the token check, so a request that ends in 401 is examined too.
  if (request.header("Morvelin-Client") != identity) violations_.push_back("Morvelin-Client: " + what);
  if (request.header("User-Agent") != identity) violations_.push_back("User-Agent: " + what);
  if (request.header("Accept") != "application/json") violations_.push_back("Accept: " + what);
  if (!request.query.empty()) violations_.push_back("query: " + what);

  // A missing header, another scheme and an unknown token all give the same 401; `substr(7)` drops
  // "Bearer ".
  auto auth = request.header("Authorization");
  if (!auth || !auth->starts_with("Bearer ") || !tokens_.contains(std::string(auth->substr(7))))
    return error(401, "unauthorized");

  const auto parts = parts_after_uploads(request.path);
  enum class Op { Create, Status, Put, Finalize, Unknown } op = Op::Unknown;
  if (request.method == "POST" && request.path == kUploads)
    op = Op::Create;
  else if (request.method == "GET" && parts.size() == 1)
    op = Op::Status;
  else if (request.method == "PUT" && parts.size() == 3 && parts[1] == "segments")
    op = Op::Put;
  else if (request.method == "POST" && parts.size() == 2 && parts[1] == "finalize")
    op = Op::Finalize;
  if (op == Op::Unknown) {
    violations_.push_back("unknown request: " + what);
    return Reply(404);
  }

  // Chosen only after the token and the operation were accepted, so requests answered 401 or 404
  // do not use up a scripted fault.
  Fault fault = chooser_ ? chooser_(request) : Fault::None;
  // Forgetting makes sense only at finalisation. It is turned into None before the count below, so
  // `injected_` holds just the faults that were applied.
  if (fault == Fault::ForgetSegments && op != Op::Finalize) fault = Fault::None;
  if (fault != Fault::None) ++injected_[fault];
  switch (fault) {
    case Fault::Error500: return error(500, "internal");
    case Fault::Error503: return error(503, "maintenance");
    case Fault::RateLimited: return error(429, "slow_down").header("Retry-After", retry_after_);
    case Fault::DropBefore: return Reply::drop();
    case Fault::HangBefore: return Reply::hang();
    case Fault::Redirect: return Reply::redirect(302, server_.url("/followed"));
    // DropAfter, HangAfter and ForgetSegments go on to the operation, since they need it to run.
    default: break;
  }

  Reply reply;
  switch (op) {
    case Op::Create: reply = create(request); break;
    case Op::Status: reply = status(parts[0]); break;
    case Op::Put: reply = put(request, parts[0], parts[2]); break;
    case Op::Finalize: reply = finalize(request, parts[0], fault == Fault::ForgetSegments); break;
    case Op::Unknown: break;
  }
  // The operation has already changed `uploads_`; only its reply is thrown away. A client that
  // retries therefore meets its own earlier effect, for example a 409 after a finalisation whose
  // reply was lost.
  if (fault == Fault::DropAfter) return Reply::drop();
  if (fault == Fault::HangAfter) return Reply::hang();
  return reply;
}

Reply FakeLorvek::create(const ServerRequest& request) {
  if (request.header("Content-Type") != "application/json")
    violations_.push_back("create without JSON content type");
  // With exceptions off, malformed JSON yields a discarded value, which `is_object()` rejects, so
  // it ends in the 422 below.
  json body = json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("client_upload_id") || !body["client_upload_id"].is_string()) {
    violations_.push_back("create body: " + request.body);
    return error(422, "invalid");
  }
  const std::string id = body["client_upload_id"];
  auto uuid = base::uuid::Uuid::parse(id);
  // Parsing and formatting again must give the same text, so a UUID in a non-canonical spelling is
  // recorded even when it parses. The upload is still created.
  if (!uuid || uuid->to_string() != id) violations_.push_back("client_upload_id form: " + id);
  if (body.value("mime", "") != "audio/mp4") violations_.push_back("mime: " + request.body);
  auto it = uploads_.find(id);
  // Creation is idempotent by client_upload_id: the first request gets 201, a repeat gets 200 with
  // the same upload_id and the segments already held, from which a client can resume.
  const bool fresh = it == uploads_.end();
  if (fresh) {
    ServerUpload up;
    up.client_upload_id = id;
    up.upload_id = base::uuid::Uuid::v4().to_string();
    up.create_body = request.body;
    it = uploads_.emplace(id, std::move(up)).first;
  }
  ServerUpload& up = it->second;
  ++up.creates;
  return Reply::json(fresh ? 201 : 200,
                     fmt::format(R"({{"upload_id":"{}","segment_max_bytes":10485760,"received":{}}})",
                                 up.upload_id, received_json(up)));
}

Reply FakeLorvek::status(const std::string& upload_id) {
  ServerUpload* up = by_upload_id(upload_id);
  if (up == nullptr) return error(404, "upload_not_found");
  // `received_json()` returns text; it is parsed again so that the reply holds an array and not a
  // quoted string.
  json reply{{"status", up->status}, {"received", json::parse(received_json(*up))}};
  // Null until `finalize()` has assigned an id.
  reply["recording_id"] = up->recording_id.empty() ? json(nullptr) : json(up->recording_id);
  return Reply::json(200, reply.dump());
}

Reply FakeLorvek::put(const ServerRequest& request, const std::string& upload_id,
                      const std::string& index_text) {
  ServerUpload* up = by_upload_id(upload_id);
  if (up == nullptr) return error(404, "upload_not_found");
  if (up->status == "finalized") return error(409, "upload_finalized");
  if (up->status == "expired") return error(410, "upload_expired");
  if (request.header("Content-Type") != "audio/mp4") violations_.push_back("segment content type");
  const auto sha = request.header("Morvelin-Content-SHA256");
  // Checked before anything is stored, so a damaged body leaves the upload unchanged and can be
  // sent again.
  if (!sha || *sha != base::crypto::sha256_hex(request.body)) {
    violations_.push_back(fmt::format("segment {} of {}: SHA-256 does not match the bytes", index_text,
                                      up->client_upload_id));
    return error(400, "sha256_mismatch");
  }
  // Text that is not a number makes `stoul` throw; `HttpServer::answer()` turns that into a 500.
  const std::uint32_t index = static_cast<std::uint32_t>(std::stoul(index_text));
  auto held = up->segments.find(index);
  if (held != up->segments.end()) {
    // Resending identical bytes succeeds with 200 and is not counted in `stored`; different bytes
    // for a held index are refused and the first ones stay.
    if (held->second != request.body) return error(409, "segment_conflict");
    return Reply::json(200, "{}");
  }
  up->segments.emplace(index, request.body);
  ++up->stored;
  return Reply::json(201, "{}");
}

Reply FakeLorvek::finalize(const ServerRequest& request, const std::string& upload_id, bool forget) {
  ServerUpload* up = by_upload_id(upload_id);
  if (up == nullptr) return error(404, "upload_not_found");
  if (up->status == "finalized") return error(409, "upload_finalized");
  if (up->status == "expired") return error(410, "upload_expired");
  json body = json::parse(request.body, nullptr, false);
  // The members must also appear in this order in the body. The search runs on the raw text
  // because the parsed object sorts its keys and no longer shows the order sent.
  if (!body.is_object() || !body.contains("duration_ms") || !body.contains("segment_count") ||
      request.body.find("duration_ms") > request.body.find("segment_count")) {
    violations_.push_back("finalize body: " + request.body);
    return error(422, "invalid");
  }
  const auto count = body["segment_count"].get<std::uint32_t>();
  if (forget) {
    // Lose the first and the last held segment of the run, as a failing store would.
    std::vector<std::uint32_t> held;
    for (const auto& [index, bytes] : up->segments)
      if (index < count) held.push_back(index);
    // With segments 0 to 3 held and a count of 4, 0 and 3 are erased and reported missing. With
    // one segment held, front and back are the same index and the second erase does nothing.
    if (!held.empty()) {
      up->segments.erase(held.front());
      up->segments.erase(held.back());
    }
  }
  json missing = json::array();
  // Each index below the count must be held; segments at or above it are ignored. A 409 leaves the
  // upload open, so the client can send the missing ones and finalise again.
  for (std::uint32_t i = 0; i < count; ++i)
    if (!up->segments.contains(i)) missing.push_back(i);
  if (!missing.empty())
    return Reply::json(409, json{{"error", "missing_segments"}, {"missing", missing}}.dump());
  up->status = "finalized";
  // An upload_id starting "1a2b3c4d-" gives "rec-1a2b3c4d".
  up->recording_id = "rec-" + up->upload_id.substr(0, 8);
  up->duration_ms = body["duration_ms"].get<std::uint64_t>();
  up->segment_count = count;
  ++up->finalized;
  return Reply::json(
      200,
      json{{"recording_id", up->recording_id}, {"web_path", "/meetings/" + up->recording_id}}.dump());
}

}  // namespace test_support
