#pragma once
// The analytics report client as other modules and other programs see it. Objects are made by
// CreateExportObj and freed by DestroyExportObj only; plain C types cross the boundary so a
// program that loads the library at run time can use it. Text pointers handed out through out
// parameters stay valid until the next call of the same operation on the same object.

class IWebLog {
  public:
    // Operation log of the log service; texts may be null. 0 when the service answered.
    virtual int AddOperationLog(int opId, int result, const char* resultText, int softwareId, int languageId,
                                int siteId, const char* versionText, const char* email, int activityId,
                                int versionId) = 0;
    // Establishes the user identity; always 0 (the texts may be empty when no service answered).
    virtual int PrepareUser(const char** guid, const char** userId) = 0;
    virtual int QueryTools(const char** answer, int softwareId, int languageId) = 0;
    virtual int QueryDownloader(const char** answer, int softwareId, int languageId, int siteId) = 0;
    virtual int ReportLog(int softwareId, const char* email, const char* content, const char* uploadId) = 0;
    virtual int FeedbackTicket(int productId, const char* versionText, const char* email, const char* subject,
                               const char* content, const char* logId) = 0;
    // GA version 1 event: 0 for the GA image, -3 for another answer, -1 on a failed transfer or
    // status, -2 when an argument other than the label is empty.
    virtual int SendGaEvent(const char* trackingId, const char* appName, const char* appVersion,
                            const char* category, const char* action, const char* label,
                            const char* extra) = 0;
    // One funnel record as a collector report: 0 on HTTP 200, the transfer result on a failed
    // transfer, status - 200 otherwise.
    virtual int SoftDataReport(const char* json) = 0;
    // One GA4 hit text: 0 on HTTP 204, -1 on another status, -3 on a failed transfer, -2 when empty.
    virtual int SendGa4Event(const char* hitText) = 0;

  protected:
    virtual ~IWebLog() = default;
};
