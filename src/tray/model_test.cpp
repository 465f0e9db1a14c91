/*
 * Checks the tray's menu as text: a recording state, a language, an update phase, a storage state,
 * the login flag and a meeting go through menu_model and build_menu, and the native items that
 * come out are flattened to lines and compared with literal lists. The menu tests thus cover both
 * steps at once, the choice of entries and their mapping to identifiers, labels and flags. The
 * change key is compared by equality alone, and language tags, durations and quota lines have
 * tests of their own. No status bar, runtime or clock takes part.
 */
#include "tray/model.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tray/control.h"

namespace tray {
namespace {

using Kind = NativeItem::Kind;

// The native items of a model, as "id|label|enabled" lines (check items add "|checked"),
// submenus followed by their children indented.
std::vector<std::string> lines(const std::vector<NativeItem>& items, const std::string& indent = "") {
  // Depth first: an item's line comes before those of its children, and each level adds two
  // spaces. That leading space is how top_ids and the storage test tell a child from a top-level
  // item.
  std::vector<std::string> out;
  for (const auto& item : items) {
    if (item.kind == Kind::Separator) {
      out.push_back(indent + "---");
      continue;
    }
    std::string line = indent + item.id + "|" + item.label + "|" + (item.enabled ? "on" : "off");
    // The fourth field depends on the kind, so a login item built as a plain item fails the
    // comparison even when its id, label and enabled flag are right.
    if (item.kind == Kind::Check) line += item.checked ? "|checked" : "|unchecked";
    out.push_back(line);
    for (auto& child : lines(item.children, indent + "  ")) out.push_back(child);
  }
  return out;
}

std::vector<std::string> menu_lines(const RecordingState& state, Locale locale,
                                    const UpdatePhase& phase = {}, const DriveState& drive = {},
                                    bool login = false,
                                    const std::optional<NextMeeting>& meeting = std::nullopt) {
  // build_menu notes the duration item's id here; the tests look only at the items returned, so it
  // is dropped.
  Items items;
  // The model and build_menu must get the same locale: the model already carries finished strings
  // such as the duration line and the update label, and build_menu takes the remaining words from
  // the texts. The stopping flag comes from the same state for the same reason.
  return lines(build_menu(menu_model(state, meeting, locale, drive, login, phase), texts(locale),
                          state.kind == RecordingState::Kind::Stopping, items));
}

std::vector<std::string> top_ids(const std::vector<std::string>& all) {
  std::vector<std::string> out;
  // A separator line has no "|", so find gives npos and substr keeps the whole "---": separators
  // count as top-level entries.
  for (const auto& l : all)
    if (!l.starts_with(" ")) out.push_back(l.substr(0, l.find('|')));
  return out;
}

TEST(TrayLocale, reads_only_the_first_two_bytes_of_a_tag) {
  // Case is ignored and whatever follows the second byte is not looked at, so "NL-be" is Dutch. A
  // tag shorter than two bytes, or one whose first two match no language, gives French.
  struct Case {
    std::string_view tag;
    Locale want;
  } cases[] = {
      {"en-US", Locale::En},      {"EN", Locale::En},    {"en", Locale::En}, {"En_gb", Locale::En},
      {"it-IT", Locale::It},      {"NL-be", Locale::Nl}, {"de", Locale::De}, {"fr-CA", Locale::Fr},
      {"pt-BR", Locale::Fr},      {"e", Locale::Fr},     {"zh", Locale::Fr}, {"", Locale::Fr},
      {"e\xC3\xA9", Locale::Fr},  // the third byte continues the "é" that the second began
      {"en\xC3\xA9", Locale::En},
  };
  for (const auto& c : cases) EXPECT_EQ(Locale::from_tag(c.tag), c.want) << c.tag;
  // A byte that stands for no language falls back to French as well, and the next check shows that
  // the result can still be used to look up a text.
  EXPECT_EQ(Locale::from_byte(7), Locale::Fr);
  EXPECT_EQ(texts(Locale::from_byte(7)).row(Label::Stop), "Arrêter");
}

TEST(TrayModel, the_duration_pads_to_two_digits_and_never_wraps_hours) {
  EXPECT_EQ(duration_text(0), "00:00:00");
  // Milliseconds are cut off, not rounded: 999 ms still reads zero, and 3'599'999 ms, one short of
  // the hour, reads 00:59:59.
  EXPECT_EQ(duration_text(999), "00:00:00");
  EXPECT_EQ(duration_text(3'723'000), "01:02:03");
  EXPECT_EQ(duration_text(3'599'999), "00:59:59");
  EXPECT_EQ(duration_text(100ull * 3'600'000), "100:00:00");
  EXPECT_EQ(duration_line(3'723'000, texts(Locale::Fr)), "Enregistrement 01:02:03");
}

TEST(TrayModel, the_idle_menu_in_french_has_every_item) {
  // The defaults of menu_lines mean no meeting and a storage account neither online nor linked, so
  // the list opens with the record item and the storage submenu offers the link and no quota.
  // Whole lists are compared, so the order counts too.
  EXPECT_EQ(menu_lines(RecordingState::idle(), Locale::Fr),
            (std::vector<std::string>{
                "record|Lancer une transcription|on",
                "---",
                "open-morvelin|Ouvrir Morvelin|on",
                "  app-home|Accueil|on",
                "  ---",
                "  app-lorvek|Lorvek|on",
                "  app-contacts|Contacts|on",
                "  app-sign|Sign|on",
                "  app-notes|Notes|on",
                "  app-forms|Forms|on",
                "  app-drive|Drive|on",
                "drive|Drive|on",
                "  drive-status|Injoignable|off",
                "  drive-link|Relier Drive…|on",
                "  drive-open|Ouvrir Drive|on",
                "---",
                "launch-at-login|Ouvrir à la connexion|on|unchecked",
                "tray-update|Rechercher les mises à jour…|on",
                "---",
                "quit|Quitter|on",
            }));
}

TEST(TrayModel, the_whole_english_menu_while_recording_voice_only) {
  // 12:05 UTC; the line is written in the computer's time zone, here UTC.
  setenv("TZ", "UTC", 1);
  NextMeeting meeting{"Weekly review", *base::time::parse_rfc3339("2026-03-02T12:05:00Z")};
  // 1610612736 is 1.5 x 2^30 and 10737418240 is 10 x 2^30, hence "1.5 GB used of 10 GB", the
  // second without its zero decimal. The two flags are online, then linked.
  DriveState drive{Quota{1610612736, 10737418240}, true, true};
  // The update is ready, yet its item is expected off, because a recording is under way. The
  // meeting stands above the whole state group, and the voice-only notice between the duration and
  // the stop item.
  EXPECT_EQ(menu_lines(RecordingState::recording(3'723'000, true), Locale::En,
                       UpdatePhase::ready("1.2.0"), drive, true, meeting),
            (std::vector<std::string>{
                "next-meeting|Next meeting : 12:05 — Weekly review|off",
                "duration|Recording 01:02:03|off",
                "voice-only|Only your voice is being recorded|off",
                "stop|Stop|on",
                "---",
                "open-morvelin|Open Morvelin|on",
                "  app-home|Home|on",
                "  ---",
                "  app-lorvek|Lorvek|on",
                "  app-contacts|Contacts|on",
                "  app-sign|Sign|on",
                "  app-notes|Notes|on",
                "  app-forms|Forms|on",
                "  app-drive|Drive|on",
                "drive|Drive|on",
                "  drive-status|Online|off",
                "  drive-quota|1.5 GB used of 10 GB|off",
                "  drive-unlink|Unlink Drive|on",
                "  drive-open|Open Drive|on",
                "---",
                "launch-at-login|Open at login|on|checked",
                "tray-update|Restart to Install 1.2.0|off",
                "---",
                "quit|Quit|on",
            }));
}

// The state group and the update item for every state, phase and language.
TEST(TrayModel, every_recording_state_and_update_phase_reads_in_every_language) {
  // The labels are spelled out here rather than read from texts(), so a changed or swapped row of
  // the table fails. The version in the ready column has to match the one given to the ready phase
  // below; its place in the sentence differs by language.
  struct Lang {
    Locale locale;
    std::string_view record, stop, stopping, interrupted, idle, checking, downloading, ready;
  } langs[] = {
      {Locale::Fr, "Lancer une transcription", "Arrêter", "Arrêt en cours…", "Enregistrement interrompu",
       "Rechercher les mises à jour…", "Recherche de mise à jour…", "Téléchargement de la mise à jour…",
       "Redémarrer pour installer 2.0.1"},
      {Locale::En, "Start a transcription", "Stop", "Stopping…", "Recording interrupted",
       "Check for Updates…", "Checking for Updates…", "Downloading Update…", "Restart to Install 2.0.1"},
      {Locale::It, "Avvia una trascrizione", "Interrompi", "Interruzione in corso…",
       "Registrazione interrotta", "Verifica aggiornamenti…", "Verifica aggiornamenti in corso…",
       "Download dell'aggiornamento…", "Riavvia per installare 2.0.1"},
      {Locale::De, "Transkription starten", "Aufnahme beenden", "Wird beendet…", "Aufnahme unterbrochen",
       "Nach Updates suchen…", "Suche nach Updates…", "Update wird geladen…",
       "Neu starten, um 2.0.1 zu installieren"},
      {Locale::Nl, "Transcriptie starten", "Stoppen", "Bezig met stoppen…", "Opname onderbroken",
       "Zoeken naar updates…", "Bezig met zoeken naar updates…", "Update downloaden…",
       "Opnieuw starten om 2.0.1 te installeren"},
  };
  using P = UpdatePhase::Kind;
  const UpdatePhase phases[] = {{P::Idle, ""},        {P::Checking, ""},
                                {P::Downloading, ""}, UpdatePhase::ready("2.0.1"),
                                {P::UpToDate, ""},    {P::Failed, ""}};
  // 61'000 ms gives the 00:01:01 expected below. Voice only stays off, which keeps the recording
  // group at two lines, the number the slice below takes.
  const RecordingState states[] = {RecordingState::idle(), RecordingState::recording(61'000, false),
                                   RecordingState::stopping(), RecordingState::interrupted()};
  // Five languages, four states and six phases: 120 menus, each built anew.
  for (const Lang& l : langs) {
    const Texts& t = texts(l.locale);
    for (const RecordingState& s : states) {
      for (const UpdatePhase& p : phases) {
        SCOPED_TRACE(testing::Message()
                     << int(l.locale.index()) << " state " << int(s.kind) << " phase " << int(p.kind));
        auto all = menu_lines(s, l.locale, p);
        // No meeting is passed, so the state group starts at the first line: the record item alone
        // when idle, otherwise two lines.
        std::vector<std::string> group(all.begin(),
                                       all.begin() + (s.kind == RecordingState::Kind::Idle ? 1 : 2));
        const std::string rec = fmt::format("record|{}|on", l.record);
        switch (s.kind) {
          case RecordingState::Kind::Idle: EXPECT_EQ(group, std::vector<std::string>{rec}); break;
          // The duration's prefix is read from the table, as Lang has no column for it; this case
          // checks the time and the way the line is put together.
          case RecordingState::Kind::Recording:
            EXPECT_EQ(group, (std::vector<std::string>{
                                 fmt::format("duration|{} 00:01:01|off", t.row(Label::DurationPrefix)),
                                 fmt::format("stop|{}|on", l.stop)}));
            break;
          // While stopping, the duration item remains but shows the stopping text in place of a
          // time, and the stop item stays visible, disabled.
          case RecordingState::Kind::Stopping:
            EXPECT_EQ(group, (std::vector<std::string>{fmt::format("duration|{}|off", l.stopping),
                                                       fmt::format("stop|{}|off", l.stop)}));
            break;
          // The notice does not replace the record item: after an interruption a new recording can
          // be started at once.
          case RecordingState::Kind::Interrupted:
            EXPECT_EQ(group,
                      (std::vector<std::string>{fmt::format("interrupted|{}|off", l.interrupted), rec}));
            break;
        }
        std::string update;
        switch (p.kind) {
          case P::Checking: update = fmt::format("tray-update|{}|off", l.checking); break;
          case P::Downloading: update = fmt::format("tray-update|{}|off", l.downloading); break;
          // Recording and stopping both count as busy and disable the restart; an interrupted
          // recording does not, so there it is enabled.
          case P::Ready:
            update = fmt::format("tray-update|{}|{}", l.ready, s.busy() ? "off" : "on");
            break;
          // Idle, up to date and failed look alike: the item offers a check for updates and is
          // enabled.
          default: update = fmt::format("tray-update|{}|on", l.idle);
        }
        // The menu ends with the update item, a separator and the quit item, none with children,
        // so the update is third from the end whatever stands above.
        EXPECT_EQ(all[all.size() - 3], update);
        // Nine when idle: record, separator, the two submenus, separator, login, update,
        // separator, quit. The other states have one more line in their group.
        EXPECT_EQ(top_ids(all).size(), s.kind == RecordingState::Kind::Idle ? 9u : 10u);
      }
    }
  }
}

TEST(TrayModel, the_storage_submenu_follows_the_link_and_the_quota) {
  // Returns the children of the storage submenu without their indent: it starts after the
  // top-level "drive|" line and stops at the next unindented one. The product line "  app-drive|"
  // does not match, since it is indented.
  auto storage = [](const DriveState& d) {
    auto all = menu_lines(RecordingState::idle(), Locale::Fr, {}, d);
    std::vector<std::string> out;
    bool in = false;
    for (const auto& l : all) {
      if (l.starts_with("drive|"))
        in = true;
      else if (in && l.starts_with("  "))
        out.push_back(l.substr(2));
      else if (in)
        break;
    }
    return out;
  };
  EXPECT_EQ(storage({std::nullopt, false, false}),
            (std::vector<std::string>{"drive-status|Injoignable|off", "drive-link|Relier Drive…|on",
                                      "drive-open|Ouvrir Drive|on"}));
  EXPECT_EQ(storage({std::nullopt, true, true}),
            (std::vector<std::string>{"drive-status|En ligne|off", "drive-unlink|Délier Drive|on",
                                      "drive-open|Ouvrir Drive|on"}));
  EXPECT_EQ(
      storage({Quota{1610612736, 10737418240}, true, true}),
      (std::vector<std::string>{"drive-status|En ligne|off", "drive-quota|1,5 Go utilisés sur 10 Go|off",
                                "drive-unlink|Délier Drive|on", "drive-open|Ouvrir Drive|on"}));
  // A quota known while not linked shows nowhere, not even in the key.
  EXPECT_EQ(storage({Quota{1, 2}, true, false}),
            (std::vector<std::string>{"drive-status|En ligne|off", "drive-link|Relier Drive…|on",
                                      "drive-open|Ouvrir Drive|on"}));
  // If the hidden quota counted in the key, each change of it would rebuild a menu that looks the
  // same.
  EXPECT_EQ(model_key({}, std::nullopt, Locale::Fr, {Quota{1, 2}, true, false}, false, {}),
            model_key({}, std::nullopt, Locale::Fr, {std::nullopt, true, false}, false, {}));
}

TEST(TrayModel, the_key_ignores_only_the_elapsed_time) {
  const NextMeeting meeting{"A", *base::time::parse_rfc3339("2026-03-02T12:05:00Z")};
  const DriveState drive{Quota{5, std::nullopt}, true, true};
  const auto base =
      model_key(RecordingState::recording(1000, false), meeting, Locale::Fr, drive, false, {});
  // 1 s and 99 s give equal keys, which is what lets refresh advance the running time in place
  // instead of rebuilding each second.
  EXPECT_EQ(base,
            model_key(RecordingState::recording(99'000, false), meeting, Locale::Fr, drive, false, {}));
  // Each entry changes one input of the base call. The key holds the quota as its written line, so
  // the changed amount has to read differently: 5 bytes against 5 << 20, which is 5 MiB.
  const ModelKey different[] = {
      model_key(RecordingState::recording(1000, true), meeting, Locale::Fr, drive, false, {}),
      model_key(RecordingState::stopping(), meeting, Locale::Fr, drive, false, {}),
      model_key(RecordingState::recording(1000, false), meeting, Locale::En, drive, false, {}),
      model_key(RecordingState::recording(1000, false), meeting, Locale::Fr, drive, true, {}),
      model_key(RecordingState::recording(1000, false), meeting, Locale::Fr, {drive.quota, false, true},
                false, {}),
      model_key(RecordingState::recording(1000, false), meeting, Locale::Fr, {drive.quota, true, false},
                false, {}),
      model_key(RecordingState::recording(1000, false), meeting, Locale::Fr,
                {Quota{5u << 20, std::nullopt}, true, true}, false, {}),
      model_key(RecordingState::recording(1000, false), std::nullopt, Locale::Fr, drive, false, {}),
      model_key(RecordingState::recording(1000, false), NextMeeting{"B", meeting.start}, Locale::Fr,
                drive, false, {}),
      model_key(RecordingState::recording(1000, false), meeting, Locale::Fr, drive, false,
                {UpdatePhase::Kind::Checking, ""}),
      model_key(RecordingState::recording(1000, false), meeting, Locale::Fr, drive, false,
                UpdatePhase::ready("1.0.0")),
  };
  // The index printed on failure is the entry's position in the list above, from 0.
  for (std::size_t i = 0; i < std::size(different); ++i) EXPECT_NE(base, different[i]) << i;
  // Both phases are ready and only the version differs; it is part of the item's label, so the key
  // must tell them apart.
  EXPECT_NE(model_key({}, std::nullopt, Locale::Fr, {}, false, UpdatePhase::ready("1.0.0")),
            model_key({}, std::nullopt, Locale::Fr, {}, false, UpdatePhase::ready("1.0.1")));
}

// The byte counts themselves are drive::size's (drive/quota_test.cpp); here the tray's own
// quota labels of each language.
TEST(TrayStorageTexts, quota_lines_take_the_labels_of_the_language) {
  // The same used amount with and without a total picks between the two label rows. With a total
  // the word order varies: German and Dutch put their verb after both amounts.
  const Quota with_total{1610612736, 10737418240};
  const Quota used_only{1610612736, std::nullopt};
  EXPECT_EQ(quota_line(with_total, Locale::Fr), "1,5 Go utilisés sur 10 Go");
  EXPECT_EQ(quota_line(with_total, Locale::En), "1.5 GB used of 10 GB");
  EXPECT_EQ(quota_line(with_total, Locale::It), "1,5 GB utilizzati su 10 GB");
  EXPECT_EQ(quota_line(with_total, Locale::De), "1,5 GB von 10 GB belegt");
  EXPECT_EQ(quota_line(with_total, Locale::Nl), "1,5 GB van 10 GB gebruikt");
  EXPECT_EQ(quota_line(used_only, Locale::De), "1,5 GB belegt");
  EXPECT_EQ(quota_line(used_only, Locale::Fr), "1,5 Go utilisés");
}

}  // namespace
}  // namespace tray
