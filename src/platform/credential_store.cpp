/*
 * Reads, finds, writes and removes secrets in the desktop's Secret Service through libsecret's
 * synchronous calls. The four free functions share one schema and pass the same two attributes,
 * service and account, so an item written by one is found by the others. Each copies its views
 * into strings first, because the C API needs terminated text, and reduces a GError to
 * CredentialError::Failed. The CredentialItem methods forward to them with the stored pair and
 * turn that failure into auth::AuthError::Keychain, leaving an absent item as a normal result.
 */
#include "platform/credential_store.h"

#include <libsecret/secret.h>

namespace platform {
namespace {

// The static gives libsecret one address that stays valid between calls. The row with a null name
// ends the attribute list. With SECRET_SCHEMA_NONE the schema's name takes part in matching, so
// changing it would hide the items already stored.
const SecretSchema* schema() {
  static const SecretSchema s = {"com.morvelin.desktop.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Owns the GError that libsecret may allocate, so that each return path frees it. It starts as
// null because GLib requires an unset error on entry.
struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
};

// The explicit length lets the view lack a terminator, and makes g_utf8_validate reject an
// embedded NUL as well.
bool valid_utf8(std::string_view s) {
  return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

}  // namespace

std::expected<std::optional<std::string>, CredentialError> credential_get(std::string_view service,
                                                                          std::string_view account) {
  const std::string svc(service), acc(account);
  ErrorHolder err;
  // The item is read as raw bytes so that data which is not text is a failure, not a crash.
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &err.error, "service",
                                                          svc.c_str(), "account", acc.c_str(), nullptr);
  if (err.error) {
    if (value) secret_value_unref(value);
    return std::unexpected(CredentialError::Failed);
  }
  // No value and no error is the normal answer for an absent item: an empty optional, not a
  // failure.
  if (!value) return std::optional<std::string>{};
  gsize len = 0;
  const gchar* data = secret_value_get(value, &len);
  // Copied by length before the unref below, which may free the buffer that data points into.
  std::string secret(data ? data : "", data ? len : 0);
  secret_value_unref(value);
  if (!valid_utf8(secret)) return std::unexpected(CredentialError::Failed);
  return std::optional<std::string>(std::move(secret));
}

std::expected<bool, CredentialError> credential_exists(std::string_view service,
                                                       std::string_view account) {
  const std::string svc(service), acc(account);
  ErrorHolder err;
  // Without SECRET_SEARCH_LOAD_SECRETS only the items' attributes come over the bus.
  GList* found = secret_password_search_sync(schema(), SECRET_SEARCH_NONE, nullptr, &err.error,
                                             "service", svc.c_str(), "account", acc.c_str(), nullptr);
  // Only whether the list has a node matters, so that is noted before the list and its references
  // are released. An error still takes precedence over it.
  const bool any = found != nullptr;
  g_list_free_full(found, g_object_unref);
  if (err.error) return std::unexpected(CredentialError::Failed);
  return any;
}

std::expected<void, CredentialError> credential_set(std::string_view service, std::string_view account,
                                                    std::string_view secret) {
  // Refused before the service is called, with the same check that credential_get applies when
  // reading back.
  if (!valid_utf8(secret)) return std::unexpected(CredentialError::Failed);
  const std::string svc(service), acc(account), text(secret);
  // The label is what a keyring manager displays, such as "service (account)"; lookups go by the
  // attributes and not by this text.
  const std::string label = svc + " (" + acc + ")";
  ErrorHolder err;
  // Storing with the same attributes replaces the existing item's secret.
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                           text.c_str(), nullptr, &err.error, "service", svc.c_str(),
                                           "account", acc.c_str(), nullptr);
  if (!ok || err.error) return std::unexpected(CredentialError::Failed);
  return {};
}

std::expected<void, CredentialError> credential_remove(std::string_view service,
                                                       std::string_view account) {
  const std::string svc(service), acc(account);
  ErrorHolder err;
  // FALSE without an error means that there was nothing to remove.
  secret_password_clear_sync(schema(), nullptr, &err.error, "service", svc.c_str(), "account",
                             acc.c_str(), nullptr);
  if (err.error) return std::unexpected(CredentialError::Failed);
  return {};
}

std::expected<std::optional<std::string>, auth::AuthError> CredentialItem::get() {
  auto r = credential_get(service_, account_);
  if (!r) return std::unexpected(auth::AuthError::Keychain);
  // Moves the inner optional out, so an absent item stays an empty optional.
  return std::move(*r);
}

std::expected<void, auth::AuthError> CredentialItem::set(std::string_view secret) {
  if (!credential_set(service_, account_, secret)) return std::unexpected(auth::AuthError::Keychain);
  return {};
}

std::expected<bool, auth::AuthError> CredentialItem::exists() {
  auto r = credential_exists(service_, account_);
  if (!r) return std::unexpected(auth::AuthError::Keychain);
  return *r;
}

std::expected<void, auth::AuthError> CredentialItem::remove() {
  if (!credential_remove(service_, account_)) return std::unexpected(auth::AuthError::Keychain);
  return {};
}

}  // namespace platform
