// tarvo_sheet_host: the spreadsheet application as a separate process. It
// reads requests of the sheet host protocol (excel/host_protocol.h) from its
// standard input and writes the answers to its standard output, one at a
// time, until Quit or until its input closes. Add-ins run inside this process,
// so a macro that crashes takes down only the host.
//
// Usage: tarvo_sheet_host   (started by the component; no arguments)
#include "excel/pipe_io.h"
#include "sheet_host.h"

#include <cstdio>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <unistd.h>

namespace {

// Moves the protocol off descriptors 0 and 1, so that what an add-in prints
// lands on standard error and can never corrupt an answer.
bool TakeProtocolDescriptors(int* in, int* out) {
  *in = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  *out = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (*in < 0 || *out < 0) return false;
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(2, 1) < 0) return false;
  ::close(null);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const bool help = std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h";
    std::fprintf(help ? stdout : stderr,
                 "usage: %s\n"
                 "The spreadsheet application of the tarvo report component, started by the\n"
                 "component itself: it speaks the sheet host protocol on standard input and\n"
                 "output, loads add-ins and runs their macros. It takes no arguments.\n",
                 argv[0]);
    return help ? 0 : 2;
  }
  int in = -1, out = -1;
  if (!TakeProtocolDescriptors(&in, &out)) {
    std::perror("tarvo_sheet_host: cannot set up its pipes");
    return 1;
  }
  tarvo::sheethost::SheetHost host;
  for (;;) {
    tarvo::excel::protocol::Fields request;
    const auto status = tarvo::excel::ReadFrame(in, std::nullopt, &request);
    if (status == tarvo::excel::PipeStatus::kClosed) return 0;  // the client has gone
    if (status != tarvo::excel::PipeStatus::kOk) {
      std::fprintf(stderr, "tarvo_sheet_host: unreadable request, ending\n");
      return 1;
    }
    bool quit = false;
    tarvo::base::Result<std::string> frame =
        tarvo::excel::protocol::EncodeFrame(host.Handle(request, &quit));
    if (!frame) {
      // A macro answered more than one frame can carry: the client gets an
      // error, and the host goes on.
      frame = tarvo::excel::protocol::EncodeFrame(
          {std::string(tarvo::excel::protocol::kError),
           "The answer to '" + (request.empty() ? std::string() : request[0]) +
               "' is too large for the sheet host protocol (over " +
               std::to_string(tarvo::excel::protocol::kMaxBody >> 20) + " MiB)"});
    }
    if (!frame) {
      // Not even the error fits (the request's own name is that large).
      std::fprintf(stderr, "tarvo_sheet_host: %s, ending\n", frame.status().message().c_str());
      return 1;
    }
    if (tarvo::excel::WriteAll(out, *frame) != tarvo::excel::PipeStatus::kOk) {
      return 0;  // nobody is listening any more
    }
    if (quit) return 0;
  }
}
