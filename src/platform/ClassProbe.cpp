/*
 * Lets a second instance reach the first over an abstract Unix-domain stream socket named after
 * the window class. ProbeRunningInstance connects, checks the peer's user id, sends one request
 * line and waits for "OK". CClassProbeListener binds the same name and accepts on its own thread.
 * For each valid request it calls the come-forward callback, then answers. Stop wakes that thread
 * through a pipe, joins it and closes every descriptor; the destructor calls Stop.
 */
#include "platform/ClassProbe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace platform {
namespace {

constexpr char kRequest[] = "COME_FORWARD\n";
constexpr char kAnswer[] = "OK\n";
constexpr int kPeerTimeoutMs = 1000;

bool MakeAddress(const std::string& className, sockaddr_un& addr, socklen_t& len) {
    std::string name = ClassProbeSocketName(className);
    // Empty names are refused, and so are names too long to fit in sun_path after the leading NUL.
    if (name.empty() || name.size() + 1 > sizeof(addr.sun_path))
        return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    addr.sun_path[0] = '\0';  // abstract namespace
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    // The length counts only the leading NUL and the name's bytes. Abstract names match by exact
    // length, so prober and listener must build it the same way.
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return true;
}

// Same user, or root acting for the user.
bool TrustedPeer(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    // SO_PEERCRED gives the user id of the process at the other end; uid 0 is accepted besides our
    // own.
    return cred.uid == ::getuid() || cred.uid == 0;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a vanished peer into a failed send instead of a SIGPIPE.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads one short line, waiting at most nTimeoutMs for each piece (and for wakeFd, if given).
bool ReadLine(int fd, std::string& line, int nTimeoutMs, int wakeFd = -1) {
    line.clear();
    while (line.size() < 64) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int rc = ::poll(fds, wakeFd >= 0 ? 2 : 1, nTimeoutMs);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return false;
        // Any event on the wake descriptor ends the read, so Stop can interrupt a slow peer.
        if (wakeFd >= 0 && fds[1].revents)
            return false;
        char c;
        // One byte per recv, so nothing past the newline is consumed.
        ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        line.push_back(c);
        if (c == '\n')
            return true;
    }
    return false;
}

}  // namespace

std::string ClassProbeSocketName(const std::string& strClassName) {
    return strClassName;
}

EProbeResult ProbeRunningInstance(const std::string& strClassName, int nTimeoutMs) {
    sockaddr_un addr{};
    socklen_t len = 0;
    if (!MakeAddress(strClassName, addr, len))
        return EProbeResult::NotFound;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return EProbeResult::NotFound;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
    } while (rc != 0 && errno == EINTR);
    // A refused connect (nobody bound the name) and a peer of another user both count as NotFound.
    if (rc != 0 || !TrustedPeer(fd)) {
        ::close(fd);
        return EProbeResult::NotFound;
    }
    // A failed send, a timeout, or any line other than "OK\n" leaves NoAnswer.
    EProbeResult result = EProbeResult::NoAnswer;
    std::string line;
    if (WriteAll(fd, kRequest, sizeof kRequest - 1) && ReadLine(fd, line, nTimeoutMs) && line == kAnswer) {
        result = EProbeResult::Raised;
    }
    ::close(fd);
    return result;
}

CClassProbeListener::CClassProbeListener() = default;

CClassProbeListener::~CClassProbeListener() {
    Stop();
}

bool CClassProbeListener::Start(const std::string& strClassName, FnComeForward fnComeForward) {
    // Stopping first lets Start be called again; the old socket and thread are released before the
    // name is bound anew.
    Stop();
    sockaddr_un addr{};
    socklen_t len = 0;
    if (!MakeAddress(strClassName, addr, len))
        return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // bind fails while another process holds the abstract name, which is how a second instance
    // learns it is not the first.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return false;
    }
    if (::pipe2(m_fdWake, O_CLOEXEC) != 0) {
        ::close(fd);
        m_fdWake[0] = m_fdWake[1] = -1;
        return false;
    }
    m_fdListen = fd;
    m_fnComeForward = std::move(fnComeForward);
    // The thread starts last, once every descriptor and the callback are in place, because Run
    // reads them without locking.
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CClassProbeListener::Stop() {
    if (m_thread.joinable()) {
        char c = 'x';
        ssize_t ignored = ::write(m_fdWake[1], &c, 1);
        (void)ignored;
        m_thread.join();
    }
    // Descriptors are closed only after the join, so the thread never polls a closed or reused
    // descriptor.
    for (int* fd : {&m_fdListen, &m_fdWake[0], &m_fdWake[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void CClassProbeListener::Run() {
    for (;;) {
        pollfd fds[2] = {{m_fdListen, POLLIN, 0}, {m_fdWake[0], POLLIN, 0}};
        // Blocks until a peer connects or Stop() wakes us; no timeout needed.
        int rc = ::poll(fds, 2, -1);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0 || fds[1].revents)
            return;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        int client = ::accept4(m_fdListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::string line;
        // Peers are served one at a time, with up to kPeerTimeoutMs per byte, so a silent peer
        // delays the next one.
        if (TrustedPeer(client) && ReadLine(client, line, kPeerTimeoutMs, m_fdWake[0]) && line == kRequest) {
            try {
                if (m_fnComeForward)
                    m_fnComeForward();
            } catch (...) {
                // A failing callback must not end the listener.
            }
            // The answer goes out only after the callback returns or throws, so the prober's
            // timeout also covers the callback.
            WriteAll(client, kAnswer, sizeof kAnswer - 1);
        }
        ::close(client);
    }
}

}  // namespace platform
