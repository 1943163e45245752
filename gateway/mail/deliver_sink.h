// Where `gwy deliver` puts a received telex when it does not go into the
// gateway's MAILBOX folders: a mail message per file (gateway/mail/mail_out.h).
//
// A record's delivery stamp names a folder and a number for each file as
// always; a sink turns the pair into its own place (a Maildir file, a mail
// handed to the mail server) and is asked whether that place is done.
#pragma once

#include <cstdint>
#include <string>

#include "lists/list_format.h"
#include "pc/host/status.h"

namespace gateway {

class DeliverySink {
 public:
  virtual ~DeliverySink() = default;
  // The tag of the stamps this sink makes: a record stamped by another way
  // of delivery is left to that way.
  virtual const char* StampTag() const = 0;
  // What the sink is, for messages ("the Maildir MAIL").
  virtual std::string Name() const = 0;
  // True when the file `number` of folder `box` of `record` is delivered
  // already (a sink that cannot tell answers false: at least once).
  virtual bool Placed(const lists::TransitRecord& record, const std::string& box, uint32_t number) const = 0;
  // Delivers `file` (the telex's file) of `record` as number `number` of
  // folder `box`.
  virtual pc::Status Place(const lists::TransitRecord& record, const std::string& file, const std::string& box,
                           uint32_t number) const = 0;
};

}  // namespace gateway
