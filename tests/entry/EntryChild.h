#pragma once
// The installer as a child process: its standard input is a pipe the test writes to, its standard
// output is collected, its standard error goes to a file. Every wait is bounded.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class CEntryChild {
  public:
    CEntryChild() = default;
    ~CEntryChild();  // a child still running is killed
    CEntryChild(const CEntryChild&) = delete;
    CEntryChild& operator=(const CEntryChild&) = delete;

    // env: "NAME=value" entries, the whole environment of the child.
    bool Start(const std::string& strProgram, const std::vector<std::string>& vecArgs,
               const std::vector<std::string>& vecEnv, const std::string& strStderrFile);

    // Reads standard output until it holds the text (true) or the time is up / the output ended.
    bool WaitForOutput(const std::string& strText, std::chrono::milliseconds timeout);
    void WriteInput(const std::string& strText);
    // Waits for the end and the rest of the output; the exit status, or nothing when the time is up.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    void Kill();
    // Sends a signal to the running child (SIGINT, SIGTERM).
    void Signal(int nSignal);

    const std::string& Output() const { return m_strOutput; }
    pid_t Pid() const { return m_pid; }

  private:
    // Reads what is there within the time; false at the end of the output.
    bool ReadSome(int nTimeoutMs);

    pid_t m_pid = -1;
    int m_fdIn = -1;
    int m_fdOut = -1;
    std::string m_strOutput;
    std::optional<int> m_exit;
};
