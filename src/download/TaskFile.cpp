// The task file: the plan of one download as XML beside the local file.
#include <fcntl.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "download/DownloadEnvironment.h"
#include "download/DownloadTaskManager.h"
#include "log/Logging.h"
#include "platform/AtomicFile.h"

namespace {

// The template type picks tinyxml2's SetText overload, so int32 and int64 fields are both written
// as decimal text.
template <typename T>
void AddNumber(tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* pParent, const char* pName, T value) {
    tinyxml2::XMLElement* p = doc.NewElement(pName);
    p->SetText(value);
    pParent->InsertEndChild(p);
}

void AddText(tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* pParent, const char* pName,
             const std::string& str) {
    tinyxml2::XMLElement* p = doc.NewElement(pName);
    p->SetText(str.c_str());
    pParent->InsertEndChild(p);
}

// The save without its syncs, for the benchmark of what they cost: a private temporary, renamed.
bool WriteWithoutSync(const std::string& strPath, const std::string& strText) {
    // A temporary left over from an earlier run is removed first, since O_EXCL refuses an existing
    // file.
    const std::string strTemp = strPath + ".unsynced";
    std::remove(strTemp.c_str());
    int nFd = open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (nFd < 0)
        return false;
    // A short write counts as a failure, and then the plan is not renamed into place.
    const bool bWritten = write(nFd, strText.data(), strText.size()) == static_cast<ssize_t>(strText.size());
    close(nFd);
    // The rename swaps the whole file in one step, but without syncs a crash may still lose it.
    return bWritten && std::rename(strTemp.c_str(), strPath.c_str()) == 0;
}

}  // namespace

// Builds TaskInfo with the plan's totals first, then one Task element per segment in m_allTasks
// order; parseTaskFile relies on the totals coming before the segments.
std::string CDownloadTaskManager::TaskFileText() const {
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* pRoot = doc.NewElement("TaskInfo");
    doc.InsertEndChild(pRoot);
    AddNumber(doc, pRoot, "TasksCount", TasksCount);
    AddNumber(doc, pRoot, "ContentLength", ContentLength);
    AddNumber(doc, pRoot, "DownloadTime", DownloadTime);
    // Readers that do not know these skip them.
    if (NoRanges)
        AddNumber(doc, pRoot, "NoRanges", 1);
    if (!Validator.empty())
        AddText(doc, pRoot, "Validator", Validator);
    for (const auto& p : m_allTasks) {
        const auto* pTask = static_cast<const CDownloadTask*>(p.get());
        tinyxml2::XMLElement* pElement = doc.NewElement("Task");
        pRoot->InsertEndChild(pElement);
        AddNumber(doc, pElement, "StartPos", pTask->StartPos);
        AddNumber(doc, pElement, "EndPos", pTask->EndPos);
        // Each atomic is loaded once, so a save while workers run records positions as of this
        // moment.
        AddNumber(doc, pElement, "DownloadedPos", pTask->DownloadedPos.load());
        AddText(doc, pElement, "RemotePath", pTask->RemotePath);
        AddText(doc, pElement, "LocalPath", pTask->LocalPath);
        AddNumber(doc, pElement, "TaskStatus", pTask->TaskStatus.load());
        AddNumber(doc, pElement, "TaskId", pTask->TaskId.load());
        AddNumber(doc, pElement, "RequestTimes", pTask->RequestTimes.load());
    }
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    return printer.CStr();
}

// Returns 1 whatever happens; a failed write is only logged.
int CDownloadTaskManager::saveDownloadTask() {
    WriteTaskFile(TaskFileText());
    return 1;
}

bool CDownloadTaskManager::WriteTaskFile(const std::string& strText) {
    // A crash mid-save leaves one whole plan, the old or the new.
    if (download::DurableSaves() ? platform::WriteFileAtomically(m_strTaskFilePath, strText, 0600)
                                 : WriteWithoutSync(m_strTaskFilePath, strText))
        return true;
    // errno is reported as the failing save left it.
    LOG(INFO) << " [Error]: task file not saved: " << m_strTaskFilePath << ": " << std::strerror(errno);
    return false;
}

// Returns 1 also when the file is missing or not XML; the members are then left as they were and
// no task is added.
int CDownloadTaskManager::parseTaskFile() {
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile(m_strTaskFilePath.c_str()) != tinyxml2::XML_SUCCESS)
        return 1;
    tinyxml2::XMLElement* pRoot = doc.RootElement();
    if (!pRoot)
        return 1;
    for (tinyxml2::XMLElement* pChild = pRoot->FirstChildElement(); pChild;
         pChild = pChild->NextSiblingElement()) {
        // Elements with other names are skipped, so files that carry extra fields still load.
        std::string strName = pChild->Name();
        if (strName == "TasksCount") {
            // The Query calls leave the target unchanged when the text is not a number.
            pChild->QueryIntText(&TasksCount);
        } else if (strName == "ContentLength") {
            pChild->QueryInt64Text(&ContentLength);
        } else if (strName == "DownloadTime") {
            pChild->QueryInt64Text(&DownloadTime);
        } else if (strName == "NoRanges") {
            int n = 0;
            pChild->QueryIntText(&n);
            // Any value other than 1 reads as false.
            NoRanges = n == 1;
        } else if (strName == "Validator") {
            // An empty element reads as no validator.
            Validator = pChild->GetText() ? pChild->GetText() : "";
        } else if (strName == "Task") {
            auto pTask = std::make_unique<CDownloadTask>();
            for (tinyxml2::XMLElement* pField = pChild->FirstChildElement(); pField;
                 pField = pField->NextSiblingElement()) {
                std::string strField = pField->Name();
                if (strField == "StartPos") {
                    pField->QueryInt64Text(&pTask->StartPos);
                } else if (strField == "EndPos") {
                    pField->QueryInt64Text(&pTask->EndPos);
                } else if (strField == "DownloadedPos") {
                    // Atomic fields go through a plain local because the Query calls need a plain
                    // pointer; the current value is kept if parsing fails.
                    int64_t n = pTask->DownloadedPos;
                    pField->QueryInt64Text(&n);
                    pTask->DownloadedPos = n;
                } else if (strField == "RemotePath") {
                    pTask->RemotePath = pField->GetText() ? pField->GetText() : "";
                } else if (strField == "LocalPath") {
                    pTask->LocalPath = pField->GetText() ? pField->GetText() : "";
                } else if (strField == "TaskStatus") {
                    int n = pTask->TaskStatus;
                    pField->QueryIntText(&n);
                    pTask->TaskStatus = n;
                } else if (strField == "TaskId") {
                    int n = pTask->TaskId;
                    pField->QueryIntText(&n);
                    pTask->TaskId = n;
                } else if (strField == "RequestTimes") {
                    pTask->RequestTimes = 0;  // counts this run's failures only
                }
            }
            // ContentLength is not saved per segment. It is copied from the root's value, which is
            // only known here because TaskFileText writes it before the Task elements.
            if (pTask->ContentLength == 0 && ContentLength != 0)
                pTask->ContentLength = ContentLength;
            // In the same way, NoRanges must come before the segments for them to be marked as
            // whole streams.
            pTask->WholeStream = NoRanges;
            addTask(std::move(pTask));
        }
    }
    // The validator is set after the loop, so its place in the file does not matter.
    for (const auto& p : m_allTasks)
        static_cast<CDownloadTask*>(p.get())->Validator = Validator;
    return 1;
}

// Returns 2 to start afresh when the length or validator differs, 3 when the saved segments cannot
// be resumed, and 1 when they can.
int CDownloadTaskManager::checkDownloadTask() {
    int nCode = 0;
    int64_t nRemoteLength = getContentLength(nCode, m_strProbeCdnStatus);
    if (nRemoteLength != ContentLength)
        return 2;
    if (!Validator.empty() && m_strProbeValidator != Validator) {
        // Same length, another file: mixing the two would make a file that is neither.
        LOG(INFO) << " The server's file changed (" << Validator << " -> " << m_strProbeValidator
                  << "): the download starts over";
        return 2;
    }
    return SegmentsConsistent() ? 1 : 3;
}

bool CDownloadTaskManager::SegmentsConsistent() const {
    int64_t nExpected = 0;
    for (const auto& p : m_allTasks) {
        const auto* pTask = static_cast<const CDownloadTask*>(p.get());
        // TaskIds count from 1: TaskId 3 must start at 2 * kSegmentSize. The StartPos chain below
        // checks the order as well.
        if (pTask->StartPos != (static_cast<int64_t>(pTask->TaskId) - 1) * kSegmentSize)
            return false;
        if (pTask->StartPos != nExpected)
            return false;
        // A segment must be able to finish: a sane end, a position inside it and a source.
        int64_t nPos = pTask->DownloadedPos;
        if (pTask->EndPos < pTask->StartPos || nPos < pTask->StartPos || nPos > pTask->EndPos)
            return false;
        // No segment reaches past the file (nor can the next start overflow).
        if (pTask->RemotePath.empty() || pTask->EndPos > ContentLength)
            return false;
        nExpected = pTask->EndPos + 1;
    }
    // Example: ContentLength 10 with segments [0, 4] and [5, 10] ends with nExpected 11, so 11 - 1
    // == 10 holds. A missing tail fails, and so does an empty list for any nonnegative length.
    return nExpected - 1 == ContentLength;
}
