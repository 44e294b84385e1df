// pelmo-batch's standard input, output and error. On Windows a console is read and written in
// UTF-16 (ReadConsoleW, WriteConsoleW), so that names in any script show and can be typed
// whatever the console's code page; redirected streams carry UTF-8 with LF line ends there, the
// same bytes as on Linux. Elsewhere these are std::cin, std::cout and std::cerr.
#pragma once

#include <istream>
#include <memory>
#include <ostream>

namespace pelmo::cli {

class StandardStreams {
 public:
  StandardStreams();
  ~StandardStreams();  // flushes what is still buffered
  StandardStreams(const StandardStreams&) = delete;
  StandardStreams& operator=(const StandardStreams&) = delete;

  std::istream& in();
  std::ostream& out();
  std::ostream& err();

 private:
  struct Consoles;
  std::unique_ptr<Consoles> consoles_;  // Windows: the streams over the consoles, where any
};

}  // namespace pelmo::cli
