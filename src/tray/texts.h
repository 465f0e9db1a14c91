// The tray's five languages and its label table: every text that the status-bar menu, the
// application menu's update item, the next-meeting line and the storage lines show.
//
//   const Texts& t = texts(Locale::from_tag("en-US"));
//   t.row(Label::Stop);          // "Stop"
//   t.brand;                     // "Morvelin"
//
// The texts are static: taking the Texts of a locale is a table lookup and allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tray {

// The tray language; the application core keeps its index in one atomic byte.
struct Locale {
  enum Value : std::uint8_t { Fr = 0, En = 1, It = 2, De = 3, Nl = 4 };
  Value value = Fr;

  constexpr Locale() = default;
  constexpr Locale(Value v) : value(v) {}

  // A stored byte: 0 to 4 as they stand, anything above as French.
  static constexpr Locale from_byte(std::uint8_t b) {
    return b <= Nl ? Locale(static_cast<Value>(b)) : Locale(Fr);
  }
  // Only the first two bytes of the tag count, with A-Z lower-cased: "en", "it", "de", "nl";
  // anything else, a tag shorter than two bytes, or one whose third byte continues a UTF-8
  // character begun in the first two, is French.
  static Locale from_tag(std::string_view tag);

  constexpr std::uint8_t index() const { return value; }
  friend constexpr bool operator==(Locale, Locale) = default;
};

// The rows of the label table.
enum class Label : std::uint8_t {
  Record = 0,
  Stop = 1,
  Stopping = 2,
  DurationPrefix = 3,
  OpenSubmenu = 4,
  Home = 5,
  DriveOnline = 6,
  DriveUnreachable = 7,
  QuotaUsed = 8,         // "{used}"
  QuotaUsedOfTotal = 9,  // "{used}", "{total}"
  DriveLink = 10,
  DriveUnlink = 11,
  DriveOpen = 12,
  LaunchAtLogin = 13,
  UpdateIdle = 14,
  UpdateChecking = 15,
  UpdateDownloading = 16,
  UpdateReady = 17,  // "{version}"
  Quit = 18,
  Interrupted = 19,
  NextMeeting = 20,
  VoiceOnly = 21,
  TooltipVoiceOnly = 22,
  TooltipRecording = 23,
};

inline constexpr std::size_t kLabelRows = 24;

struct Texts {
  std::array<std::string_view, kLabelRows> rows;
  std::string_view drive;  // the storage word, the same in every language
  std::string_view brand;  // the brand word, the same in every language

  constexpr std::string_view row(Label l) const { return rows[static_cast<std::size_t>(l)]; }
};

const Texts& texts(Locale locale);

}  // namespace tray
