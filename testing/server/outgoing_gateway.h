// A gateway directory for the tests of outgoing preparation: a fake machine
// in a temporary directory holding the server's catalogue (loaded), the
// delivered "LANGUAGE" and conversion table, and the directories OUTGOING,
// LOG, TRANSITLIST and MAIL (a tests::TestHome); default options, banner
// "KAVLOMAR".
#pragma once

#include <string>
#include <vector>

#include "lists/transit_list.h"
#include "testing/fake_machine.h"
#include "testing/test_bytes.h"
#include "testing/test_home.h"

namespace server {

class OutgoingGateway {
 public:
  OutgoingGateway();
  ~OutgoingGateway();
  OutgoingGateway(const OutgoingGateway&) = delete;
  OutgoingGateway& operator=(const OutgoingGateway&) = delete;

  // Host files relative to the gateway directory.
  static void Write(const std::string& path, const std::string& bytes);
  static std::string Read(const std::string& path);
  static bool Exists(const std::string& path);

  pc::FakeMachine machine;
  std::string dir;
};

// A record as the gateway queues it: Pending, notBefore 0, telexFile empty.
lists::TransitRecord QueuedMail(const std::string& service, const std::string& body_files, const std::string& sender,
                         const std::string& recipient_name, const std::string& address, int tries_left);

using tests::Dos;
using tests::ListRecords;
using tests::WriteListRecords;

}  // namespace server
