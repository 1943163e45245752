// The same-work reference of `gwy queue` for the bench: a plain program that
// does what a queue must do on the disk and nothing else. In the gateway
// home it is started in: the steps of bench/queue_steps.h with a short
// mail text.
//
//   queue_reference N     (N: a number for the mail's name)
#include "queue_steps.h"

int main(int argc, char** argv) {
  if (argc != 2) return bench::QueueFail("usage: queue_reference N");
  return bench::QueueLikeGwy(argv[1], "From: smith\r\nTo: jones\r\n====================\r\nHELLO\r\n");
}
