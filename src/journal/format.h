// journal.json's bytes: the writer and the strict reader.
//
// Written: one object in the key order of RecordingJournal, two spaces of indentation, times
// in UTC with "Z", `upload_id` and `outcome` null while absent, `organization_id` and
// `subject_id` left out while absent, no final line break.
//
// Read: members in any order, unknown members ignored, but a member given twice, a missing
// required member, a value of the wrong type or width, an unknown segment state or outcome
// kind, or a version other than 1 refuses the whole journal. Times may carry any offset and are
// converted to UTC; the segment list is taken as it stands.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "journal/io_error.h"
#include "journal/record.h"

namespace journal {

std::string serialize_journal(const RecordingJournal& record);

// A refusal is an IoError of kind Other: the parser's message, or "version de journal inconnue".
std::expected<RecordingJournal, IoError> parse_journal(std::string_view text);

}  // namespace journal
