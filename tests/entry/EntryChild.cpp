/*
 * Runs one program as a child process through posix_spawn: a pipe feeds its standard input,
 * another pipe carries its standard output back, and its standard error is appended to a file.
 * Start must come first. WaitForOutput and Wait both pull standard output through ReadSome into
 * m_strOutput, so they share the text read so far. Wait and Kill reap the child and keep its
 * status in m_exit, after which Signal and Kill do nothing. A status from a signal is stored as
 * 128 plus the signal number.
 */
#include "entry/EntryChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// A child that was started and not yet reaped is killed and reaped here, so a test that fails
// early leaves no process behind. The pipe ends still open are closed afterwards.
CEntryChild::~CEntryChild() {
    if (m_pid > 0 && !m_exit)
        Kill();
    if (m_fdIn >= 0)
        ::close(m_fdIn);
    if (m_fdOut >= 0)
        ::close(m_fdOut);
}

bool CEntryChild::Start(const std::string& strProgram, const std::vector<std::string>& vecArgs,
                        const std::vector<std::string>& vecEnv, const std::string& strStderrFile) {
    // in carries the test's writes to the child's standard input, and out carries the child's
    // standard output back to the test. In each pair, [0] is the read end and [1] the write end.
    int in[2], out[2];
    // O_CLOEXEC keeps these ends out of the child's program image. The dup2 actions below give the
    // child copies on descriptors 0 and 1, and those copies do not carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child opens descriptor 2 itself, in append mode, so children started with the same file
    // add to it instead of overwriting each other.
    posix_spawn_file_actions_addopen(&actions, 2, strStderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // argv[0] is the program path itself, followed by the given arguments. Both argv and envp end
    // with a null pointer, as posix_spawn requires.
    std::vector<std::string> vecArgv{strProgram};
    vecArgv.insert(vecArgv.end(), vecArgs.begin(), vecArgs.end());
    std::vector<char*> argv, envp;
    for (std::string& strArg : vecArgv)
        argv.push_back(strArg.data());
    argv.push_back(nullptr);
    // The environment is copied because posix_spawn takes non-const char pointers and vecEnv is
    // const. The copies live until the call returns.
    std::vector<std::string> vecEnvCopy = vecEnv;
    for (std::string& strVar : vecEnvCopy)
        envp.push_back(strVar.data());
    envp.push_back(nullptr);
    // envp is the child's whole environment: nothing from this process's environ is added here.
    const int nError = ::posix_spawn(&m_pid, strProgram.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The child's pipe ends were closed just above, so end of file on m_fdOut comes once the child
    // and whatever inherited its output have closed it. The test keeps the stdin write end and the
    // stdout read end, even when the spawn failed.
    m_fdIn = in[1];
    m_fdOut = out[0];
    // On failure m_pid goes back to -1, which makes Wait, Signal and Kill do nothing.
    if (nError != 0)
        m_pid = -1;
    return nError == 0;
}

// Returns true both when data was read and when nothing arrived within nTimeoutMs (poll timing out
// or failing). It returns false only once the output is closed, at end of file or on a read error.
// After that m_fdOut is -1 and every later call returns false at once.
bool CEntryChild::ReadSome(int nTimeoutMs) {
    if (m_fdOut < 0)
        return false;
    pollfd pfd{m_fdOut, POLLIN, 0};
    if (::poll(&pfd, 1, nTimeoutMs) <= 0)
        return true;
    char buffer[4096];
    const ssize_t n = ::read(m_fdOut, buffer, sizeof buffer);
    if (n <= 0) {
        ::close(m_fdOut);
        m_fdOut = -1;
        return false;
    }
    m_strOutput.append(buffer, static_cast<size_t>(n));
    return true;
}

// Reads in slices of at most 200 ms until the text appears, the deadline passes or the output
// ends. For example, with 1000 ms left the poll waits 200 ms, and with 150 ms left it waits 150
// ms. The final check also catches text that arrived in the last read.
bool CEntryChild::WaitForOutput(const std::string& strText, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_strOutput.find(strText) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !ReadSome(static_cast<int>(std::min<int64_t>(left.count(), 200)))) {
            return m_strOutput.find(strText) != std::string::npos;
        }
    }
    return true;
}

// One write of the whole text, with its result ignored.
void CEntryChild::WriteInput(const std::string& strText) {
    if (m_fdIn < 0)
        return;
    const ssize_t n = ::write(m_fdIn, strText.data(), strText.size());
    (void)n;
}

// An earlier result is returned at once, and a child never started gives nothing.
std::optional<int> CEntryChild::Wait(std::chrono::milliseconds timeout) {
    if (m_exit || m_pid <= 0)
        return m_exit;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Each pass takes about 100 ms. That time is spent either in ReadSome's poll or, once the
        // output has ended and ReadSome returns at once, in the sleep.
        int nStatus = 0;
        // WNOHANG makes this a check rather than a block, so the deadline and the output reading
        // can run between checks.
        const pid_t r = ::waitpid(m_pid, &nStatus, WNOHANG);
        if (r == m_pid) {
            // An exit code is kept as it is, and a death by signal becomes 128 plus the signal
            // number: SIGKILL (9) gives 137.
            m_exit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
            break;
        }
        // A waitpid error ends the wait with no status, as does the deadline.
        if (r < 0 || std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        // The output is read meanwhile so a full pipe never holds the child up.
        if (!ReadSome(100))
            ::usleep(100 * 1000);
    }
    // The rest of the output, unless something the child started still holds the pipe.
    const auto drainEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Each pass reads one chunk. The loop stops at end of output, at the 5 s limit, or when a read
    // leaves nothing more waiting.
    while (std::chrono::steady_clock::now() < drainEnd && ReadSome(100)) {
        if (m_fdOut >= 0) {
            pollfd pfd{m_fdOut, POLLIN, 0};
            // A zero timeout only asks whether more data is already there. If nothing is pending,
            // the output is taken as complete.
            if (::poll(&pfd, 1, 0) == 0)
                break;
        }
    }
    return m_exit;
}

// Only a started, unreaped child is signalled. Its status is collected later by Wait.
void CEntryChild::Signal(int nSignal) {
    if (m_pid > 0 && !m_exit)
        ::kill(m_pid, nSignal);
}

// SIGKILL cannot be caught, so the blocking waitpid returns once the child is gone. The status is
// recorded as 137 without reading the real one.
void CEntryChild::Kill() {
    if (m_pid <= 0 || m_exit)
        return;
    ::kill(m_pid, SIGKILL);
    int nStatus = 0;
    if (::waitpid(m_pid, &nStatus, 0) == m_pid)
        m_exit = 128 + SIGKILL;
}
