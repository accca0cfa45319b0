/*
 * Writes the service's start and stop events as single journal lines to the output sink.
 */
#include "daemon/journal.h"

#include <string>

namespace veltra {

bool JournalEvents::Write(EventLevel level, EventId id, std::string_view text) {
  // Message boxes reach the journal through the console, so they are accepted without being
  // written.
  if (id == EventId::kMessage || id == EventId::kMessagesSkipped) return true;
  std::string line(level == EventLevel::kError ? kJournalError : kJournalInfo);
  line += "Service\t";
  for (char c : text) {
    if (c == '\r') line += "\\r";
    else if (c == '\n') line += "\\n";
    else line += c;
  }
  line += '\n';
  out_.Write(line);
  return true;
}

}  // namespace veltra
