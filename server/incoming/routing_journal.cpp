#include "server/incoming/routing_journal.h"

#include <cstring>

#include "common/text_area.h"
#include "formats/home_layout.h"

namespace server {
namespace {

constexpr char kJournalTag[8] = {'K', 'A', 'V', 'L', 'O', 'J', 'N', 'L'};

template <typename T>
void Put(std::string* out, const T& value) {
  out->append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Takes the next `sizeof *value` bytes of `bytes` into `*value`.
template <typename T>
bool Take(std::string_view* bytes, T* value) {
  if (bytes->size() < sizeof *value) return false;
  std::memcpy(value, bytes->data(), sizeof *value);
  bytes->remove_prefix(sizeof *value);
  return true;
}

}  // namespace

bool IsTelexFileName(std::string_view name) {
  const std::string_view folder = formats::kIncomingDir;
  return name.size() > folder.size() && name.substr(0, folder.size()) == folder && name[folder.size()] == '\\' &&
         formats::IsTelexFileName(name.substr(folder.size() + 1));
}

std::string EncodeJournal(const RoutingPlan& plan, JournalStage stage) {
  std::string out;
  JournalHead head{};
  std::memcpy(head.tag, kJournalTag, sizeof head.tag);
  head.version = kJournalVersion;
  head.stage = static_cast<uint8_t>(stage);
  head.captureBytes = static_cast<uint64_t>(plan.captureBytes);
  head.fileCount = static_cast<uint16_t>(plan.files.size());
  head.recordCount = static_cast<uint16_t>(plan.records.size());
  Put(&out, head);
  for (const RoutedFile& file : plan.files) {
    JournalFileEntry entry{};
    common::SetAreaText(entry.name, file.name);
    entry.textBytes = static_cast<uint32_t>(file.text.size());
    entry.writeLocation = static_cast<uint16_t>(LocationNumber(file.writeLocation));
    entry.print = file.print ? 1 : 0;
    Put(&out, entry);
    out += file.text;
  }
  for (const RoutedRecord& routed : plan.records) {
    JournalRecordEntry entry{};
    entry.writeLocation = static_cast<uint16_t>(LocationNumber(routed.writeLocation));
    entry.record = routed.record;
    Put(&out, entry);
  }
  return out;
}

JournalProblem DecodeJournal(std::string_view bytes, RoutingPlan* plan, JournalStage* stage) {
  JournalHead head{};
  if (!Take(&bytes, &head)) return JournalProblem::kShort;
  if (std::memcmp(head.tag, kJournalTag, sizeof head.tag) != 0) return JournalProblem::kTag;
  if (head.version != kJournalVersion) return JournalProblem::kVersion;
  if (head.stage != static_cast<uint8_t>(JournalStage::kPlanned) &&
      head.stage != static_cast<uint8_t>(JournalStage::kListCopyMade)) {
    return JournalProblem::kStage;
  }
  *stage = static_cast<JournalStage>(head.stage);
  *plan = RoutingPlan{};
  plan->captureBytes = static_cast<int64_t>(head.captureBytes);
  for (int i = 0; i < head.fileCount; ++i) {
    JournalFileEntry entry{};
    if (!Take(&bytes, &entry)) return JournalProblem::kShort;
    RoutedFile file;
    file.name = std::string(common::AreaText(entry.name));
    // A name that fills the area has lost its end.
    if (file.name.size() >= sizeof entry.name || !IsTelexFileName(file.name)) return JournalProblem::kName;
    if (bytes.size() < entry.textBytes) return JournalProblem::kShort;
    file.text = std::string(bytes.substr(0, entry.textBytes));
    bytes.remove_prefix(entry.textBytes);
    file.writeLocation = static_cast<FatalLocation>(entry.writeLocation);
    file.print = entry.print != 0;
    plan->files.push_back(std::move(file));
  }
  for (int i = 0; i < head.recordCount; ++i) {
    JournalRecordEntry entry{};
    if (!Take(&bytes, &entry)) return JournalProblem::kShort;
    plan->records.push_back(RoutedRecord{entry.record, static_cast<FatalLocation>(entry.writeLocation)});
  }
  return bytes.empty() ? JournalProblem::kNone : JournalProblem::kExtra;
}

}  // namespace server
