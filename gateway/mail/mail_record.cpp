/*
 * Lists the mail queue's options and recognises a mailed record by the tag opening its reserved
 * bytes.
 */
#include "gateway/mail/mail_record.h"

#include <cstring>

namespace gateway {

const std::vector<OptionSpec> kMailQueueOptions = {
    {"mail", false, false}, {"sender", true, false}, {"recipient", true, false}, {"service", true, false}};

bool ReadMailOrigin(const lists::TransitRecord& record, MailOrigin* origin) {
  // Copied before the tag is checked, so `*origin` is overwritten even when the result is false.
  std::memcpy(origin, record.reserved631, sizeof *origin);
  return std::memcmp(origin->tag, kMailOriginTag, sizeof kMailOriginTag) == 0;
}

}  // namespace gateway
