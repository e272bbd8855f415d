#include "distserver/DistServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include <json/json.h>

#include "distserver/HttpParse.h"

namespace distserver {

// Renders one rule for the GET /__rules control answer.
Json::Value RuleToJsonValue(const SRule& rule);  // Rule.cpp

namespace {

// ReadHead gives up on a connection once this much is buffered with no blank line ending the head.
constexpr size_t kMaxHeadBytes = 64 * 1024;
// A Content-Length above this, or one that does not parse, is answered with 413 and the connection
// is closed.
constexpr int64_t kMaxBodyBytes = 64 * 1024 * 1024;
// Every poll loop wakes at least this often, so it re-checks m_bStopping even when no descriptor
// becomes ready.
constexpr int kPollSliceMs = 1000;
// Oversend filler beyond the end of the file is added as text pieces of at most this many bytes.
constexpr size_t kFillerChunk = 64 * 1024;

using Clock = std::chrono::steady_clock;

// Replaces every occurrence of key. The search resumes after the inserted value, so a value that
// itself contains the key is not expanded again; for example "{n}/{n}" with key "{n}" and value
// "3" gives "3/3".
std::string Substitute(std::string text, const std::string& key, const std::string& value) {
    for (size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + value.size())) {
        text.replace(pos, key.size(), value);
    }
    return text;
}

// An empty method, path or query and a negative range start act as wildcards; every field that is
// set must hold. The query test is a substring search, and the range test compares RangeStartOf of
// the raw Range header with m_nRangeStart.
bool Matches(const SMatch& match, const SRequest& req, const std::string& strRange) {
    if (!match.m_strMethod.empty() && match.m_strMethod != req.m_strMethod) {
        return false;
    }
    if (!match.m_strPath.empty()) {
        // rfind starting at position 0 can only match at 0, so in prefix mode this is a
        // starts-with test.
        bool ok =
            match.m_bPrefix ? req.m_strPath.rfind(match.m_strPath, 0) == 0 : req.m_strPath == match.m_strPath;
        if (!ok) {
            return false;
        }
    }
    if (!match.m_strQuery.empty() && req.m_strQuery.find(match.m_strQuery) == std::string::npos) {
        return false;
    }
    if (match.m_nRangeStart >= 0 && RangeStartOf(strRange) != match.m_nRangeStart) {
        return false;
    }
    return true;
}

// One piece of a reply body: bytes of an open file, or text.
struct SPiece {
    // -1 marks a text piece. For file pieces the descriptor is borrowed from SResponse::m_nFileFd,
    // which alone closes it.
    int m_nFileFd = -1;
    int64_t m_nOffset = 0;
    int64_t m_nLength = 0;
    std::string m_strText;
};

// The reply assembled by Answer. Pieces are sent in order, and m_nBodyLength is their summed
// length, which becomes Content-Length and the default send limit.
struct SResponse {
    int m_nStatus = 200;
    HeaderList m_vecHeaders;
    std::vector<SPiece> m_vecBody;
    int64_t m_nBodyLength = 0;
    int m_nFileFd = -1;  // closed when the reply is done

    void AddText(std::string text) {
        SPiece piece;
        piece.m_nLength = static_cast<int64_t>(text.size());
        piece.m_strText = std::move(text);
        m_nBodyLength += piece.m_nLength;
        m_vecBody.push_back(std::move(piece));
    }
    void AddFile(int fd, int64_t nOffset, int64_t nLength) {
        SPiece piece;
        piece.m_nFileFd = fd;
        piece.m_nOffset = nOffset;
        piece.m_nLength = nLength;
        m_nBodyLength += nLength;
        m_vecBody.push_back(std::move(piece));
    }
    ~SResponse() {
        if (m_nFileFd >= 0) {
            ::close(m_nFileFd);
        }
    }
};

// Owned by m_connections. The raw pointer given to the connection thread stays valid until
// ReapFinished or Stop removes the entry, and both of them join the thread first.
struct SConnection {
    uint64_t m_nId = 0;
    int m_nFd = -1;  // closed and set to -1 under the server's connection lock
    std::thread m_thread;
    // Set as the thread's last step, after the socket is closed, so ReapFinished only ever joins
    // threads that are about to end.
    std::atomic<bool> m_bDone{false};
};

// kGone: the peer left or the socket failed. kStopped: the failure happened while the server was
// stopping, usually because Stop shut the socket down.
enum class ESend { kOk, kGone, kStopped };

}  // namespace

struct CDistServer::SImpl {
    explicit SImpl(SServerOptions options) : m_options(std::move(options)) {}
    ~SImpl() {
        if (m_nStopFd >= 0) {
            ::close(m_nStopFd);
        }
    }

    SServerOptions m_options;
    int m_nListenFd = -1;
    // Written once by Stop and never read back, so it stays readable and every later poll on it
    // returns at once.
    int m_nStopFd = -1;
    // The port actually bound, read with getsockname, so an options port of 0 yields the port the
    // kernel chose.
    uint16_t m_nPort = 0;
    std::atomic<bool> m_bStopping{false};
    // Guarded by m_lifeMutex. It is never reset, so a stopped server cannot be started again.
    bool m_bStarted = false;
    std::mutex m_lifeMutex;  // Start/Stop
    std::thread m_acceptThread;
    // Reset by Start; each record's m_nTimeMs counts milliseconds from here.
    Clock::time_point m_start = Clock::now();

    std::mutex m_connMutex;
    std::list<std::unique_ptr<SConnection>> m_connections;
    uint64_t m_nNextConnection = 0;

    struct SRuleEntry {
        int m_nId = 0;
        SRule m_rule;
        // m_nSeen counts every request the match fits, including those passed over by the
        // skip/times window; m_nHits counts only the requests the rule took.
        int64_t m_nSeen = 0;
        int64_t m_nHits = 0;
    };
    struct SHandlerEntry {
        int m_nId = 0;
        SMatch m_match;
        FnHandler m_fn;
    };
    mutable std::mutex m_ruleMutex;
    std::vector<SRuleEntry> m_rules;
    std::vector<SHandlerEntry> m_handlers;
    // Both counters are pre-incremented, so ids start at 1; Answer relies on rule id 0 meaning "no
    // rule".
    int m_nNextRule = 0;
    int m_nNextHandler = 0;

    mutable std::mutex m_logMutex;
    mutable std::condition_variable m_logCv;
    std::deque<SRequestRecord> m_log;
    uint64_t m_nFirstLogged = 1;  // id of m_log.front()
    // Last request id handed out. Ids are consecutive, so a live record sits at m_log[id -
    // m_nFirstLogged].
    uint64_t m_nNextRequest = 0;

    // --- lifecycle ---
    bool Start(std::string* pError);
    void Stop();
    void AcceptLoop();
    void ReapFinished();
    void CloseConnection(SConnection& conn, bool bReset);

    // --- serving ---
    void Serve(SConnection& conn);
    bool ReadHead(SConnection& conn, std::string& buffer, std::string& head);
    bool ReadBody(SConnection& conn, std::string& buffer, int64_t nLength, std::string& body);
    bool WaitReadable(int fd);
    bool Answer(SConnection& conn, SRequest& req, bool bKeepAlive);
    bool AnswerControl(SConnection& conn, const SRequest& req, bool bKeepAlive);
    bool SendSimple(SConnection& conn, int nStatus, const std::string& strType, const std::string& strBody,
                    bool bKeepAlive);
    void BuildFileResponse(const SRequest& req, const std::string& strRange, const SRule* pRule,
                           SResponse& resp);
    ESend SendAll(int fd, const char* data, size_t size, int flags);
    ESend SendBody(SConnection& conn, const SResponse& resp, int64_t nLimit, int64_t nRate,
                   uint64_t nRecordId, const std::string& strPlanned);
    ESend Stall(int fd);
    bool SleepUnlessStopped(std::chrono::milliseconds ms);

    // --- log ---
    uint64_t Record(const SRequest& req, const std::string& strRange);
    template <typename Fn>
    void UpdateRecord(uint64_t nId, Fn fn);
    void FinishRecord(uint64_t nId, const std::string& strOutcome);
    // Only meaningful after Start has set m_nPort.
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_nPort); }
};

// ---------------------------------------------------------------- lifecycle

bool CDistServer::SImpl::Start(std::string* pError) {
    // Held across the whole setup, so Start cannot race Stop or a second Start.
    std::lock_guard<std::mutex> lock(m_lifeMutex);
    // Formats the error from errno and closes the listen socket, so a failed Start leaves
    // m_bStarted false and a later Start can retry.
    auto fail = [&](const std::string& why) {
        if (pError) {
            *pError = why + ": " + std::strerror(errno);
        }
        if (m_nListenFd >= 0) {
            ::close(m_nListenFd);
            m_nListenFd = -1;
        }
        return false;
    };
    if (m_bStarted) {
        if (pError) {
            *pError = "already started";
        }
        return false;
    }
    // CLOEXEC keeps the descriptor out of processes that tests may spawn.
    m_nListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_nListenFd < 0) {
        return fail("socket");
    }
    // SO_REUSEADDR lets a fixed port be bound again while connections from an earlier run sit in
    // TIME_WAIT.
    int one = 1;
    ::setsockopt(m_nListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Bound to loopback only, which matches the address BaseUrl reports.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(m_options.m_nPort);
    if (::bind(m_nListenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        return fail("bind 127.0.0.1:" + std::to_string(m_options.m_nPort));
    }
    if (::listen(m_nListenFd, 512) != 0) {
        return fail("listen");
    }
    socklen_t len = sizeof addr;
    // Needed when the options port is 0: only the kernel knows which ephemeral port was picked.
    if (::getsockname(m_nListenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return fail("getsockname");
    }
    m_nPort = ntohs(addr.sin_port);
    m_nStopFd = ::eventfd(0, EFD_CLOEXEC);
    if (m_nStopFd < 0) {
        return fail("eventfd");
    }
    // The clock restarts at Start, so request times are relative to the moment serving begins.
    m_start = Clock::now();
    m_bStarted = true;
    // The thread starts last, after every descriptor it polls is valid.
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

// Does nothing when never started or when already stopping. The order matters: the stop event
// wakes every poll, the accept thread is joined so no new connection can appear, open sockets are
// shut down, and only then are the connection threads joined.
void CDistServer::SImpl::Stop() {
    std::lock_guard<std::mutex> lock(m_lifeMutex);
    if (!m_bStarted || m_bStopping.exchange(true)) {
        return;
    }
    // The event stays readable: every wait of every thread sees it.
    uint64_t one = 1;
    // The eventfd counter only needs to be non-zero, so the result of the write is not checked.
    [[maybe_unused]] ssize_t n = ::write(m_nStopFd, &one, sizeof one);
    if (m_acceptThread.joinable()) {
        m_acceptThread.join();
    }
    std::list<std::unique_ptr<SConnection>> connections;
    {
        std::lock_guard<std::mutex> connLock(m_connMutex);
        for (auto& conn : m_connections) {
            // CloseConnection sets m_nFd to -1 under the same lock, so only sockets that are still
            // open are shut down here.
            if (conn->m_nFd >= 0) {
                // wakes a thread blocked in send or sendfile
                ::shutdown(conn->m_nFd, SHUT_RDWR);
            }
        }
        // The list is moved out so the joins below run without m_connMutex; each exiting thread
        // calls CloseConnection, which takes that lock, and joining while holding it would
        // deadlock.
        connections.swap(m_connections);
    }
    for (auto& conn : connections) {
        if (conn->m_thread.joinable()) {
            conn->m_thread.join();
        }
    }
    ::close(m_nListenFd);
    m_nListenFd = -1;
    // Lets threads in WaitFor or WaitForRequests re-check their predicate once serving has ended.
    m_logCv.notify_all();
}

// Exits on the stop event or on a poll error other than EINTR. After EINTR the revents fields stay
// 0, so the loop simply polls again.
void CDistServer::SImpl::AcceptLoop() {
    while (!m_bStopping) {
        pollfd fds[2] = {{m_nListenFd, POLLIN, 0}, {m_nStopFd, POLLIN, 0}};
        int rc = ::poll(fds, 2, kPollSliceMs);
        if (rc < 0 && errno != EINTR) {
            break;
        }
        if (fds[1].revents) {
            break;
        }
        if (!(fds[0].revents & POLLIN)) {
            continue;
        }
        // Any accept failure retries on the next turn; only running out of descriptors gets the
        // reap-and-pause below.
        int fd = ::accept4(m_nListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Reaping closes nothing (finished threads closed their sockets already) but joins
            // threads and frees their entries; the 50 ms pause keeps the loop from spinning while
            // the limit lasts.
            if (errno == EMFILE || errno == ENFILE) {
                // out of descriptors: let finished connections go before trying again
                ReapFinished();
                SleepUnlessStopped(std::chrono::milliseconds(50));
            }
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Reaping on every accept keeps the list from growing with finished connections on a long
        // run.
        ReapFinished();
        // The lock is held while the thread starts; the new thread only takes m_connMutex in
        // CloseConnection, so it simply waits until this block ends.
        std::lock_guard<std::mutex> lock(m_connMutex);
        auto conn = std::make_unique<SConnection>();
        conn->m_nId = ++m_nNextConnection;
        conn->m_nFd = fd;
        SConnection* pConn = conn.get();
        m_connections.push_back(std::move(conn));
        pConn->m_thread = std::thread([this, pConn] {
            // A peer that left makes send raise SIGPIPE on this thread; it stays blocked here
            // and the error comes back as EPIPE instead.
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &set, nullptr);
            Serve(*pConn);
            // A connection that was reset or stalled may already be closed; CloseConnection then
            // returns at once.
            CloseConnection(*pConn, false);
            pConn->m_bDone = true;
        });
    }
}

// Done entries are moved out under the lock and joined outside it. Each join is short because
// m_bDone is the thread's final action.
void CDistServer::SImpl::ReapFinished() {
    std::list<std::unique_ptr<SConnection>> finished;
    {
        std::lock_guard<std::mutex> lock(m_connMutex);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if ((*it)->m_bDone) {
                finished.push_back(std::move(*it));
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& conn : finished) {
        conn->m_thread.join();
    }
}

// Runs under m_connMutex so it cannot interleave with Stop's shutdown of the same descriptor, and
// setting -1 makes a second call a no-op. With bReset, SO_LINGER of zero makes close abort the
// connection with a reset; otherwise shutdown sends an orderly FIN before the close.
void CDistServer::SImpl::CloseConnection(SConnection& conn, bool bReset) {
    std::lock_guard<std::mutex> lock(m_connMutex);
    if (conn.m_nFd < 0) {
        return;
    }
    if (bReset) {
        linger lg{1, 0};
        ::setsockopt(conn.m_nFd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    } else {
        ::shutdown(conn.m_nFd, SHUT_WR);
    }
    ::close(conn.m_nFd);
    conn.m_nFd = -1;
}

// True only if the full time passed with no stop event; a stop, or a poll failure, returns false,
// and because the event stays readable every later call returns false at once.
bool CDistServer::SImpl::SleepUnlessStopped(std::chrono::milliseconds ms) {
    pollfd fd{m_nStopFd, POLLIN, 0};
    return ::poll(&fd, 1, static_cast<int>(ms.count())) == 0 && !m_bStopping;
}

// ---------------------------------------------------------------- reading

bool CDistServer::SImpl::WaitReadable(int fd) {
    // Any revents on the socket counts as readable, including POLLHUP and POLLERR, so the caller's
    // recv is the one that reports a closed or failed peer.
    while (!m_bStopping) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_nStopFd, POLLIN, 0}};
        int rc = ::poll(fds, 2, kPollSliceMs);
        if (rc < 0 && errno != EINTR) {
            return false;
        }
        if (fds[1].revents) {
            return false;
        }
        if (fds[0].revents) {
            return true;
        }
    }
    return false;
}

// buffer lives across requests on the connection and can already hold pipelined bytes. The head
// keeps the CRLF of its last line but not the blank line, for example "GET / HTTP/1.1\r\nHost:
// x\r\n\r\nBODY" leaves head "GET / HTTP/1.1\r\nHost: x\r\n" and buffer "BODY".
bool CDistServer::SImpl::ReadHead(SConnection& conn, std::string& buffer, std::string& head) {
    for (;;) {
        size_t end = buffer.find("\r\n\r\n");
        if (end != std::string::npos) {
            head = buffer.substr(0, end + 2);
            buffer.erase(0, end + 4);
            return true;
        }
        // The size check comes before each read, so the buffer can overshoot kMaxHeadBytes by up
        // to one chunk before the connection is dropped.
        if (buffer.size() > kMaxHeadBytes || !WaitReadable(conn.m_nFd)) {
            return false;
        }
        char chunk[16384];
        ssize_t n = ::recv(conn.m_nFd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A recv of 0 means the peer closed; that and any other error end the connection.
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

// Bytes past nLength stay in buffer as the start of the next request.
bool CDistServer::SImpl::ReadBody(SConnection& conn, std::string& buffer, int64_t nLength,
                                  std::string& body) {
    while (static_cast<int64_t>(buffer.size()) < nLength) {
        if (!WaitReadable(conn.m_nFd)) {
            return false;
        }
        char chunk[65536];
        ssize_t n = ::recv(conn.m_nFd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(n));
    }
    body = buffer.substr(0, static_cast<size_t>(nLength));
    buffer.erase(0, static_cast<size_t>(nLength));
    return true;
}

// ---------------------------------------------------------------- writing

ESend CDistServer::SImpl::SendAll(int fd, const char* data, size_t size, int flags) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return. A return of 0 is treated
    // as failure, and the outcome is classified by whether the server is stopping at that moment.
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, flags | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return m_bStopping ? ESend::kStopped : ESend::kGone;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return ESend::kOk;
}

// Sends at most nLimit bytes across the pieces in order. With a rate, byte number sent is due at
// t0 + sent/nRate seconds; for example nRate 1000 gives 50-byte slices, and after 100 bytes the
// next slice is due 100 ms after t0. The log record is updated before each paced or final send and
// corrected after a short write.
ESend CDistServer::SImpl::SendBody(SConnection& conn, const SResponse& resp, int64_t nLimit, int64_t nRate,
                                   uint64_t nRecordId, const std::string& strPlanned) {
    int64_t sent = 0;
    Clock::time_point t0 = Clock::now();
    // With a rate, bytes go out in slices of a twentieth of a second.
    const int64_t slice = nRate > 0 ? std::max<int64_t>(nRate / 20, 1) : INT64_MAX;
    ESend result = ESend::kOk;
    for (const SPiece& piece : resp.m_vecBody) {
        int64_t done = 0;
        // After a failure, result stops this loop for each remaining piece, so no further bytes go
        // out.
        while (done < piece.m_nLength && sent < nLimit && result == ESend::kOk) {
            if (nRate > 0) {
                auto due = t0 + std::chrono::microseconds(sent * 1000000 / nRate);
                auto now = Clock::now();
                if (due > now &&
                    !SleepUnlessStopped(std::chrono::duration_cast<std::chrono::milliseconds>(due - now) +
                                        std::chrono::milliseconds(1))) {
                    result = ESend::kStopped;
                    break;
                }
            }
            // Each send is capped by what is left of the piece, what is left under the limit, the
            // pacing slice and 1 GiB, which keeps the value well inside one send or sendfile call.
            int64_t want = std::min({piece.m_nLength - done, nLimit - sent, slice, int64_t{1} << 30});
            // True when this send would deliver the last byte allowed, which is when the planned
            // outcome can be recorded.
            const bool last = sent + want == nLimit;
            if (last || nRate > 0) {
                // Written before the bytes go out, matching the ordering rule stated in Answer, so
                // a client that already holds these bytes finds them counted in the log.
                UpdateRecord(nRecordId, [&](SRequestRecord& r) {
                    r.m_nBodyBytes = sent + want;
                    if (last) {
                        r.m_strOutcome = strPlanned;
                    }
                });
            }
            ssize_t n = 0;
            if (piece.m_nFileFd >= 0) {
                // sendfile takes its own offset copy, so the file position is never moved and
                // pieces can share one descriptor.
                off_t off = piece.m_nOffset + done;
                n = ::sendfile(conn.m_nFd, piece.m_nFileFd, &off, static_cast<size_t>(want));
            } else {
                n = ::send(conn.m_nFd, piece.m_strText.data() + done, static_cast<size_t>(want),
                           MSG_NOSIGNAL);
            }
            // EINTR counts as no progress and the same slice is tried again.
            if (n < 0 && errno == EINTR) {
                n = 0;
            } else if (n <= 0) {
                result = m_bStopping ? ESend::kStopped : ESend::kGone;
                n = 0;
            }
            done += n;
            sent += n;
            // A short write means the optimistic record overstated progress, so it drops back to
            // the real count and to "sending" until a later send reaches the limit.
            if (n < want && (last || nRate > 0)) {
                UpdateRecord(nRecordId, [&](SRequestRecord& r) {
                    r.m_nBodyBytes = sent;
                    r.m_strOutcome = "sending";
                });
            }
        }
    }
    // Final byte count, which is also the only record update for an unpaced body whose sends stop
    // short of the limit.
    UpdateRecord(nRecordId, [&](SRequestRecord& r) { r.m_nBodyBytes = sent; });
    return result;
}

// Returns only kStopped or kGone. POLLRDHUP lets it see the peer close its side even while no data
// is arriving.
ESend CDistServer::SImpl::Stall(int fd) {
    // Hold the connection without a byte until the server stops or the peer leaves.
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN | POLLRDHUP, 0}, {m_nStopFd, POLLIN, 0}};
        int rc = ::poll(fds, 2, kPollSliceMs);
        if (rc < 0 && errno != EINTR) {
            return ESend::kGone;
        }
        if (fds[1].revents || m_bStopping) {
            return ESend::kStopped;
        }
        if (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
            return ESend::kGone;
        }
        // Anything the peer sends meanwhile is read and thrown away.
        if (fds[0].revents & POLLIN) {
            char sink[4096];
            ssize_t n = ::recv(fd, sink, sizeof sink, 0);
            // recv returning 0 or a real error means the peer is gone; EINTR just polls again.
            if (n <= 0 && !(n < 0 && errno == EINTR)) {
                return ESend::kGone;
            }
        }
    }
}

// ---------------------------------------------------------------- the log

uint64_t CDistServer::SImpl::Record(const SRequest& req, const std::string& strRange) {
    // The request fields are copied through the SRequest base, then the log-only fields are filled
    // in; the outcome starts as "sending" until Answer decides it. Returns the new id.
    std::lock_guard<std::mutex> lock(m_logMutex);
    SRequestRecord record;
    static_cast<SRequest&>(record) = req;
    record.m_nId = ++m_nNextRequest;
    record.m_strRange = strRange;
    record.m_nTimeMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start).count();
    record.m_strOutcome = "sending";
    // Keeps m_nFirstLogged naming the front record: after a clear it already equals the new id,
    // and on the first ever record both are 1.
    if (m_log.empty()) {
        m_nFirstLogged = record.m_nId;
    }
    m_log.push_back(std::move(record));
    m_logCv.notify_all();
    return m_nNextRequest;
}

template <typename Fn>
void CDistServer::SImpl::UpdateRecord(uint64_t nId, Fn fn) {
    std::lock_guard<std::mutex> lock(m_logMutex);
    // The first test guards the unsigned subtraction in the second; a record removed by a clear is
    // skipped without error.
    if (nId < m_nFirstLogged || nId - m_nFirstLogged >= m_log.size()) {
        return;  // cleared meanwhile
    }
    fn(m_log[nId - m_nFirstLogged]);
    m_logCv.notify_all();
}

// The record is copied under the log lock and the callback runs after it is released, so the
// callback may read the log without deadlocking. A record cleared meanwhile gets no callback.
void CDistServer::SImpl::FinishRecord(uint64_t nId, const std::string& strOutcome) {
    SRequestRecord copy;
    bool found = false;
    UpdateRecord(nId, [&](SRequestRecord& r) {
        r.m_strOutcome = strOutcome;
        if (m_options.m_fnOnFinished) {
            copy = r;
            found = true;
        }
    });
    if (found) {
        m_options.m_fnOnFinished(copy);
    }
}

// ---------------------------------------------------------------- serving

void CDistServer::SImpl::Serve(SConnection& conn) {
    // One buffer carries leftover bytes from request to request. Each malformed or rejected
    // request gets a single error reply and ends the connection; otherwise the loop goes on while
    // Answer or AnswerControl asks for keep-alive.
    std::string buffer;
    while (!m_bStopping) {
        std::string head;
        if (!ReadHead(conn, buffer, head)) {
            return;
        }
        SRequest req;
        req.m_nConnectionId = conn.m_nId;
        std::string error;
        if (!ParseRequestHead(head, req, error)) {
            std::string reply = "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: " +
                                std::to_string(error.size() + 1) + "\r\nConnection: close\r\n\r\n" + error +
                                "\n";
            SendAll(conn.m_nFd, reply.data(), reply.size(), 0);
            return;
        }
        // Only Content-Length framing is read, so any Transfer-Encoding is refused and the
        // connection closed.
        if (req.HasHeader("Transfer-Encoding")) {
            std::string reply =
                "HTTP/1.1 411 Length Required\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            SendAll(conn.m_nFd, reply.data(), reply.size(), 0);
            return;
        }
        int64_t bodyLength = 0;
        if (req.HasHeader("Content-Length")) {
            std::string value = req.Header("Content-Length");
            char* end = nullptr;
            // The whole value must parse as a decimal; "12abc", an empty value or "-1" all end in
            // 413. An overflowing value saturates at the maximum and fails the size limit too.
            bodyLength = std::strtoll(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || bodyLength < 0 || bodyLength > kMaxBodyBytes) {
                std::string reply =
                    "HTTP/1.1 413 Content Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                SendAll(conn.m_nFd, reply.data(), reply.size(), 0);
                return;
            }
        }
        if (bodyLength > 0) {
            // 100 Continue is sent only when the body has not already arrived with the head.
            if (EqualsNoCase(req.Header("Expect"), "100-continue") &&
                static_cast<int64_t>(buffer.size()) < bodyLength) {
                static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
                if (SendAll(conn.m_nFd, kContinue, sizeof kContinue - 1, 0) != ESend::kOk) {
                    return;
                }
            }
            if (!ReadBody(conn, buffer, bodyLength, req.m_strBody)) {
                return;
            }
        }
        std::string connection = req.Header("Connection");
        // HTTP/1.1 stays open unless the client asks for close; any other version stays open only
        // when it asks for keep-alive.
        bool keepAlive = req.m_strVersion == "HTTP/1.1" ? !EqualsNoCase(connection, "close")
                                                        : EqualsNoCase(connection, "keep-alive");
        // Control paths bypass rules, handlers and the request log.
        bool goOn = (m_options.m_bControlEndpoints && req.m_strPath.rfind("/__", 0) == 0)
                        ? AnswerControl(conn, req, keepAlive)
                        : Answer(conn, req, keepAlive);
        if (!goOn) {
            return;
        }
    }
}

// Serves GET and HEAD only. An empty root, a path ResolveUnder rejects, a missing file or anything
// that is not a regular file all give 404. The open descriptor is handed to resp, which closes it
// after the reply.
void CDistServer::SImpl::BuildFileResponse(const SRequest& req, const std::string& strRange,
                                           const SRule* pRule, SResponse& resp) {
    // Also used for 405: any plain-text error status with its reason phrase as the body.
    auto notFound = [&](int status) {
        resp.m_nStatus = status;
        resp.m_vecHeaders.emplace_back("Content-Type", "text/plain");
        resp.AddText(std::string(StatusText(status)) + "\n");
    };
    if (req.m_strMethod != "GET" && req.m_strMethod != "HEAD") {
        notFound(405);
        resp.m_vecHeaders.emplace_back("Allow", "GET, HEAD");
        return;
    }
    std::optional<std::string> file =
        m_options.m_strRoot.empty() ? std::nullopt : ResolveUnder(m_options.m_strRoot, req.m_strPath);
    int fd = file ? ::open(file->c_str(), O_RDONLY | O_CLOEXEC) : -1;
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        notFound(404);
        return;
    }
    resp.m_nFileFd = fd;
    const int64_t size = st.st_size;
    // Validators as file servers make them: a replaced file gets new ones.
    char etag[96];
    // The tag is inode, mtime in nanoseconds and size in hex; for example inode 0x10, mtime 1 s 0
    // ns and size 5 give "10-3b9aca00-5" in quotes, so replacing or rewriting the file changes it.
    std::snprintf(etag, sizeof etag, "\"%llx-%llx-%llx\"", static_cast<unsigned long long>(st.st_ino),
                  static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ULL +
                      static_cast<unsigned long long>(st.st_mtim.tv_nsec),
                  static_cast<unsigned long long>(size));
    char modified[64] = {};
    struct tm tmModified {};
    // If gmtime_r fails, modified stays empty and the header is sent empty; the modified[0] test
    // below then keeps an empty string from matching If-Range.
    if (gmtime_r(&st.st_mtim.tv_sec, &tmModified))
        std::strftime(modified, sizeof modified, "%a, %d %b %Y %H:%M:%S GMT", &tmModified);
    resp.m_vecHeaders.emplace_back("ETag", etag);
    resp.m_vecHeaders.emplace_back("Last-Modified", modified);
    SByteRange range;
    // If-Range: the range only while the client's validator still names this file.
    const std::string ifRange = req.Header("If-Range");
    const bool sameFile = ifRange.empty() || ifRange == etag || (modified[0] && ifRange == modified);
    // When the range is not applied, the default-constructed range is used instead of ParseRange's
    // result, and a rule can force this with m_bIgnoreRange.
    if (!strRange.empty() && sameFile && !(pRule && pRule->m_bIgnoreRange)) {
        range = ParseRange(strRange, size);
    }
    resp.m_vecHeaders.emplace_back("Accept-Ranges", "bytes");
    if (range.m_eKind == SByteRange::kUnsatisfiable) {
        resp.m_nStatus = 416;
        resp.m_vecHeaders.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        resp.m_vecHeaders.emplace_back("Content-Type", "text/plain");
        resp.AddText(std::string(StatusText(416)) + "\n");
        return;
    }
    resp.m_vecHeaders.emplace_back("Content-Type", "application/octet-stream");
    if (range.m_eKind == SByteRange::kWhole) {
        resp.m_nStatus = 200;
        resp.AddFile(fd, 0, size);
        return;
    }
    resp.m_nStatus = 206;
    std::string contentRange =
        "bytes " + std::to_string(range.m_nFirst) + "-" + std::to_string(range.m_nLast);
    if (!(pRule && pRule->m_bRangeNoSlash)) {
        // A rule can make Content-Range state a false total, or leave the "/total" part out
        // altogether.
        int64_t total = pRule && pRule->m_nRangeTotal >= 0 ? pRule->m_nRangeTotal : size;
        contentRange += "/" + std::to_string(total);
    }
    resp.m_vecHeaders.emplace_back("Content-Range", contentRange);
    // Ranges are inclusive, so bytes 0-99 is 100 bytes.
    int64_t length = range.m_nLast - range.m_nFirst + 1;
    int64_t extra = pRule ? pRule->m_nOversend : 0;
    // Surplus bytes come from the file where it has them, then filler.
    int64_t fromFile = std::min(length + extra, size - range.m_nFirst);
    resp.AddFile(fd, range.m_nFirst, fromFile);
    for (int64_t rest = length + extra - fromFile; rest > 0;) {
        int64_t n = std::min<int64_t>(rest, kFillerChunk);
        resp.AddText(std::string(static_cast<size_t>(n), 'X'));
        rest -= n;
    }
}

// Returns true when the connection should go on to read another request. Order: log the request,
// pick rule and handler, act on pre-header faults, build the reply, write headers, send the body
// up to its limit, record the outcome, then apply a post-body stall or drop.
bool CDistServer::SImpl::Answer(SConnection& conn, SRequest& req, bool bKeepAlive) {
    const std::string range = req.Header("Range");
    // Logged before anything is chosen, so even stalled or dropped requests appear in the log.
    const uint64_t recordId = Record(req, range);
    req.m_nId = recordId;

    // Which rule takes the request.
    SRule rule;
    int ruleId = 0;
    int64_t hit = 0;
    FnHandler handler;
    {
        std::lock_guard<std::mutex> lock(m_ruleMutex);
        // First rule in insertion order whose match fits and whose window is open: the first
        // m_nSkip matches are passed over, then the next m_nTimes are taken, with 0 meaning no
        // end. With skip 2 and times 1, matches 1 and 2 fall through to later rules, match 3 is
        // taken, and matches from 4 on fall through again.
        for (SRuleEntry& entry : m_rules) {
            if (!Matches(entry.m_rule.m_match, req, range)) {
                continue;
            }
            int64_t seen = ++entry.m_nSeen;
            if (seen <= entry.m_rule.m_nSkip ||
                (entry.m_rule.m_nTimes > 0 && seen > entry.m_rule.m_nSkip + entry.m_rule.m_nTimes)) {
                continue;
            }
            hit = ++entry.m_nHits;
            rule = entry.m_rule;
            ruleId = entry.m_nId;
            break;
        }
        // Handlers are consulted when no rule took the request or the rule supplies neither status
        // nor redirect, so a rule that only shapes delivery (stall, rate, headers) can wrap a
        // handler's or file's reply.
        if (ruleId == 0 || (rule.m_nStatus == 0 && rule.m_strRedirect.empty())) {
            for (const SHandlerEntry& entry : m_handlers) {
                if (Matches(entry.m_match, req, range)) {
                    handler = entry.m_fn;
                    break;
                }
            }
        }
    }
    // Points at the local copy, so rules removed or added after the lock is released do not affect
    // this request.
    const SRule* pRule = ruleId ? &rule : nullptr;
    UpdateRecord(recordId, [&](SRequestRecord& r) { r.m_nRuleId = ruleId; });

    // Nothing is sent: the connection is held silent or closed, and serving it ends. When both
    // flags are set, the stall wins.
    if (pRule && (rule.m_bStallBeforeHeaders || rule.m_bDropBeforeHeaders)) {
        if (rule.m_bStallBeforeHeaders) {
            FinishRecord(recordId, "stalled");
            Stall(conn.m_nFd);
        } else {
            FinishRecord(recordId, "dropped");
            CloseConnection(conn, rule.m_bReset);
        }
        return false;
    }

    // The named file under the root is renamed onto the requested path before the reply is built,
    // so the request is served from the replacement; a path that does not resolve skips this and a
    // failed rename is ignored.
    if (pRule && !rule.m_strReplaceWith.empty() && !m_options.m_strRoot.empty()) {
        std::optional<std::string> from = ResolveUnder(m_options.m_strRoot, rule.m_strReplaceWith);
        std::optional<std::string> to = ResolveUnder(m_options.m_strRoot, req.m_strPath);
        if (from && to)
            ::rename(from->c_str(), to->c_str());
    }

    SResponse resp;
    // Reply source precedence: rule redirect, then rule status, then handler, then a file from the
    // root.
    if (pRule && !rule.m_strRedirect.empty()) {
        // For example "{base}/x?n={n}" on the rule's third hit becomes the base URL followed by
        // "/x?n=3"; {n} is the rule's hit count including this request.
        std::string location = rule.m_strRedirect;
        location = Substitute(location, "{base}", BaseUrl());
        location = Substitute(location, "{path}", req.m_strPath);
        location = Substitute(location, "{query}", req.m_strQuery);
        location = Substitute(location, "{n}", std::to_string(hit));
        resp.m_nStatus = rule.m_nRedirectStatus;
        resp.m_vecHeaders.emplace_back("Location", location);
        if (!rule.m_strBody.empty()) {
            resp.m_vecHeaders.emplace_back(
                "Content-Type", rule.m_strContentType.empty() ? "text/plain" : rule.m_strContentType);
            resp.AddText(rule.m_strBody);
        }
    } else if (pRule && rule.m_nStatus > 0) {
        resp.m_nStatus = rule.m_nStatus;
        resp.m_vecHeaders.emplace_back("Content-Type",
                                       rule.m_strContentType.empty() ? "text/plain" : rule.m_strContentType);
        resp.AddText(rule.m_strBody);
    } else if (handler) {
        SReply reply;
        try {
            reply = handler(req);
        } catch (const std::exception& e) {
            reply = SReply{500, "text/plain", {}, std::string("handler failed: ") + e.what() + "\n"};
        } catch (...) {
            reply = SReply{500, "text/plain", {}, "handler failed\n"};
        }
        resp.m_nStatus = reply.m_nStatus;
        if (!reply.m_strContentType.empty()) {
            resp.m_vecHeaders.emplace_back("Content-Type", reply.m_strContentType);
        }
        resp.m_vecHeaders.insert(resp.m_vecHeaders.end(), reply.m_vecHeaders.begin(),
                                 reply.m_vecHeaders.end());
        resp.AddText(std::move(reply.m_strBody));
    } else {
        BuildFileResponse(req, range, pRule, resp);
    }

    const bool close = !bKeepAlive || (pRule && rule.m_bClose);
    // These replies are sent without a body even when one was built.
    const bool noBody = req.m_strMethod == "HEAD" || resp.m_nStatus == 204 || resp.m_nStatus == 304 ||
                        (resp.m_nStatus >= 100 && resp.m_nStatus < 200);
    std::string text =
        "HTTP/1.1 " + std::to_string(resp.m_nStatus) + " " + StatusText(resp.m_nStatus) + "\r\n";
    for (const auto& [name, value] : resp.m_vecHeaders) {
        text += name + ": " + value + "\r\n";
    }
    // HEAD replies still state a length; a rule can make the stated length differ from the bytes
    // actually sent.
    if (resp.m_nStatus != 204 && resp.m_nStatus != 304 && resp.m_nStatus >= 200) {
        const int64_t claimed = pRule && rule.m_nClaimLength >= 0 ? rule.m_nClaimLength : resp.m_nBodyLength;
        text += "Content-Length: " + std::to_string(claimed) + "\r\n";
    }
    text += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    // Rule headers come after the built ones and can duplicate them.
    if (pRule) {
        for (const auto& [name, value] : rule.m_vecHeaders) {
            text += name + ": " + value + "\r\n";
        }
    }
    text += "\r\n";
    // Runs up to the final blank line, where no colon lies before the line end, so nothing there
    // changes and the loop leaves with lineStart at the end of the text.
    if (pRule && rule.m_bLowerCaseHeaders) {
        // Everything after the status line up to each colon is a header name.
        size_t lineStart = text.find("\r\n") + 2;
        while (lineStart < text.size()) {
            size_t lineEnd = text.find("\r\n", lineStart);
            size_t colon = text.find(':', lineStart);
            for (size_t i = lineStart; colon < lineEnd && i < colon; ++i)
                text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
            lineStart = lineEnd + 2;
        }
    }

    const bool hasBody = !noBody && resp.m_nBodyLength > 0;

    // Where the body stops short on purpose.
    int64_t limit = hasBody ? resp.m_nBodyLength : 0;
    bool stall = false;
    bool drop = false;
    if (pRule && hasBody) {
        if (rule.m_nStallAfter >= 0 && rule.m_nStallAfter < limit) {
            limit = rule.m_nStallAfter;
            stall = true;
        }
        if (rule.m_nDropAfter >= 0 && rule.m_nDropAfter < limit) {
            limit = rule.m_nDropAfter;
            drop = true;
            stall = false;
        }
    }
    const std::string planned = stall ? "stalled" : drop ? "dropped" : "complete";

    // The record is written before the bytes it describes go out, so a client that has its reply
    // finds it in the log already; a failed send corrects it.
    UpdateRecord(recordId, [&](SRequestRecord& r) {
        r.m_nStatus = resp.m_nStatus;
        r.m_nHeaderBytes = static_cast<int64_t>(text.size());
        // With no body, SendBody never runs, so the outcome has to be set here.
        if (limit == 0) {
            r.m_strOutcome = planned;
        }
    });
    // MSG_MORE lets the headers share packets with the first body bytes when a body follows.
    ESend result = SendAll(conn.m_nFd, text.data(), text.size(), limit > 0 ? MSG_MORE : 0);
    if (result != ESend::kOk) {
        // Headers that failed to go out are not counted.
        UpdateRecord(recordId, [&](SRequestRecord& r) { r.m_nHeaderBytes = 0; });
    } else if (limit > 0) {
        result = SendBody(conn, resp, limit, pRule ? rule.m_nRate : 0, recordId, planned);
    }
    if (result == ESend::kOk) {
        FinishRecord(recordId, planned);
    } else {
        FinishRecord(recordId, result == ESend::kGone ? "client-gone" : "stopped");
    }
    if (result != ESend::kOk) {
        return false;
    }
    // A cut body ends with the connection held open silently, or closed with or without a reset;
    // either way serving it ends.
    if (stall) {
        Stall(conn.m_nFd);
        return false;
    }
    if (drop) {
        CloseConnection(conn, rule.m_bReset);
        return false;
    }
    // Keep-alive continues only when the client allows it and no rule demands close.
    return !close;
}

// True only when the reply went out and the connection is to stay open, which is what Serve's loop
// expects.
bool CDistServer::SImpl::SendSimple(SConnection& conn, int nStatus, const std::string& strType,
                                    const std::string& strBody, bool bKeepAlive) {
    std::string text =
        "HTTP/1.1 " + std::to_string(nStatus) + " " + StatusText(nStatus) + "\r\nContent-Type: " + strType +
        "\r\nContent-Length: " + std::to_string(strBody.size()) +
        (bKeepAlive ? "\r\nConnection: keep-alive\r\n\r\n" : "\r\nConnection: close\r\n\r\n") + strBody;
    return SendAll(conn.m_nFd, text.data(), text.size(), 0) == ESend::kOk && bKeepAlive;
}

// GET/DELETE on /__requests read or clear the log; GET/POST/DELETE on /__rules list, add or remove
// rules. Other methods on those paths get 405, any other "/__" path gets 404, and none of these
// requests is logged.
bool CDistServer::SImpl::AnswerControl(SConnection& conn, const SRequest& req, bool bKeepAlive) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const std::string json = "application/json";
    if (req.m_strPath == "/__requests") {
        if (req.m_strMethod == "GET") {
            std::vector<SRequestRecord> records;
            {
                std::lock_guard<std::mutex> lock(m_logMutex);
                records.assign(m_log.begin(), m_log.end());
            }
            return SendSimple(conn, 200, json, RequestsToJson(records), bKeepAlive);
        }
        if (req.m_strMethod == "DELETE") {
            {
                std::lock_guard<std::mutex> lock(m_logMutex);
                m_log.clear();
                // Ids continue past the cleared ones, so ids stay unique and updates for requests
                // still in flight find nothing.
                m_nFirstLogged = m_nNextRequest + 1;
            }
            return SendSimple(conn, 200, json, "{}", bKeepAlive);
        }
    } else if (req.m_strPath == "/__rules") {
        if (req.m_strMethod == "GET") {
            Json::Value list(Json::arrayValue);
            std::lock_guard<std::mutex> lock(m_ruleMutex);
            for (const SRuleEntry& entry : m_rules) {
                Json::Value item;
                item["id"] = entry.m_nId;
                item["hits"] = Json::Int64(entry.m_nHits);
                item["rule"] = RuleToJsonValue(entry.m_rule);
                list.append(item);
            }
            return SendSimple(conn, 200, json, Json::writeString(writer, list), bKeepAlive);
        }
        if (req.m_strMethod == "POST") {
            std::vector<SRule> rules;
            std::string error;
            // All rules in the body are added or none: a parse error answers 400 before anything
            // is appended.
            if (!ParseRules(req.m_strBody, rules, error)) {
                Json::Value answer;
                answer["error"] = error;
                return SendSimple(conn, 400, json, Json::writeString(writer, answer), bKeepAlive);
            }
            Json::Value ids(Json::arrayValue);
            std::lock_guard<std::mutex> lock(m_ruleMutex);
            for (SRule& rule : rules) {
                m_rules.push_back(SRuleEntry{++m_nNextRule, std::move(rule), 0, 0});
                ids.append(m_nNextRule);
            }
            Json::Value answer;
            answer["ids"] = ids;
            return SendSimple(conn, 200, json, Json::writeString(writer, answer), bKeepAlive);
        }
        if (req.m_strMethod == "DELETE") {
            std::lock_guard<std::mutex> lock(m_ruleMutex);
            if (req.m_strQuery.rfind("id=", 0) == 0) {
                // A non-numeric id parses as 0, which names no rule since ids start at 1, so
                // nothing is removed.
                int id = std::atoi(req.m_strQuery.c_str() + 3);
                std::erase_if(m_rules, [id](const SRuleEntry& e) { return e.m_nId == id; });
            } else {
                m_rules.clear();
            }
            return SendSimple(conn, 200, json, "{}", bKeepAlive);
        }
    } else {
        return SendSimple(conn, 404, "text/plain", "Not Found\n", bKeepAlive);
    }
    return SendSimple(conn, 405, "text/plain", "Method Not Allowed\n", bKeepAlive);
}

// ---------------------------------------------------------------- public face

CDistServer::CDistServer(SServerOptions options) : m_pImpl(std::make_unique<SImpl>(std::move(options))) {}

// Stopping here joins every thread before SImpl, which those threads use, is destroyed.
CDistServer::~CDistServer() {
    Stop();
}

bool CDistServer::Start(std::string* pError) {
    return m_pImpl->Start(pError);
}

void CDistServer::Stop() {
    m_pImpl->Stop();
}

uint16_t CDistServer::Port() const {
    return m_pImpl->m_nPort;
}

std::string CDistServer::BaseUrl() const {
    return m_pImpl->BaseUrl();
}

// Shares its id counter with POST /__rules, so ids from both sources never collide.
int CDistServer::AddRule(const SRule& rule) {
    std::lock_guard<std::mutex> lock(m_pImpl->m_ruleMutex);
    m_pImpl->m_rules.push_back(SImpl::SRuleEntry{++m_pImpl->m_nNextRule, rule, 0, 0});
    return m_pImpl->m_nNextRule;
}

// True only when a rule with that id existed.
bool CDistServer::RemoveRule(int nId) {
    std::lock_guard<std::mutex> lock(m_pImpl->m_ruleMutex);
    return std::erase_if(m_pImpl->m_rules, [nId](const SImpl::SRuleEntry& e) { return e.m_nId == nId; }) > 0;
}

void CDistServer::ClearRules() {
    std::lock_guard<std::mutex> lock(m_pImpl->m_ruleMutex);
    m_pImpl->m_rules.clear();
}

// 0 for an unknown or removed id, the same as for a rule that never took a request.
int64_t CDistServer::RuleHits(int nId) const {
    std::lock_guard<std::mutex> lock(m_pImpl->m_ruleMutex);
    for (const auto& entry : m_pImpl->m_rules) {
        if (entry.m_nId == nId) {
            return entry.m_nHits;
        }
    }
    return 0;
}

// Handlers are tried in insertion order and the first whose match fits wins, after rules have had
// their turn.
int CDistServer::AddHandler(const SMatch& match, FnHandler fn) {
    std::lock_guard<std::mutex> lock(m_pImpl->m_ruleMutex);
    m_pImpl->m_handlers.push_back(SImpl::SHandlerEntry{++m_pImpl->m_nNextHandler, match, std::move(fn)});
    return m_pImpl->m_nNextHandler;
}

// The reply is captured by value, so every matching request gets the same copy.
int CDistServer::AddReply(const SMatch& match, const SReply& reply) {
    return AddHandler(match, [reply](const SRequest&) { return reply; });
}

bool CDistServer::RemoveHandler(int nId) {
    std::lock_guard<std::mutex> lock(m_pImpl->m_ruleMutex);
    return std::erase_if(m_pImpl->m_handlers,
                         [nId](const SImpl::SHandlerEntry& e) { return e.m_nId == nId; }) > 0;
}

std::vector<SRequestRecord> CDistServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_pImpl->m_logMutex);
    return {m_pImpl->m_log.begin(), m_pImpl->m_log.end()};
}

void CDistServer::ClearRequests() {
    std::lock_guard<std::mutex> lock(m_pImpl->m_logMutex);
    m_pImpl->m_log.clear();
    // Same reset as DELETE /__requests, keeping later ids unique.
    m_pImpl->m_nFirstLogged = m_pImpl->m_nNextRequest + 1;
}

// The predicate runs on a fresh copy of the log under m_logMutex, each time a record is added or
// updated, so it must not call Requests or anything else that takes that lock.
bool CDistServer::WaitFor(const std::function<bool(const std::vector<SRequestRecord>&)>& pred,
                          std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_pImpl->m_logMutex);
    return m_pImpl->m_logCv.wait_for(lock, timeout, [&] {
        return pred(std::vector<SRequestRecord>(m_pImpl->m_log.begin(), m_pImpl->m_log.end()));
    });
}

bool CDistServer::WaitForRequests(size_t nCount, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_pImpl->m_logMutex);
    return m_pImpl->m_logCv.wait_for(lock, timeout, [&] { return m_pImpl->m_log.size() >= nCount; });
}

// Produces a compact JSON array; headers are flattened into "Name: value" strings and the body is
// included as text.
std::string RequestsToJson(const std::vector<SRequestRecord>& vecRecords) {
    Json::Value list(Json::arrayValue);
    for (const SRequestRecord& r : vecRecords) {
        Json::Value item;
        item["id"] = Json::UInt64(r.m_nId);
        item["connection"] = Json::UInt64(r.m_nConnectionId);
        item["method"] = r.m_strMethod;
        item["target"] = r.m_strTarget;
        item["path"] = r.m_strPath;
        item["query"] = r.m_strQuery;
        item["range"] = r.m_strRange;
        item["status"] = r.m_nStatus;
        item["headerBytes"] = Json::Int64(r.m_nHeaderBytes);
        item["bodyBytes"] = Json::Int64(r.m_nBodyBytes);
        item["timeMs"] = Json::Int64(r.m_nTimeMs);
        item["rule"] = r.m_nRuleId;
        item["outcome"] = r.m_strOutcome;
        Json::Value headers(Json::arrayValue);
        for (const auto& [name, value] : r.m_vecHeaders) {
            headers.append(name + ": " + value);
        }
        item["headers"] = headers;
        item["body"] = r.m_strBody;
        list.append(item);
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, list);
}

}  // namespace distserver
