// Runs the built pelmo-batch as a separate process, with standard input from nowhere, from a
// pipe or from a terminal of its own, and collects its exit status and both outputs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
  kNothing,   // standard input is /dev/null
  kPipe,      // the typed text through a pipe (not a terminal)
  kTerminal,  // the typed text through a pseudo-terminal, so that the program sees a terminal
};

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

}  // namespace pelmo::testing
