// Standard streams over the Windows console in UTF-16; plain standard streams elsewhere.
#include "console.h"

#include <iostream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "text.h"
#endif

namespace pelmo::cli {

#ifdef _WIN32

namespace {

// Whether a standard handle is a console (a redirected stream, or the NUL device, is not).
bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

// How many bytes at the start of data are whole UTF-8 characters: a character that the end of
// the buffer cuts off waits for its other bytes.
std::size_t WholeCharacters(const char* data, std::size_t size) {
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(data[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? size - back : size;
  }
  return size;
}

// Writes UTF-8 text to a console as UTF-16.
class ConsoleOutput final : public std::streambuf {
 public:
  explicit ConsoleOutput(HANDLE console) : console_(console) {
    setp(buffer_, buffer_ + sizeof buffer_);
  }
  ~ConsoleOutput() override { Write(); }

 protected:
  int_type overflow(int_type c) override {
    if (!Write()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }
  int sync() override { return Write() ? 0 : -1; }

 private:
  // Writes the whole characters of the buffer and keeps a cut-off one for later.
  bool Write() {
    const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
    const std::size_t whole = WholeCharacters(pbase(), size);
    const std::wstring wide = detail::WideText(std::string_view(pbase(), whole));
    bool ok = true;
    for (std::size_t done = 0; ok && done < wide.size();) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
      ok = ::WriteConsoleW(console_, wide.data() + done, chunk, &written, nullptr) && written > 0;
      done += written;
    }
    const std::size_t rest = size - whole;
    std::copy(pbase() + whole, pptr(), buffer_);
    setp(buffer_, buffer_ + sizeof buffer_);
    pbump(static_cast<int>(rest));
    return ok;
  }

  HANDLE console_;
  char buffer_[4096];
};

// Reads typed lines from a console as UTF-16 and gives them as UTF-8, each ending in "\n".
// Ctrl+Z at the start of a line ends the input, as it does for the console's own programs.
class ConsoleInput final : public std::streambuf {
 public:
  explicit ConsoleInput(HANDLE console) : console_(console) {}

 protected:
  int_type underflow() override {
    while (gptr() == egptr()) {
      if (ended_) return traits_type::eof();
      wchar_t typed[1024];
      DWORD got = 0;
      if (!::ReadConsoleW(console_, typed, 1024, &got, nullptr) || got == 0) {
        ended_ = true;
        return traits_type::eof();
      }
      std::wstring text = pending_;
      pending_.clear();
      text.append(typed, got);
      if (line_start_ && !text.empty() && text.front() == 0x1A) {
        ended_ = true;
        return traits_type::eof();
      }
      // A character made of two UTF-16 units may arrive in two reads.
      if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) {
        pending_ = text.back();
        text.pop_back();
      }
      std::wstring line;
      for (const wchar_t c : text)
        if (c != L'\r') line.push_back(c);
      data_ = detail::Utf8Text(line);
      if (!data_.empty()) line_start_ = data_.back() == '\n';
      setg(data_.data(), data_.data(), data_.data() + data_.size());
    }
    return traits_type::to_int_type(*gptr());
  }

 private:
  HANDLE console_;
  std::string data_;
  std::wstring pending_;
  bool line_start_ = true;
  bool ended_ = false;
};

}  // namespace

struct StandardStreams::Consoles {
  std::unique_ptr<ConsoleInput> in_buffer;
  std::unique_ptr<ConsoleOutput> out_buffer;
  std::unique_ptr<ConsoleOutput> err_buffer;
  std::istream in{nullptr};
  std::ostream out{nullptr};
  std::ostream err{nullptr};
};

StandardStreams::StandardStreams() : consoles_(std::make_unique<Consoles>()) {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  Consoles& c = *consoles_;
  if (IsConsole(in)) {
    c.in_buffer = std::make_unique<ConsoleInput>(in);
    c.in.rdbuf(c.in_buffer.get());
  } else {
    c.in.rdbuf(std::cin.rdbuf());
  }
  if (IsConsole(out)) {
    c.out_buffer = std::make_unique<ConsoleOutput>(out);
    c.out.rdbuf(c.out_buffer.get());
  } else {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);  // "\n" stays "\n"
    c.out.rdbuf(std::cout.rdbuf());
  }
  if (IsConsole(err)) {
    c.err_buffer = std::make_unique<ConsoleOutput>(err);
    c.err.rdbuf(c.err_buffer.get());
  } else {
    std::fflush(stderr);
    _setmode(_fileno(stderr), _O_BINARY);
    c.err.rdbuf(std::cerr.rdbuf());
  }
  c.err.setf(std::ios::unitbuf);  // messages show at once, as std::cerr's do
}

StandardStreams::~StandardStreams() {
  consoles_->out.flush();
  consoles_->err.flush();
}

std::istream& StandardStreams::in() { return consoles_->in; }
std::ostream& StandardStreams::out() { return consoles_->out; }
std::ostream& StandardStreams::err() { return consoles_->err; }

#else

struct StandardStreams::Consoles {};

StandardStreams::StandardStreams() = default;
StandardStreams::~StandardStreams() {
  std::cout.flush();
  std::cerr.flush();
}

std::istream& StandardStreams::in() { return std::cin; }
std::ostream& StandardStreams::out() { return std::cout; }
std::ostream& StandardStreams::err() { return std::cerr; }

#endif

}  // namespace pelmo::cli
