#pragma once
// The task lists of a pool's work: every task in order (owned), the dispatched ones (handed out,
// running or done) and the waiting ones (first in, first out). Knows nothing of HTTP.

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <vector>

#include "download/Task.h"

class CTaskManager {
  public:
    CTaskManager() = default;
    virtual ~CTaskManager() = default;
    CTaskManager(const CTaskManager&) = delete;
    CTaskManager& operator=(const CTaskManager&) = delete;

    // The next waiting task, now TaskRunning and dispatched; nullptr when none waits.
    virtual CTask* getTask();
    virtual void addWaitingTask(CTask* pTask);
    virtual void addDispatchedTask(CTask* pTask);

    // Takes ownership; a TaskDone task is dispatched at once, any other waits.
    void addTask(std::unique_ptr<CTask> pTask);
    // Every dispatched task that is TaskNew or TaskFailed goes back to the end of the waiting list.
    void recycleTasks();
    bool hasWaitingTasks() const { return !m_waiting.empty(); }
    bool hasUnfinishedTasks() const;
    bool allTasksDone() const;
    void clearTasks();

    int32_t TasksCount = 0;

    const std::vector<std::unique_ptr<CTask>>& AllTasks() const { return m_allTasks; }
    const std::list<CTask*>& DispatchedTasks() const { return m_dispatched; }
    const std::deque<CTask*>& WaitingTasks() const { return m_waiting; }

  protected:
    std::vector<std::unique_ptr<CTask>> m_allTasks;
    std::list<CTask*> m_dispatched;
    std::deque<CTask*> m_waiting;
};
