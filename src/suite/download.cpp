/*
 * Decides whether a product view's download may go ahead and which path it gets.
 * download_destination drives the rest: it takes the last component of the engine's suggestion,
 * tests it, cleans it, tests the cleaned name again and only then looks at the disk. Both tests
 * cover the starting address and, when it is known, the address that served the file. The code
 * creates no file and keeps nothing between calls.
 */
#include "suite/download.h"

#include <unicode/uchar.h>

#include "base/text/ascii.h"
#include "base/text/utf8.h"
#include "base/uuid/uuid.h"

namespace suite::windows {

namespace {

// True when `text`, without its trailing dots and spaces, ends in "." and a refused extension.
bool names_refused_type(std::string_view text) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.remove_suffix(1);
  // Only the text after the last dot counts: "tool.exe . ." is stripped to "tool.exe" and refused,
  // while "notes.desktop.txt" yields "txt" and passes.
  auto dot = text.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = text.substr(dot + 1);
  for (std::string_view refused : REFUSED_EXTENSIONS)
    if (base::text::ascii_iequals(ext, refused)) return true;
  return false;
}

bool kept(char32_t c) {
  if (c == U' ' || c == U'.' || c == U'_' || c == U'-') return true;
  auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  // Decimal digits lack the alphabetic property, so numbers are accepted by their general
  // category.
  switch (u_charType(cp)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: return true;
    default: return false;
  }
}

}  // namespace

bool download_allowed(const registry::Product& product, std::string_view address,
                      std::string_view name) {
  if (name.empty()) return false;
  auto url = base::url::Url::parse(address);
  if (!url || !product.owns(*url)) return false;
  if (names_refused_type(name)) return false;
  if (names_refused_type(url->pathname())) return false;
  return true;
}

std::string clean_download_name(std::string_view raw) {
  std::u32string chars = base::text::decode_utf8_lossy(raw);
  std::u32string out;
  for (char32_t c : chars) {
    // The limit counts kept characters before the ends are trimmed, so the result can be shorter
    // than the limit.
    if (out.size() == MAX_DOWNLOAD_NAME) break;
    if (kept(c)) out.push_back(c);
  }
  std::size_t begin = 0, end = out.size();
  while (begin < end && (out[begin] == U'.' || out[begin] == U' ')) ++begin;
  while (end > begin && (out[end - 1] == U'.' || out[end - 1] == U' ')) --end;
  return base::text::encode_utf8(std::u32string_view(out).substr(begin, end - begin));
}

std::string raw_download_name(const std::filesystem::path& suggested) {
  std::string name = suggested.filename().string();
  // An empty name is how a bad encoding gets refused, since download_allowed rejects it.
  if (!base::text::is_valid_utf8(name)) return {};
  return name;
}

std::optional<std::filesystem::path> download_destination(const registry::Product& product,
                                                          const std::filesystem::path& downloads,
                                                          std::string_view address,
                                                          const std::filesystem::path& suggested,
                                                          std::string_view served_by) {
  auto allowed = [&](std::string_view name) {
    return download_allowed(product, address, name) &&
           (served_by.empty() || download_allowed(product, served_by, name));
  };
  std::string raw = raw_download_name(suggested);
  if (!allowed(raw)) return std::nullopt;
  std::string name = clean_download_name(raw);
  // Neither test replaces the other. Cleaning can expose an extension or empty the name, which
  // this one catches; the cut to 80 characters can drop a refused extension, which only the first
  // one sees.
  if (!allowed(name)) return std::nullopt;
  std::filesystem::path first = downloads / name;
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link counts as taken.
  auto status = std::filesystem::symlink_status(first, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found)
    return first;  // nothing there, or unreadable: counts as free
  return downloads / (base::uuid::Uuid::v4().to_string() + "-" + name);
}

}  // namespace suite::windows
