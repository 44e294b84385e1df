// Runs the built pelmo-batch as a separate process, with standard input from nowhere, from a
// pipe or from a terminal of its own, and collects its exit status and both outputs.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelmo::testing {

struct ProcessResult {
  int status = -1;  // the exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

enum class Input {
  kNothing,   // standard input is /dev/null (NUL on Windows)
  kPipe,      // the typed text through a pipe (not a terminal)
  kTerminal,  // the typed text through a pseudo-terminal, so that the program sees a terminal
              // (on Windows: a console of its own, typed into by key)
#ifdef _WIN32
  kConsole,  // as kTerminal, and standard error on that console too: err is what it shows
#endif
};

#ifndef _WIN32

namespace detail {

inline void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace detail

inline ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                                Input input = Input::kNothing, const std::string& typed = {}) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe");

  int stdin_fd = -1;  // what the child gets as standard input
  int feed_fd = -1;   // where the parent types
  if (input == Input::kNothing) {
    stdin_fd = ::open("/dev/null", O_RDONLY);
  } else if (input == Input::kPipe) {
    int in_pipe[2];
    if (::pipe(in_pipe) != 0) throw std::runtime_error("pipe");
    stdin_fd = in_pipe[0];
    feed_fd = in_pipe[1];
  } else {
    feed_fd = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (feed_fd < 0 || ::grantpt(feed_fd) != 0 || ::unlockpt(feed_fd) != 0)
      throw std::runtime_error("pseudo-terminal");
    stdin_fd = ::open(::ptsname(feed_fd), O_RDWR | O_NOCTTY);
  }
  if (stdin_fd < 0) throw std::runtime_error("standard input");

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::dup2(stdin_fd, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(stdin_fd);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (feed_fd >= 0) {
    detail::WriteAll(feed_fd, typed);
    if (input == Input::kPipe) {
      ::close(feed_fd);
      feed_fd = -1;
    }
  }

  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {feed_fd, POLLIN, 0}};
  int open_outputs = 2;
  while (open_outputs > 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(fds, feed_fd >= 0 ? 3 : 2, 1000) < 0) break;
    char buffer[4096];
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || (fds[k].revents & (POLLIN | POLLHUP)) == 0) continue;
      const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds[k].fd);
        fds[k].fd = -1;
        --open_outputs;
      } else {
        (k == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
    // The terminal echoes what was typed; read it away so that it never fills up.
    if (fds[2].fd >= 0 && (fds[2].revents & POLLIN) != 0) {
      if (::read(feed_fd, buffer, sizeof buffer) <= 0) fds[2].fd = -1;
    } else if (fds[2].fd >= 0 && (fds[2].revents & (POLLHUP | POLLERR)) != 0) {
      fds[2].fd = -1;  // the program has closed its terminal
    }
  }
  for (int k = 0; k < 2; ++k) {
    if (fds[k].fd >= 0) ::close(fds[k].fd);
  }
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  if (feed_fd >= 0) ::close(feed_fd);
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  return result;
}

#else  // _WIN32

namespace detail {

inline std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  std::wstring wide(
      static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0)),
      L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), static_cast<int>(wide.size()));
  return wide;
}

// One argument of a command line, quoted so that the C runtime gives it back unchanged.
inline std::wstring QuotedArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    quoted.push_back(arg[i]);
  }
  quoted.push_back(L'"');
  return quoted;
}

// Reads a pipe to its end on a thread of its own, so that no pipe fills up and blocks.
class PipeReader {
 public:
  explicit PipeReader(HANDLE pipe) : pipe_(pipe), read_(std::make_shared<Read>()) {
    thread_ = std::thread([pipe, read = read_] {
      char buffer[4096];
      DWORD got = 0;
      while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
        read->text.append(buffer, got);
      read->ended.store(true);
    });
  }
  // The other end of the pipe may be held by a process that outlives what it serves (Wine's
  // pseudo console stays now and then after it is closed): the read is waited for ten seconds,
  // then left to its thread, which keeps the pipe and what it read.
  ~PipeReader() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!read_->ended.load() && std::chrono::steady_clock::now() < until) ::Sleep(10);
    if (!read_->ended.load()) {
      thread_.detach();
      return;
    }
    thread_.join();
    ::CloseHandle(pipe_);
  }
  std::string Take() {
    thread_.join();
    return std::move(read_->text);
  }

 private:
  struct Read {
    std::string text;
    std::atomic<bool> ended{false};
  };
  HANDLE pipe_;
  std::shared_ptr<Read> read_;
  std::thread thread_;
};

// Appends whatever a pipe holds now, without waiting; says whether there was anything.
inline bool ReadWaiting(HANDLE pipe, std::string& text) {
  bool any = false;
  for (;;) {
    DWORD waiting = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0) return any;
    std::string chunk(waiting, '\0');
    DWORD got = 0;
    if (!::ReadFile(pipe, chunk.data(), waiting, &got, nullptr) || got == 0) return any;
    text.append(chunk.data(), got);
    any = true;
  }
}

// A console of its own for the program under test, made as a pseudo console (no window needed).
// This process attaches to it through a helper that lives in it, so that the program's standard
// input can be the console while its outputs stay pipes; what is typed is sent as keys.
class OwnConsole {
 public:
  OwnConsole() {
    using CreatePseudoConsoleFn = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, void**);
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const auto create = reinterpret_cast<CreatePseudoConsoleFn>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "CreatePseudoConsole")));
    close_ = reinterpret_cast<ClosePseudoConsoleFn>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "ClosePseudoConsole")));
    if (create == nullptr || close_ == nullptr) throw std::runtime_error("no pseudo consoles");
    HANDLE keys_read = nullptr;
    HANDLE screen_write = nullptr;
    HANDLE screen_read = nullptr;
    if (!::CreatePipe(&keys_read, &keys_, nullptr, 0) ||
        !::CreatePipe(&screen_read, &screen_write, nullptr, 0))
      throw std::runtime_error("pipe");
    if (create(COORD{80, 25}, keys_read, screen_write, 0, &console_) != S_OK)
      throw std::runtime_error("pseudo console");
    ::CloseHandle(keys_read);
    ::CloseHandle(screen_write);
    screen_ = std::make_unique<PipeReader>(screen_read);  // echoes, drawn and thrown away

    // The helper: a program that only waits in the console until it is ended.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_.data());
    ::InitializeProcThreadAttributeList(list, 1, 0, &size);
    constexpr DWORD_PTR kPseudoConsole = 0x00020016;  // PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE
    ::UpdateProcThreadAttribute(list, 0, kPseudoConsole, console_, sizeof console_, nullptr,
                                nullptr);
    STARTUPINFOEXW start{};
    start.StartupInfo.cb = sizeof start;
    start.lpAttributeList = list;
    std::wstring command = QuotedArgument(Wide(PELMO_CONSOLE_HOLDER_PATH));
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                          EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &start.StartupInfo,
                          &holder_))
      throw std::runtime_error("console holder");
    ::FreeConsole();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!::AttachConsole(holder_.dwProcessId)) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("attach");
      ::Sleep(10);
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    input_ = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    if (input_ == INVALID_HANDLE_VALUE) throw std::runtime_error("CONIN$");
  }
  ~OwnConsole() {
    ::CloseHandle(input_);
    if (output_ != INVALID_HANDLE_VALUE) ::CloseHandle(output_);
    ::FreeConsole();
    ::TerminateProcess(holder_.hProcess, 0);
    ::WaitForSingleObject(holder_.hProcess, INFINITE);
    ::CloseHandle(holder_.hProcess);
    ::CloseHandle(holder_.hThread);
    ::CloseHandle(keys_);
    close_(console_);
    screen_.reset();
    ::DeleteProcThreadAttributeList(
        reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_.data()));
  }
  OwnConsole(const OwnConsole&) = delete;
  OwnConsole& operator=(const OwnConsole&) = delete;

  // The console's input, to be inherited as the program's standard input.
  HANDLE input() const { return input_; }

  // The console's screen, to be inherited as the program's standard error.
  HANDLE output() {
    if (output_ == INVALID_HANDLE_VALUE) {
      SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
      output_ =
          ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
      if (output_ == INVALID_HANDLE_VALUE) throw std::runtime_error("CONOUT$");
    }
    return output_;
  }

  // What the screen shows, as UTF-8: its lines without the blanks after their text.
  std::string Screen() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(output(), &info)) throw std::runtime_error("screen");
    const SHORT width = info.dwSize.X;
    std::wstring screen;
    std::wstring row(static_cast<std::size_t>(width), L' ');
    for (SHORT y = 0; y < info.dwSize.Y; ++y) {
      DWORD read = 0;
      ::ReadConsoleOutputCharacterW(output(), row.data(), static_cast<DWORD>(width), COORD{0, y},
                                    &read);
      std::wstring_view line(row.data(), read);
      while (!line.empty() && (line.back() == L' ' || line.back() == L'\0')) line.remove_suffix(1);
      screen.append(line).push_back(L'\n');
    }
    while (screen.size() >= 2 && screen.ends_with(L"\n\n")) screen.pop_back();
    std::string utf8(static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, screen.data(),
                                                                    static_cast<int>(screen.size()),
                                                                    nullptr, 0, nullptr, nullptr)),
                     '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, screen.data(), static_cast<int>(screen.size()), utf8.data(),
                          static_cast<int>(utf8.size()), nullptr, nullptr);
    return utf8;
  }

  // Types text as keys: "\n" is Enter, and Ctrl+D (the end of input on a terminal) is Ctrl+Z
  // and Enter, the end of input on a console.
  void Type(const std::string& text) {
    std::string keys;
    for (const char c : text) {
      if (c == '\n') {
        keys += '\r';
      } else if (c == '\x04') {
        keys += "\x1a\r";
      } else {
        keys += c;
      }
    }
    DWORD written = 0;
    ::WriteFile(keys_, keys.data(), static_cast<DWORD>(keys.size()), &written, nullptr);
  }

 private:
  using ClosePseudoConsoleFn = void(WINAPI*)(void*);
  ClosePseudoConsoleFn close_ = nullptr;
  void* console_ = nullptr;
  HANDLE keys_ = nullptr;
  std::unique_ptr<PipeReader> screen_;
  std::vector<char> attributes_;
  PROCESS_INFORMATION holder_{};
  HANDLE input_ = INVALID_HANDLE_VALUE;
  HANDLE output_ = INVALID_HANDLE_VALUE;
};

}  // namespace detail

inline ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                                Input input = Input::kNothing, const std::string& typed = {}) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read = nullptr;
  HANDLE out_write = nullptr;
  HANDLE err_read = nullptr;
  HANDLE err_write = nullptr;
  if (!::CreatePipe(&out_read, &out_write, &inherit, 0) ||
      !::CreatePipe(&err_read, &err_write, &inherit, 0))
    throw std::runtime_error("pipe");
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

  std::unique_ptr<detail::OwnConsole> console;
  HANDLE stdin_handle = nullptr;  // what the child gets as standard input
  HANDLE feed = nullptr;          // where this process types into a pipe
  if (input == Input::kNothing) {
    stdin_handle = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
  } else if (input == Input::kPipe) {
    if (!::CreatePipe(&stdin_handle, &feed, &inherit, 0)) throw std::runtime_error("pipe");
    ::SetHandleInformation(feed, HANDLE_FLAG_INHERIT, 0);
  } else {
    console = std::make_unique<detail::OwnConsole>();
    console->Type(typed);
  }
  if (stdin_handle == INVALID_HANDLE_VALUE) throw std::runtime_error("standard input");

  std::wstring command = detail::QuotedArgument(detail::Wide(program));
  for (const std::string& arg : args) command += L" " + detail::QuotedArgument(detail::Wide(arg));
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = console ? console->input() : stdin_handle;
  start.hStdOutput = out_write;
  start.hStdError = input == Input::kConsole ? console->output() : err_write;
  PROCESS_INFORMATION process{};
  // Wine on a busy machine now and then fails to start a process at once (seen once in a
  // hundred-odd starts of a CI run): a start that did not happen is tried twice more.
  BOOL started = FALSE;
  DWORD start_error = 0;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    if (attempt > 0) ::Sleep(500);
    started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &start, &process);
    if (!started) start_error = ::GetLastError();
  }
  ::CloseHandle(out_write);
  ::CloseHandle(err_write);
  if (stdin_handle != nullptr) ::CloseHandle(stdin_handle);
  if (!started) throw std::runtime_error("CreateProcessW: error " + std::to_string(start_error));
  if (feed != nullptr) {
    DWORD written = 0;
    ::WriteFile(feed, typed.data(), static_cast<DWORD>(typed.size()), &written, nullptr);
    ::CloseHandle(feed);
  }

  // Both outputs are read while the program runs and drained once it has ended; the end of a
  // pipe is not waited for, since a console's own helper may hold it open.
  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (bool ended = false;;) {
    const bool got =
        detail::ReadWaiting(out_read, result.out) | detail::ReadWaiting(err_read, result.err);
    if (ended) break;
    if (::WaitForSingleObject(process.hProcess, got ? 0 : 5) == WAIT_OBJECT_0) {
      ended = true;  // one more round reads what came last
    } else if (std::chrono::steady_clock::now() > deadline) {
      ::TerminateProcess(process.hProcess, 255);
    }
  }
  ::CloseHandle(out_read);
  ::CloseHandle(err_read);
  if (input == Input::kConsole) result.err = console->Screen();
  DWORD status = 0;
  if (::GetExitCodeProcess(process.hProcess, &status) && status != 255)
    result.status = static_cast<int>(status);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  return result;
}

#endif

}  // namespace pelmo::testing
