// A program under test that runs beside the test: started with its standard input from a pipe
// (or, on POSIX, from a terminal of its own), waited for until its output shows a text, typed
// into, killed, and waited for to its end. For the tests of two commands on one folder.
#pragma once

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "batch_process.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace pelmo::testing {

class BackgroundProcess {
 public:
  // terminal: standard input is a terminal of its own (POSIX only), else a pipe.
  BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                    bool terminal = false) {
#ifdef _WIN32
    (void)terminal;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in_read = nullptr;
    HANDLE out_write = nullptr;
    HANDLE err_write = nullptr;
    HANDLE out_read = nullptr;
    HANDLE err_read = nullptr;
    if (!::CreatePipe(&in_read, &input_, &inherit, 0) ||
        !::CreatePipe(&out_read, &out_write, &inherit, 0) ||
        !::CreatePipe(&err_read, &err_write, &inherit, 0))
      throw std::runtime_error("pipe");
    ::SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    std::wstring command = detail::QuotedArgument(detail::Wide(program));
    for (const std::string& arg : args) command += L" " + detail::QuotedArgument(detail::Wide(arg));
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in_read;
    start.hStdOutput = out_write;
    start.hStdError = err_write;
    const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, nullptr, &start, &process_);
    ::CloseHandle(in_read);
    ::CloseHandle(out_write);
    ::CloseHandle(err_write);
    if (!started) throw std::runtime_error("CreateProcessW");
    readers_.emplace_back([this, out_read, err_read] { ReadAll(out_read, err_read); });
#else
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe");
    int stdin_fd = -1;
    if (terminal) {
      input_ = ::posix_openpt(O_RDWR | O_NOCTTY);
      if (input_ < 0 || ::grantpt(input_) != 0 || ::unlockpt(input_) != 0)
        throw std::runtime_error("pseudo-terminal");
      stdin_fd = ::open(::ptsname(input_), O_RDWR | O_NOCTTY);
    } else {
      int in_pipe[2];
      if (::pipe(in_pipe) != 0) throw std::runtime_error("pipe");
      stdin_fd = in_pipe[0];
      input_ = in_pipe[1];
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::dup2(stdin_fd, 0);
      ::dup2(out_pipe[1], 1);
      ::dup2(err_pipe[1], 2);
      for (int fd = 3; fd < 256; ++fd) ::close(fd);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(stdin_fd);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    const int terminal_fd = terminal ? input_ : -1;
    readers_.emplace_back([this, out = out_pipe[0], err = err_pipe[0], terminal_fd] {
      ReadAll(out, err, terminal_fd);
    });
#endif
  }

  ~BackgroundProcess() {
    Kill();
    Wait();
  }
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // Waits until standard output or standard error holds text; false when the program ended
  // first or a minute passed.
  bool WaitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        if ((out_ + err_).find(text) != std::string::npos) return true;
        if (done_reading_) return false;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Types text into its standard input.
  void Type(const std::string& text) {
#ifdef _WIN32
    DWORD written = 0;
    ::WriteFile(input_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
#else
    detail::WriteAll(input_, text);
#endif
  }

  // Ends it at once, as a crash would (SIGKILL; TerminateProcess on Windows).
  void Kill() {
    if (ended_) return;
#ifdef _WIN32
    killed_ = ::TerminateProcess(process_.hProcess, 137) != 0;
#else
    ::kill(pid_, SIGKILL);  // the program this test started, and no other
#endif
  }

  // Waits for its end; status -1 when it did not exit by itself.
  ProcessResult Wait() {
    if (!ended_) {
#ifdef _WIN32
      ::WaitForSingleObject(process_.hProcess, INFINITE);
      DWORD code = 0;
      ::GetExitCodeProcess(process_.hProcess, &code);
      status_ = killed_ ? -1 : static_cast<int>(code);
      for (std::thread& reader : readers_) reader.join();
      readers_.clear();
      ::CloseHandle(process_.hProcess);
      ::CloseHandle(process_.hThread);
      ::CloseHandle(input_);
#else
      int wait_status = 0;
      ::waitpid(pid_, &wait_status, 0);
      status_ = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
      ::close(input_);
#endif
      ended_ = true;
      for (std::thread& reader : readers_) reader.join();
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    return {status_, out_, err_};
  }

 private:
#ifdef _WIN32
  // Both outputs while the program runs, and what they hold once it has ended; the end of a
  // pipe is not waited for, since Wine's own services may hold it open.
  void ReadAll(HANDLE out, HANDLE err) {
    for (bool ended = false;;) {
      std::string out_text;
      std::string err_text;
      const bool got = detail::ReadWaiting(out, out_text) | detail::ReadWaiting(err, err_text);
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        out_ += out_text;
        err_ += err_text;
      }
      if (ended) break;
      ended = ::WaitForSingleObject(process_.hProcess, got ? 0 : 5) == WAIT_OBJECT_0;
    }
    ::CloseHandle(out);
    ::CloseHandle(err);
    const std::lock_guard<std::mutex> lock(mutex_);
    done_reading_ = true;
  }
#else
  // Both outputs to their ends; a terminal's echo is read away so that it never fills up.
  void ReadAll(int out, int err, int terminal) {
    pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {terminal, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
      if (::poll(fds, terminal >= 0 ? 3 : 2, 100) < 0) break;
      char buffer[4096];
      for (int k = 0; k < 2; ++k) {
        if (fds[k].fd < 0 || (fds[k].revents & (POLLIN | POLLHUP)) == 0) continue;
        const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
        if (n <= 0) {
          ::close(fds[k].fd);
          fds[k].fd = -1;
          --open;
        } else {
          const std::lock_guard<std::mutex> lock(mutex_);
          (k == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
        }
      }
      if (fds[2].fd >= 0 && (fds[2].revents & POLLIN) != 0) {
        if (::read(fds[2].fd, buffer, sizeof buffer) <= 0) fds[2].fd = -1;
      } else if (fds[2].fd >= 0 && (fds[2].revents & (POLLHUP | POLLERR)) != 0) {
        fds[2].fd = -1;
      }
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    done_reading_ = true;
  }
#endif

#ifdef _WIN32
  PROCESS_INFORMATION process_{};
  HANDLE input_ = nullptr;
  bool killed_ = false;
#else
  pid_t pid_ = -1;
  int input_ = -1;
#endif
  bool ended_ = false;
  int status_ = -1;
  std::mutex mutex_;
  std::string out_;
  std::string err_;
  bool done_reading_ = false;
  std::vector<std::thread> readers_;
};

}  // namespace pelmo::testing
