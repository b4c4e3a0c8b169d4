#pragma once
// Lints a handbook file against the built-in record map, following every text the way
// the topic viewer reads it: content lines, page markers (a new page), menu markers (the
// text goes on after the menu), until the end marker.
//
// Errors (the browser would misbehave): a text that starts past the end of the file; a
// text with no end marker before the next text begins or the file ends.
// Warnings (the browser works, but shows less than meant): a page of more than 23 content
// lines; a title-page character hidden under the frame; control codes in shown text; no
// menu marker in any general topic text.

#include <string>
#include <string_view>
#include <vector>

namespace hbfile {

enum class Severity { error, warning };

struct Finding {
  Severity severity;
  int record;           // the record the finding is about; 0 when it is about no one record
  std::string subject;  // `general topic 6 "TITLE"`, `title page`, ...
  std::string message;
};

// Findings ordered by record, those about no one record last.
std::vector<Finding> checkRecordFile(std::string_view bytes);

// One finding as a line: `record 230: general topic 6 "TITLE": error: message`.
std::string describeFinding(const Finding& finding);

}  // namespace hbfile
