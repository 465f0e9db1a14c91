/*
 * Keeps a recording's folder and its in-memory `record` in step. Data reaches the disk before the
 * record mentions it: write_segment places the file, then edits `record`, then calls save, which
 * rewrites the whole journal through serialize_journal. Reading goes the other way, from
 * journal.json through parse_journal into a new Journal whose `dir` is the folder it was read
 * from. Segment files that the record lacks are reported by unlisted_segments or taken in by
 * adopt_segments, whose changes stay in memory until the caller saves.
 */
#include "journal/journal.h"

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/crypto/sha256.h"
#include "base/log/log.h"
#include "base/try.h"
#include "base/uuid/uuid.h"
#include "journal/format.h"
#include "journal/private_file.h"

namespace journal {

namespace fs = std::filesystem;

namespace {

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = base::log::logger("lorvek_desktop_lib::journal");
  return logger;
}

// What follows the last dot of a name that does not start with that dot, or nothing.
std::optional<std::string_view> extension_of(std::string_view name) {
  // ".m4a" has its only dot at 0 and so has no extension, while "a.b.tmp" gives "tmp" and
  // "notes.M4A" gives "M4A", the case kept.
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

std::string segment_file_name(std::uint32_t index) { return fmt::format("segment-{:05}.m4a", index); }

std::optional<std::uint32_t> segment_index_of(std::string_view name) {
  constexpr std::string_view prefix = "segment-";
  constexpr std::string_view suffix = ".m4a";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  // The subtraction cannot wrap: the prefix holds no dot, so prefix and suffix never overlap and a
  // name that passed both tests has at least 12 characters.
  const std::string_view digits =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // Five digits is the least that the padding writes, ten the length of 4294967295. The upper
  // bound also keeps the sum below from overflowing: ten nines fit easily in 64 bits.
  if (digits.size() < 5 || digits.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Ten digits can still exceed an index: 4294967296 is refused here, before the cast would turn
  // it into 0.
  if (value > UINT32_MAX) return std::nullopt;
  const auto index = static_cast<std::uint32_t>(value);
  // Only the padding that segment_file_name writes: "segment-000007.m4a" is not segment 7.
  if (segment_file_name(index) != name) return std::nullopt;
  return index;
}

std::expected<Journal, IoError> Journal::create_for_org(const fs::path& root, std::string title,
                                                        UtcTime started_at, Consent consent,
                                                        std::optional<std::string> organization_id,
                                                        std::optional<std::string> subject_id) {
  const base::uuid::Uuid id = base::uuid::Uuid::v4();
  // The root comes first because the recording's folder is made inside it. A failure at either
  // step returns before there is a journal to save.
  TRY_VOID(create_private_dir(root));
  const fs::path dir = root / id.to_string();
  TRY_VOID(create_private_dir(dir));
  Journal j;
  j.dir = dir;
  j.record.version = kJournalVersion;
  j.record.client_upload_id = id;
  j.record.organization_id = std::move(organization_id);
  j.record.subject_id = std::move(subject_id);
  j.record.title = std::move(title);
  j.record.started_at = started_at;
  j.record.consent = std::move(consent);
  // From here the folder exists on disk, so a failure has to undo it. The save's error is what the
  // caller gets, even when the removal fails as well.
  if (auto saved = j.save(); !saved) {
    // A recording whose first journal could not be written does not exist for anyone: its
    // folder (with the staging file the failed write left) goes, so that starts refused on a
    // full disk leave nothing behind.
    if (auto removed = j.remove_folder(); !removed)
      log()->warn("dossier d'enregistrement non supprimé : {}", removed.error().text());
    return std::unexpected(std::move(saved).error());
  }
  return j;
}

std::expected<void, IoError> Journal::write_segment(std::uint32_t index,
                                                    std::span<const std::uint8_t> bytes,
                                                    std::string_view sha256, std::uint64_t duration_ms) {
  // The file goes first and a failure returns here, with `record` untouched; in the other order a
  // crash could leave a journal that lists a segment without its file.
  TRY_VOID(write_private_atomic(segment_path(index), bytes));
  // Every entry of this index goes, since parse_journal accepts repeated ones. The new entry
  // starts again at Written, whatever state the old one had reached, and stores the caller's
  // `sha256` as given.
  std::erase_if(record.segments, [&](const SegmentEntry& e) { return e.index == index; });
  record.segments.push_back(
      SegmentEntry{index, std::string(sha256), bytes.size(), duration_ms, SegmentState::Written});
  std::stable_sort(record.segments.begin(), record.segments.end(),
                   [](const SegmentEntry& a, const SegmentEntry& b) { return a.index < b.index; });
  return save();
}

std::expected<std::vector<std::uint8_t>, IoError> Journal::read_segment(std::uint32_t index) const {
  return read_whole_file(segment_path(index));
}

// Touches files only: `record` goes on listing the segments, and read_segment then answers
// NotFound for them.
std::expected<void, IoError> Journal::purge_audio() const {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec)
    return std::unexpected(IoError::from_error_code(ec, fmt::format("lecture de {}", dir.string())));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    const std::string name = p.filename().string();
    auto ext = extension_of(name);
    if (!ext || (*ext != "m4a" && *ext != "tmp")) continue;
    // unlink removes a link itself, not its target, and fails on a folder, so a folder named
    // "x.m4a" ends the purge with an error.
    if (::unlink(p.c_str()) != 0)
      return std::unexpected(IoError::from_errno(errno, fmt::format("suppression de {}", p.string())));
  }
  return {};
}

std::vector<std::uint32_t> Journal::adopt_segments(const SegmentCheck& check) {
  std::uint32_t next = 0;
  for (const SegmentEntry& e : record.segments) {
    // One past this index would wrap to 0 and start the run again at the first segment; nothing
    // can follow it, so nothing is adopted.
    if (e.index == UINT32_MAX) return {};
    next = std::max(next, e.index + 1);
  }
  std::vector<std::uint32_t> adopted;
  // With 0 listed and files 1, 2 and 4 present, `next` starts at 1, takes 1 and 2 and stops at 3;
  // file 4 stays out because the run must have no gap.
  for (;; ++next) {
    const fs::path path = segment_path(next);
    struct stat st {};
    // lstat does not follow links, so a link under a segment's name ends the run just as a missing
    // file or a folder does.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) break;
    auto bytes = read_whole_file(path);
    if (!bytes) {
      log()->warn("segment hors journal illisible : {}", bytes.error().text());
      break;
    }
    const std::optional<std::uint64_t> duration_ms = check(*bytes);
    if (!duration_ms) {
      log()->warn("segment hors journal refusé : {}", path.string());
      break;
    }
    record.segments.push_back(SegmentEntry{next, base::crypto::sha256_hex(*bytes), bytes->size(),
                                           *duration_ms, SegmentState::Written});
    adopted.push_back(next);
    log()->info("segment hors journal repris : {}", path.string());
    // Leaves before `++next` could wrap to 0 and walk over segments that are already listed.
    if (next == UINT32_MAX) break;
  }
  // The adopted indices are ascending and above all listed ones; the sort matters for a loaded
  // list, which parse_journal takes in whatever order it stands.
  std::stable_sort(record.segments.begin(), record.segments.end(),
                   [](const SegmentEntry& a, const SegmentEntry& b) { return a.index < b.index; });
  return adopted;
}

std::expected<std::vector<std::uint32_t>, IoError> Journal::unlisted_segments() const {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec)
    return std::unexpected(IoError::from_error_code(ec, fmt::format("lecture de {}", dir.string())));
  std::vector<std::uint32_t> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Only the name decides here: the content is not checked, so a torn segment file that
    // adopt_segments refuses is still reported.
    auto index = segment_index_of(it->path().filename().string());
    if (!index) continue;
    const bool listed = std::any_of(record.segments.begin(), record.segments.end(),
                                    [&](const SegmentEntry& e) { return e.index == *index; });
    if (!listed) out.push_back(*index);
  }
  // A failed increment turns the iterator into the end iterator, so the loop can finish without
  // reaching its own test. This check keeps a partial listing from passing as a complete one.
  if (ec)
    return std::unexpected(IoError::from_error_code(ec, fmt::format("lecture de {}", dir.string())));
  std::sort(out.begin(), out.end());
  return out;
}

std::expected<void, IoError> Journal::remove_folder() const {
  struct stat st {};
  // lstat looks at the entry itself, so a link in the folder's place is seen as a link and its
  // target is left alone.
  if (::lstat(dir.c_str(), &st) != 0)
    return std::unexpected(IoError::from_errno(errno, fmt::format("suppression de {}", dir.string())));
  if (!S_ISDIR(st.st_mode)) {  // a link or a file in the folder's place goes, not what it names
    if (::unlink(dir.c_str()) != 0)
      return std::unexpected(IoError::from_errno(errno, fmt::format("suppression de {}", dir.string())));
    return {};
  }
  // journal.json goes last: a removal that stops part-way leaves the journal, and with it
  // the recording's outcome, in a folder that `list` still finds.
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec)
    return std::unexpected(IoError::from_error_code(ec, fmt::format("lecture de {}", dir.string())));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.filename() == "journal.json") continue;
    std::error_code rec;
    // Takes subfolders with their content and removes links without following them.
    fs::remove_all(p, rec);
    if (rec)
      return std::unexpected(
          IoError::from_error_code(rec, fmt::format("suppression de {}", p.string())));
  }
  if (ec)
    return std::unexpected(IoError::from_error_code(ec, fmt::format("lecture de {}", dir.string())));
  // A missing journal is no failure: create_for_org calls this when the first save failed, and
  // journal.json may never have existed.
  if (::unlink(journal_path().c_str()) != 0 && errno != ENOENT)
    return std::unexpected(
        IoError::from_errno(errno, fmt::format("suppression de {}", journal_path().string())));
  // rmdir takes only an empty folder, so anything added since the listing makes it fail.
  if (::rmdir(dir.c_str()) != 0)
    return std::unexpected(IoError::from_errno(errno, fmt::format("suppression de {}", dir.string())));
  return {};
}

std::expected<void, IoError> Journal::save() const {
  return write_private_atomic(journal_path(), serialize_journal(record));
}

std::expected<Journal, IoError> Journal::load(const fs::path& dir) {
  auto bytes = TRY(read_whole_file(dir / "journal.json"));
  // The view points into `bytes`, which must stay alive until the parser returns.
  auto record =
      TRY(parse_journal(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  Journal j;
  j.dir = dir;
  j.record = std::move(record);
  return j;
}

std::expected<std::vector<Journal>, IoError> Journal::list(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) {
    // Before the first recording there is no root yet, which counts as having no journals.
    if (ec == std::errc::no_such_file_or_directory) return std::vector<Journal>{};
    return std::unexpected(IoError::from_error_code(ec, fmt::format("lecture de {}", root.string())));
  }
  std::vector<Journal> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path folder = it->path();
    std::error_code fec;
    // Errors land in `fec` and read as "no": for a plain file in the root the path cannot be
    // resolved, and the entry is skipped like a folder without a journal.
    if (!fs::is_regular_file(folder / "journal.json", fec)) continue;
    auto j = load(folder);
    if (!j) {
      log()->warn("journal illisible ignoré : {}", j.error().message);
      continue;
    }
    out.push_back(std::move(*j));
  }
  std::stable_sort(out.begin(), out.end(), [](const Journal& a, const Journal& b) {
    return a.record.started_at < b.record.started_at;
  });
  return out;
}

}  // namespace journal
