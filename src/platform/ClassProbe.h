#pragma once
// Finding a running instance by its window class name: the instance listens on a Unix-domain
// socket in the abstract namespace named after the class; a second instance connects, asks it
// to come forward and reads its answer. Only peers of the same user (or root) are trusted.

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace platform {

// The abstract socket name of a class ("\0" is not included).
std::string ClassProbeSocketName(const std::string& strClassName);

enum class EProbeResult {
    NotFound,  // nobody listens under this class (or only a foreign user)
    Raised,    // the running instance was asked to come forward and said it did
    NoAnswer,  // somebody listens but gave no valid answer in time
};

// Asks the instance listening under the class name to come forward. nTimeoutMs bounds the wait
// for the answer.
EProbeResult ProbeRunningInstance(const std::string& strClassName, int nTimeoutMs = 3000);

class CClassProbeListener {
  public:
    // Called on the listener's own thread for each request; it should post to the UI thread
    // and return at once.
    using FnComeForward = std::function<void()>;

    CClassProbeListener();
    ~CClassProbeListener();  // stops and joins the listening thread
    CClassProbeListener(const CClassProbeListener&) = delete;
    CClassProbeListener& operator=(const CClassProbeListener&) = delete;

    // Binds the class's name and starts listening; false when the name is taken or the socket
    // cannot be made.
    bool Start(const std::string& strClassName, FnComeForward fnComeForward);
    void Stop();
    bool IsListening() const { return m_fdListen >= 0; }

  private:
    void Run();

    int m_fdListen = -1;
    int m_fdWake[2] = {-1, -1};
    FnComeForward m_fnComeForward;
    std::thread m_thread;
};

}  // namespace platform
