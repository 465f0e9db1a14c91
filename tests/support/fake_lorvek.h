// A fake Lorvek web application for the upload tests: the four upload requests over HTTPS,
// keeping what it receives, checking what a careful server checks, and misbehaving on demand.
//
//   test_support::FakeLorvek lorvek;                          // accepts the token "api-token"
//   auto client = upload::UploadClient::make(lorvek.base(), "api-token", lorvek.client_options());
//   ... sync ...
//   auto up = lorvek.upload(client_upload_id);               // what the server holds
//   EXPECT_EQ(up->segments.at(0), bytes);
//   EXPECT_TRUE(lorvek.violations().empty());
//
// Each request is checked (bearer token, client identification, Accept, content type, the
// segment's SHA-256 against its bytes); a failed check is answered as a server would and kept
// in `violations()`. A fault chooser may make any request misbehave: an error status, a rate
// limit, a dropped connection or a reply that never comes (before or after the request took
// effect), a redirect, or segments forgotten at finalisation.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/http/client.h"
#include "base/url/url.h"
#include "support/http_server.h"

namespace test_support {

// What the server holds of one upload, by the recording's client_upload_id.
struct ServerUpload {
  std::string client_upload_id;
  std::string upload_id;
  std::string create_body;                        // the first create request's body
  std::map<std::uint32_t, std::string> segments;  // index → bytes
  std::string status = "open";                    // "open", "finalized", "expired", "failed"
  std::string recording_id;
  std::uint64_t duration_ms = 0;
  std::uint32_t segment_count = 0;
  int creates = 0;    // create requests that reached the server's logic
  int finalized = 0;  // successful finalisations (must end at 1)
  int stored = 0;     // segment uploads answered 201
};

enum class Fault {
  None,
  Error500,        // 500, nothing done
  Error503,        // 503, nothing done
  RateLimited,     // 429 with Retry-After, nothing done
  DropBefore,      // connection closed, nothing done
  DropAfter,       // the request takes effect, then the connection is closed
  HangBefore,      // no reply ever, nothing done
  HangAfter,       // the request takes effect, then no reply ever
  Redirect,        // 302 to another address, nothing done
  ForgetSegments,  // at finalisation: some held segments are lost and reported missing
};

class FakeLorvek {
 public:
  static constexpr const char* kHost = "lorvek.suite.test";

  explicit FakeLorvek(std::set<std::string> tokens = {"api-token"});
  ~FakeLorvek();
  FakeLorvek(const FakeLorvek&) = delete;
  FakeLorvek& operator=(const FakeLorvek&) = delete;

  HttpServer& server() { return server_; }
  const HttpServer& server() const { return server_; }
  // "https://lorvek.suite.test".
  base::url::Url base() const;
  // The upload client's options, trusting the server's CA and reaching its name; with a
  // shorter total time-out for tests that make replies hang.
  base::http::ClientOptions client_options(
      std::chrono::milliseconds total_timeout = std::chrono::seconds(10)) const;

  // Drops the routes a test put over the fake's own answers.
  void clear_overrides();
  // The bearer tokens accepted (others get 401).
  void set_tokens(std::set<std::string> tokens);
  // Called for every request (under the server's lock) to pick its fault.
  void set_faults(std::function<Fault(const ServerRequest&)> chooser);
  // Seconds sent with 429 (default 3).
  void set_retry_after(std::string value);

  std::optional<ServerUpload> upload(const std::string& client_upload_id) const;
  std::map<std::string, ServerUpload> uploads() const;
  // Sets an upload's status as the server's own processing would ("expired", "failed").
  void set_status(const std::string& client_upload_id, std::string status);
  // Places segments on the server as if sent earlier (for resumption tests).
  void hold(const std::string& client_upload_id, std::uint32_t index, std::string bytes);

  std::vector<std::string> violations() const;
  std::map<Fault, int> faults_injected() const;

 private:
  Reply handle(const ServerRequest& request);
  Reply create(const ServerRequest& request);
  Reply status(const std::string& upload_id);
  Reply put(const ServerRequest& request, const std::string& upload_id, const std::string& index_text);
  Reply finalize(const ServerRequest& request, const std::string& upload_id, bool forget);
  ServerUpload* by_upload_id(const std::string& upload_id);
  std::string received_json(const ServerUpload& up) const;

  HttpServer server_;
  mutable std::mutex mutex_;
  std::set<std::string> tokens_;
  std::function<Fault(const ServerRequest&)> chooser_;
  std::string retry_after_ = "3";
  std::map<std::string, ServerUpload> uploads_;  // by client_upload_id
  std::vector<std::string> violations_;
  std::map<Fault, int> injected_;
  unsigned next_id_ = 1;
};

}  // namespace test_support
