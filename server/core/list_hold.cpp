#include "server/core/list_hold.h"


namespace server {

Fatal HoldListForPass(std::string_view list, int location, lists::ListLock* lock, int wait_ms) {
  pc::Status held = lists::HoldList(list, wait_ms, lock);
  if (held.ok()) return Fatal();
  // Busy is no fault: nothing was changed, and the next run does the pass.
  if (lists::ListBusy(held)) return Fatal::Stop(held.what());
  return Fatal(held.what(), held, static_cast<FatalLocation>(location));
}

}  // namespace server
