/*
 * Applies two events to an `UpdateStatus`: the outcome of a check, by the first rule that matches,
 * and a bundle found on disk. In both, a Ready phase survives failures and empty results. The time
 * is passed in, so the rules run on any clock.
 */
#include "update/status.h"

#include "base/semver/semver.h"

namespace update {

std::optional<UpdateFailure> UpdateStatus::finish(const Outcome& outcome, Instant now) {
  using Kind = UpdatePhase::Kind;
  const auto* error = std::get_if<Outcome::Error>(&outcome.value);
  const auto* version = std::get_if<Outcome::Version>(&outcome.value);

  if (phase.is_ready()) {
    if (error) return error->code;
    // A different version falls through and replaces the waiting one, restarting `ready_since`.
    if (!version || version->text == phase.version) return std::nullopt;
  } else if (error && error->code == UpdateFailure::RecordingInProgress) {
    // The check found a release just as a recording began: it gives way, and a manual one
    // waits for the recording's end.
    phase = {Kind::Idle, {}};
    deferred = manual;
    return std::nullopt;
  }

  // A request deferred during the manifest read is still owed an answer, so an empty result or a
  // failure is swallowed here and the wish kept. From Downloading the outcome itself answers it,
  // and the rules below apply.
  if (phase.kind != Kind::Downloading && deferred) {
    if (version) {
      phase = UpdatePhase::ready(version->text);
      deferred = false;
      ready_since = now;
    } else {
      phase = {Kind::Idle, {}};
      deferred = manual;
    }
    return std::nullopt;
  }

  deferred = false;
  if (version) {
    phase = UpdatePhase::ready(version->text);
    ready_since = now;
    return std::nullopt;
  }
  ready_since.reset();
  if (error) {
    phase = {manual ? Kind::Failed : Kind::Idle, {}};
    return error->code;
  }
  phase = {manual ? Kind::UpToDate : Kind::Idle, {}};
  return std::nullopt;
}

bool UpdateStatus::detect_install(std::string_view disk, std::string_view running, Instant now) {
  // Checking does not block detection; `finish` then meets a Ready phase and keeps it unless
  // another version arrives.
  if (phase.kind == UpdatePhase::Kind::Downloading || phase.is_ready()) return false;
  auto on_disk = base::semver::parse(disk);
  auto current = base::semver::parse(running);
  if (!on_disk || !current || !(*on_disk > *current)) return false;
  phase = UpdatePhase::ready(std::string(disk));
  ready_since = now;
  deferred = false;
  return true;
}

}  // namespace update
