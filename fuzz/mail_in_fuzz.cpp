// Mail in: any bytes as a message, read with and without the size limit;
// the recipient parser on the first line of the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_gateway.h"
#include "gateway/mail/mail_in.h"
#include "gateway/mail/mail_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InFakeGateway([&](pc::FakeMachine&) {
    std::string_view message(reinterpret_cast<const char*>(data), size);
    gateway::IncomingMail mail;
    std::string why;
    gateway::ReadIncomingMail(message, 0, &mail, &why);
    gateway::ReadIncomingMail(message, gateway::kDefaultMailMaxBytes, &mail, &why);
    gateway::TelexAddress address;
    gateway::ParseTelexRecipient(message.substr(0, message.find('\n')), "telex.example", &address, &why);
    gateway::HtmlToText(message);
  });
  return 0;
}
