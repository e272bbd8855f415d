/*
 * Spawns a helper program with its standard input and output on pipes, so a test can read the
 * helper's replies line by line and kill it. The constructor sets up the pipes and keeps the
 * parent's ends. ReadLine buffers output and splits it at newlines. The destructor closes input,
 * kills and reaps any child still running, and closes output. Copying is deleted because the
 * object owns a process id and two descriptors.
 */
#pragma once
// A child process with pipes on its standard input and output, for the cross-process tests.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

class CChildProcess {
  public:
    explicit CChildProcess(std::vector<std::string> args) {
        // O_CLOEXEC keeps every pipe end out of the child, except the two that dup2 places on 0
        // and 1, because dup2 makes those inheritable.
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // argv[0] is taken as a path with no PATH search, because this is posix_spawn rather than
        // posix_spawnp.
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_fdIn = in[1];
        m_fdOut = out[0];
    }
    ~CChildProcess() {
        CloseInput();
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
        if (m_fdOut >= 0)
            ::close(m_fdOut);
    }
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }

    // The next line of the child's output without its newline; empty at end of output or when
    // nothing arrives within the (generous) limit.
    std::string ReadLine(int nTimeoutMs = 30000) {
        for (;;) {
            // A complete line already in the buffer is returned first, so several lines that
            // arrived in one read come out one call at a time.
            size_t nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return line;
            }
            pollfd p{m_fdOut, POLLIN, 0};
            if (::poll(&p, 1, nTimeoutMs) <= 0)
                return {};
            char buf[4096];
            ssize_t n = ::read(m_fdOut, buf, sizeof buf);
            if (n <= 0)
                return {};
            m_buffer.append(buf, static_cast<size_t>(n));
        }
    }

    void CloseInput() {
        if (m_fdIn >= 0)
            ::close(m_fdIn);
        m_fdIn = -1;
    }

    void Kill() {
        if (m_pid > 0)
            ::kill(m_pid, SIGKILL);
    }

    // Exit status as waitpid reports it; -1 when there is no child.
    int Wait() {
        if (m_pid <= 0)
            return -1;
        int status = 0;
        // Retries only when a signal interrupts waitpid; clearing the pid afterwards means a
        // second Wait or the destructor does not reap again.
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        return status;
    }

  private:
    pid_t m_pid = -1;
    int m_fdIn = -1;
    int m_fdOut = -1;
    std::string m_buffer;
};

inline std::string PlatformHelperPath() {
    return KESTRIX_PLATFORM_HELPER;
}
